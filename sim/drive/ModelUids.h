// The UIDs the drive model knows, typed from the TCG tables on their own so
// that a wrong constant on the driver's side shows up as a refused call.
#pragma once

#include <stdint.h>

namespace sim {

struct ModelUid {
  uint8_t B[8];
};

namespace uid {
// Session manager.
constexpr ModelUid Smuid = {{0, 0, 0, 0, 0, 0, 0, 0xFF}};
constexpr ModelUid Properties = {{0, 0, 0, 0, 0, 0, 0xFF, 0x01}};
constexpr ModelUid StartSession = {{0, 0, 0, 0, 0, 0, 0xFF, 0x02}};
constexpr ModelUid SyncSession = {{0, 0, 0, 0, 0, 0, 0xFF, 0x03}};
constexpr ModelUid CloseSession = {{0, 0, 0, 0, 0, 0, 0xFF, 0x06}};
// Methods.
constexpr ModelUid Get = {{0, 0, 0, 0x06, 0, 0, 0, 0x16}};
constexpr ModelUid Set = {{0, 0, 0, 0x06, 0, 0, 0, 0x17}};
constexpr ModelUid Authenticate = {{0, 0, 0, 0x06, 0, 0, 0, 0x1C}};
constexpr ModelUid RevertSp = {{0, 0, 0, 0x06, 0, 0, 0, 0x11}};
constexpr ModelUid Revert = {{0, 0, 0, 0x06, 0, 0, 0x02, 0x02}};
constexpr ModelUid Activate = {{0, 0, 0, 0x06, 0, 0, 0x02, 0x03}};
// SPs and objects.
constexpr ModelUid ThisSp = {{0, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr ModelUid AdminSp = {{0, 0, 0x02, 0x05, 0, 0, 0, 0x01}};
constexpr ModelUid LockingSp = {{0, 0, 0x02, 0x05, 0, 0, 0, 0x02}};
constexpr ModelUid TperInfo = {{0, 0, 0x02, 0x01, 0, 0x03, 0, 0x01}};
constexpr ModelUid GlobalRange = {{0, 0, 0x08, 0x02, 0, 0, 0, 0x01}};
constexpr ModelUid DataRemovalMechanism = {{0, 0, 0x11, 0x01, 0, 0, 0, 0x01}};
constexpr ModelUid AceRdLocked = {{0, 0, 0, 0x08, 0, 0x03, 0xE0, 0x00}};
constexpr ModelUid AceWrLocked = {{0, 0, 0, 0x08, 0, 0x03, 0xE8, 0x00}};
constexpr ModelUid CPinMsid = {{0, 0, 0, 0x0B, 0, 0, 0x84, 0x02}};
// Enterprise SSC: its Locking SP and the method UIDs it keeps from the
// earlier Core tables.
constexpr ModelUid EnterpriseLockingSp = {{0, 0, 0x02, 0x05, 0, 0x01, 0, 0x01}};
constexpr ModelUid EGet = {{0, 0, 0, 0x06, 0, 0, 0, 0x06}};
constexpr ModelUid ESet = {{0, 0, 0, 0x06, 0, 0, 0, 0x07}};
constexpr ModelUid EAuthenticate = {{0, 0, 0, 0x06, 0, 0, 0, 0x0C}};
// Half-UIDs of a BooleanExpr element name.
constexpr uint8_t AuthorityObjectRef[4] = {0, 0, 0x0C, 0x05};
constexpr uint8_t BooleanAce[4] = {0, 0, 0x04, 0x0E};
}  // namespace uid

}  // namespace sim
