// How a received ComPacket reaches the method handlers, and how answers go
// back; shared by the drive model's transport, session manager and SP
// method files.
#pragma once

#include "sim/drive/DriveModel.h"
#include "sim/drive/Tokens.h"

namespace sim {

// One method call, as received: tokens [ParamBegin, ParamEnd) are the
// parameters between the call's F0 and F1.
struct CallView {
  uint32_t Tsn, Hsn;
  const uint8_t *Invoking;
  const uint8_t *Method;
  uint32_t ParamBegin, ParamEnd;
};

void HandleComPacket(DriveModel *M, uint16_t ComId, const uint8_t *Data, UINTN Size);

// Frames Payload as the answer waiting for the next IF-RECV.
void QueueResponse(DriveModel *M, uint32_t Tsn, uint32_t Hsn, const uint8_t *Payload, uint32_t Length,
                   uint32_t ExtraPolls);
// The TPer closes the session on its own (revert, abort); the answer that
// tells the host so is the next one queued.
void NoteSessionEndedByTper(DriveModel *M, ModelSession *S);
// Aborts the session and answers with the session manager's CloseSession.
void SendTperCloseSession(DriveModel *M, ModelSession *S);

void HandleSessionManagerCall(DriveModel *M, const CallView &Call);
void HandleSpCall(DriveModel *M, ModelSession *S, const CallView &Call);

// Session manager pieces both StartSession forms share: a refused call,
// the busy rule, a credential check against a C_PIN row (counting a wrong
// one towards the try limit) and the SyncSession of an accepted session.
void AnswerSmFailure(DriveModel *M, const ModelUid &ResponseMethod, uint8_t Status, const char *Why);
// Traces "-> StartSession" and the three required parameters; returns the
// index after them.
uint32_t LogStartSessionHead(DriveModel *M, const CallView &Call);
bool SessionsBusy(const DriveModel *M, uint8_t Sp, bool Write);
uint8_t CheckCredential(DriveModel *M, AuthorityRow *Row, bool IsClass, bool IsSid, const uint8_t *Challenge,
                        uint32_t ChallengeLength, const char **Why);
void AcceptSession(DriveModel *M, uint32_t Hsn, uint8_t Sp, uint8_t Authority, bool Write, const char *Name);

// The Enterprise personality's StartSession and SP methods.
void HandleEnterpriseStartSession(DriveModel *M, const CallView &Call);
void HandleEnterpriseSpCall(DriveModel *M, ModelSession *S, const CallView &Call);

// How an SP method was answered.
struct MethodResult {
  uint8_t Status;
  const char *Why;
  bool SessionEnds;  // the TPer ends the session after answering
  uint32_t ExtraPolls;
};
inline MethodResult Ok() { return {kStSuccess, nullptr, false, 0}; }
inline MethodResult Refuse(uint8_t Status, const char *Why) { return {Status, Why, false, 0}; }

// A LockOnReset value: a list of distinct reset types up to HighestType, at
// most MaxCount of them (the reason when not), and its entries, once checked.
const char *CheckResetTypes(const TokenList &L, uint32_t V, uint8_t HighestType, uint32_t MaxCount);
uint8_t ReadResetTypes(const TokenList &L, uint32_t V, uint8_t *Out);

// Columns 5 to 9 of a Locking table row, alike in every SSC: the two lock
// enables and the two locks (B, the value at V read as a boolean) and
// LockOnReset. Other columns are the caller's.
template <typename LockingRow>
void SetLockColumn(LockingRow *Row, uint32_t Column, const TokenList &L, uint32_t V, bool B) {
  if (Column == 5) Row->ReadLockEnabled = B;
  if (Column == 6) Row->WriteLockEnabled = B;
  if (Column == 7) Row->ReadLocked = B;
  if (Column == 8) Row->WriteLocked = B;
  if (Column == 9) Row->LockOnResetCount = ReadResetTypes(L, V, Row->LockOnReset);
}

// Finishes the answer of an SP method whose result W holds (replaced by an
// empty list on failure): the status list, the trace line and the queued
// response. ResultLogged: the trace line already shows the result.
void AnswerSpCall(DriveModel *M, ModelSession *S, const MethodResult &R, TokenWriter *W, bool ResultLogged);

const char *StatusName(uint8_t Status);
// A value for the trace; Secret shows only the length of a byte sequence.
void LogValue(DriveModel *M, uint32_t Index, bool Secret);
void LogSessionTag(DriveModel *M, uint32_t Tsn);
// A value the drive encoded itself (an answer's cell), for the trace.
void LogEncoded(TextLog *Log, const uint8_t *Data, uint32_t Length);

}  // namespace sim
