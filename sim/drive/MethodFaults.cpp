// Faults the tests arm on a method call by its number: a forced status, or
// a CloseSession from the TPer instead of the answer.
#include "sim/drive/MethodFaults.h"

#include "sim/drive/ModelBytes.h"

namespace sim {

// An armed number of 0 means no fault, and each fault disarms itself before answering, so it fires
// once. If both are armed for the same call, CloseSession wins and the forced status stays armed.
bool AnswerInjectedFault(DriveModel *M, ModelSession *S, const CallView &Call, bool SessionManagerShape) {
  if (M->Methods == M->CloseSessionAt && M->CloseSessionAt != 0) {
    M->CloseSessionAt = 0;
    LogFinishLine(&M->Trace);
    LogText(&M->Trace, "   injected: CloseSession instead of the answer");
    LogEndLine(&M->Trace);
    SendTperCloseSession(M, S);
    return true;
  }
  if (M->Methods == M->ForceStatusAt && M->ForceStatusAt != 0) {
    M->ForceStatusAt = 0;
    LogFinishLine(&M->Trace);
    uint8_t Payload[64];
    TokenWriter W;
    WriterInit(&W, Payload, sizeof(Payload));
    if (SessionManagerShape) {
      ModelUid Method;
      ModelCopy(Method.B, Call.Method, 8);
      // The answer to StartSession travels under the SyncSession method; other session manager
      // calls are answered under their own UID.
      if (ModelEqual(Call.Method, uid::StartSession.B, 8)) Method = uid::SyncSession;
      PutSmCallHead(&W, Method);
    }
    // The result list stays empty, so the host gets a well-formed answer whose only content is the
    // status.
    PutToken(&W, kTokStartList);
    PutToken(&W, kTokEndList);
    PutStatusList(&W, M->ForcedStatus);
    if (S != nullptr) LogSessionTag(M, S->Tsn);
    LogText(&M->Trace, "<- injected status ");
    LogText(&M->Trace, StatusName(M->ForcedStatus));
    LogText(&M->Trace, " ");
    LogHex(&M->Trace, M->ForcedStatus, 2);
    LogEndLine(&M->Trace);
    // Calls outside a session have no S, and their answer carries 0 for both session numbers.
    QueueResponse(M, S != nullptr ? S->Tsn : 0, S != nullptr ? S->Hsn : 0, Payload, W.Length, 0);
    return true;
  }
  return false;
}

}  // namespace sim
