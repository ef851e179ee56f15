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

const char *StatusName(uint8_t Status);
// A value for the trace; Secret shows only the length of a byte sequence.
void LogValue(DriveModel *M, uint32_t Index, bool Secret);
void LogSessionTag(DriveModel *M, uint32_t Tsn);
// A value the drive encoded itself (an answer's cell), for the trace.
void LogEncoded(TextLog *Log, const uint8_t *Data, uint32_t Length);

}  // namespace sim
