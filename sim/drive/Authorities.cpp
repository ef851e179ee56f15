// The authorities and C_PIN rows of the two SPs, and the names the trace
// gives to UIDs.
#include "sim/drive/DriveModel.h"
#include "sim/drive/EnterpriseSp.h"
#include "sim/drive/ModelBytes.h"

namespace sim {

namespace {

// One authority of one SP. Its index in kSlots is the slot number the functions below take and
// return.
struct SlotInfo {
  ModelUid Uid;
  ModelUid CPin;  // all zero: no C_PIN row
  uint8_t Sp;
  bool IsClass;
  const char *Name;
};

// The order is fixed: slot numbers index this table, and kCPinNames runs parallel to it. Except
// for SID, whose authority ends in 06 and C_PIN in 01, a C_PIN UID is the authority's with byte 3
// changed from 09 to 0B. A missing row would not stop the build; the array would end in a zeroed
// one.
constexpr SlotInfo kSlots[kAuthorityCount] = {
    {{{0, 0, 0, 0x09, 0, 0, 0, 0x01}}, {{0}}, kSpAdmin, false, "Anybody"},
    {{{0, 0, 0, 0x09, 0, 0, 0, 0x02}}, {{0}}, kSpAdmin, true, "Admins"},
    {{{0, 0, 0, 0x09, 0, 0, 0, 0x03}}, {{0}}, kSpAdmin, true, "Makers"},
    {{{0, 0, 0, 0x09, 0, 0, 0, 0x06}}, {{0, 0, 0, 0x0B, 0, 0, 0, 0x01}}, kSpAdmin, false, "SID"},
    {{{0, 0, 0, 0x09, 0, 0x01, 0xFF, 0x01}}, {{0, 0, 0, 0x0B, 0, 0x01, 0xFF, 0x01}}, kSpAdmin, false, "PSID"},
    {{{0, 0, 0, 0x09, 0, 0, 0x02, 0x01}}, {{0, 0, 0, 0x0B, 0, 0, 0x02, 0x01}}, kSpAdmin, false, "AdminSP.Admin1"},
    {{{0, 0, 0, 0x09, 0, 0, 0, 0x01}}, {{0}}, kSpLocking, false, "Anybody"},
    {{{0, 0, 0, 0x09, 0, 0, 0, 0x02}}, {{0}}, kSpLocking, true, "Admins"},
    {{{0, 0, 0, 0x09, 0, 0x01, 0, 0x01}}, {{0, 0, 0, 0x0B, 0, 0x01, 0, 0x01}}, kSpLocking, false, "Admin1"},
    {{{0, 0, 0, 0x09, 0, 0x01, 0, 0x02}}, {{0, 0, 0, 0x0B, 0, 0x01, 0, 0x02}}, kSpLocking, false, "Admin2"},
    {{{0, 0, 0, 0x09, 0, 0x01, 0, 0x03}}, {{0, 0, 0, 0x0B, 0, 0x01, 0, 0x03}}, kSpLocking, false, "Admin3"},
    {{{0, 0, 0, 0x09, 0, 0x01, 0, 0x04}}, {{0, 0, 0, 0x0B, 0, 0x01, 0, 0x04}}, kSpLocking, false, "Admin4"},
    {{{0, 0, 0, 0x09, 0, 0x03, 0, 0x00}}, {{0}}, kSpLocking, true, "Users"},
    {{{0, 0, 0, 0x09, 0, 0x03, 0, 0x01}}, {{0, 0, 0, 0x0B, 0, 0x03, 0, 0x01}}, kSpLocking, false, "User1"},
    {{{0, 0, 0, 0x09, 0, 0x03, 0, 0x02}}, {{0, 0, 0, 0x0B, 0, 0x03, 0, 0x02}}, kSpLocking, false, "User2"},
    {{{0, 0, 0, 0x09, 0, 0x03, 0, 0x03}}, {{0, 0, 0, 0x0B, 0, 0x03, 0, 0x03}}, kSpLocking, false, "User3"},
    {{{0, 0, 0, 0x09, 0, 0x03, 0, 0x04}}, {{0, 0, 0, 0x0B, 0, 0x03, 0, 0x04}}, kSpLocking, false, "User4"},
    {{{0, 0, 0, 0x09, 0, 0x03, 0, 0x05}}, {{0, 0, 0, 0x0B, 0, 0x03, 0, 0x05}}, kSpLocking, false, "User5"},
    {{{0, 0, 0, 0x09, 0, 0x03, 0, 0x06}}, {{0, 0, 0, 0x0B, 0, 0x03, 0, 0x06}}, kSpLocking, false, "User6"},
    {{{0, 0, 0, 0x09, 0, 0x03, 0, 0x07}}, {{0, 0, 0, 0x0B, 0, 0x03, 0, 0x07}}, kSpLocking, false, "User7"},
    {{{0, 0, 0, 0x09, 0, 0x03, 0, 0x08}}, {{0, 0, 0, 0x0B, 0, 0x03, 0, 0x08}}, kSpLocking, false, "User8"},
};

struct NamedUid {
  ModelUid Uid;
  int8_t Sp;  // -1: any
  const char *Name;
};

// UidName searches these before the authority slots, so a UID listed here gets this name whichever
// SP is asked about.
constexpr NamedUid kNames[] = {
    {uid::Smuid, -1, "SMUID"},
    {uid::Properties, -1, "Properties"},
    {uid::StartSession, -1, "StartSession"},
    {uid::SyncSession, -1, "SyncSession"},
    {uid::CloseSession, -1, "CloseSession"},
    {uid::Get, -1, "Get"},
    {uid::Set, -1, "Set"},
    {uid::Authenticate, -1, "Authenticate"},
    {uid::RevertSp, -1, "RevertSP"},
    {uid::Revert, -1, "Revert"},
    {uid::Activate, -1, "Activate"},
    {uid::ThisSp, -1, "ThisSP"},
    {uid::AdminSp, -1, "AdminSP"},
    {uid::LockingSp, -1, "LockingSP"},
    {uid::TperInfo, -1, "TPerInfo"},
    {uid::GlobalRange, -1, "Locking_GlobalRange"},
    {uid::DataRemovalMechanism, -1, "DataRemovalMechanism"},
    {uid::AceRdLocked, -1, "ACE_Locking_GlobalRange_Set_RdLocked"},
    {uid::AceWrLocked, -1, "ACE_Locking_GlobalRange_Set_WrLocked"},
    {uid::CPinMsid, -1, "C_PIN_MSID"},
};

// Indexed by slot like kSlots, with null where the row has no C_PIN. A row added or moved there
// needs the same change here, or the trace shows the wrong PIN's name.
const char *const kCPinNames[kAuthorityCount] = {
    nullptr,    nullptr,       nullptr,       "C_PIN_SID",    "C_PIN_PSID",   "AdminSP.C_PIN_Admin1", nullptr,
    nullptr,    "C_PIN_Admin1", "C_PIN_Admin2", "C_PIN_Admin3", "C_PIN_Admin4", nullptr,     "C_PIN_User1",
    "C_PIN_User2", "C_PIN_User3", "C_PIN_User4", "C_PIN_User5", "C_PIN_User6", "C_PIN_User7", "C_PIN_User8",
};

// Gives the functions that return a reference something lasting to refer to when the slot is out
// of range.
constexpr ModelUid kNoUid = {{0}};

}  // namespace

const ModelUid &AuthorityUid(uint8_t Slot) { return Slot < kAuthorityCount ? kSlots[Slot].Uid : kNoUid; }
const ModelUid &CPinUid(uint8_t Slot) { return Slot < kAuthorityCount ? kSlots[Slot].CPin : kNoUid; }
// This and the next two index the table unchecked, so Slot must be below kAuthorityCount; a failed
// search's kAuthNone has to be sorted out first.
uint8_t AuthoritySp(uint8_t Slot) { return kSlots[Slot].Sp; }
bool AuthorityIsClass(uint8_t Slot) { return kSlots[Slot].IsClass; }
// Byte 3 is 0x0B in each C_PIN UID of the table and 0 in the all-zero placeholder, so one byte
// decides.
bool AuthorityHasPin(uint8_t Slot) { return kSlots[Slot].CPin.B[3] == 0x0B; }
const char *AuthorityName(uint8_t Slot) { return Slot < kAuthorityCount ? kSlots[Slot].Name : "none"; }

// The SP has to match too, because both SPs have an Anybody and an Admins with the same UIDs: the
// one ending in 01 is slot 0 in the Admin SP and slot 6 in the Locking SP. Uid must point to 8
// readable bytes.
uint8_t FindAuthority(uint8_t Sp, const uint8_t *Uid) {
  for (uint8_t S = 0; S < kAuthorityCount; S++) {
    if (kSlots[S].Sp == Sp && ModelEqual(kSlots[S].Uid.B, Uid, 8)) return S;
  }
  return kAuthNone;
}

uint8_t FindCPin(uint8_t Sp, const uint8_t *Uid) {
  for (uint8_t S = 0; S < kAuthorityCount; S++) {
    // Without the AuthorityHasPin test, an all-zero Uid would match the first row that has no PIN,
    // such as slot 0 in the Admin SP.
    if (kSlots[S].Sp == Sp && AuthorityHasPin(S) && ModelEqual(kSlots[S].CPin.B, Uid, 8)) return S;
  }
  return kAuthNone;
}

// Goes from the specific to the general: fixed names, the given SP's slots, then the slots of
// either SP. The given SP comes first so that a UID both share is resolved there. The C_PIN of the
// Locking SP's Admin1, asked for under the Admin SP, is found in the last loop. The result can be
// null, which LogUid handles.
const char *UidName(uint8_t Sp, const uint8_t *Uid) {
  for (const NamedUid &N : kNames) {
    if (ModelEqual(N.Uid.B, Uid, 8)) return N.Name;
  }
  for (uint8_t S = 0; S < kAuthorityCount; S++) {
    if (kSlots[S].Sp != Sp) continue;
    if (ModelEqual(kSlots[S].Uid.B, Uid, 8)) return kSlots[S].Name;
    if (AuthorityHasPin(S) && ModelEqual(kSlots[S].CPin.B, Uid, 8)) return kCPinNames[S];
  }
  // Names from the other SP still help a reader of the trace.
  for (uint8_t S = 0; S < kAuthorityCount; S++) {
    if (ModelEqual(kSlots[S].Uid.B, Uid, 8)) return kSlots[S].Name;
    if (AuthorityHasPin(S) && ModelEqual(kSlots[S].CPin.B, Uid, 8)) return kCPinNames[S];
  }
  return EnterpriseUidName(Uid);
}

// A UID without a name is logged as its 8 raw bytes, so the trace still identifies it.
void LogUid(TextLog *Log, uint8_t Sp, const uint8_t *Uid) {
  const char *Name = UidName(Sp, Uid);
  if (Name != nullptr) {
    LogText(Log, Name);
    return;
  }
  LogText(Log, "UID[");
  LogBytes(Log, Uid, 8);
  LogText(Log, "]");
}

}  // namespace sim
