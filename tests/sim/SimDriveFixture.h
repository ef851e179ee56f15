// The fixture of the simulated drive's own tests: a drive, the tests' host,
// and the provisioning every locking test starts from.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/sim/SimDriveHost.h"

namespace testsupport {

inline const std::string kMsid = "MSIDMSIDMSIDMSIDMSIDMSIDMSIDMSID";
inline const std::string kPsidLabel = "PSID0123456789ABCDEF0123456789AB";
inline const std::string kAdminPw = "owner-pw";
inline const std::string kUserPw = "user-pw";

// Passwords reach the drive reversed; the MSID and PSID in their own order.
inline std::string Rev(const std::string &S) { return std::string(S.rbegin(), S.rend()); }

// A configuration changed from the defaults.
inline sim::DriveConfig With(const std::function<void(sim::DriveConfig &)> &Change) {
  sim::DriveConfig C;
  Change(C);
  return C;
}

// The BooleanExpr "User1 OR User2" of an ACE Set: two Authority_object_ref
// elements, then the boolean OR.
inline Tokens User1OrUser2() {
  Tokens Expr;
  Expr.Tok(0xF0);
  Expr.Tok(0xF2).Atom(U({0, 0, 0x0C, 0x05})).Atom(kUser1).Tok(0xF3);
  Expr.Tok(0xF2).Atom(U({0, 0, 0x0C, 0x05})).Atom(kUser2).Tok(0xF3);
  Expr.Tok(0xF2).Atom(U({0, 0, 0x04, 0x0E})).Uint(1).Tok(0xF3);
  Expr.Tok(0xF1);
  return Expr;
}

class DriveTest : public ::testing::Test {
 protected:
  explicit DriveTest(const sim::DriveConfig &Config = {}) : drive(Config), host(drive) {}

  // Tests that provoke violations on purpose clear them after checking.
  void TearDown() override {
    EXPECT_TRUE(drive.Violations().empty()) << ::testing::PrintToString(drive.Violations()) << "\n"
                                            << drive.Trace();
  }

  // One Set in its own session.
  int SetIn(const Bytes &Sp, const Bytes &Authority, const std::string &Pin, const Bytes &Object, uint32_t Column,
            const Tokens &Value) {
    int Open = host.StartSession(Sp, Authority, Pin);
    if (Open != 0) return 0x100 | Open;
    int Status = host.Set(Object, Column, Value).Status;
    EXPECT_TRUE(host.EndSession().EndOfSession);
    return Status;
  }

  // Ownership, activation and global-range locking, as the driver does them.
  void Provision() {
    ASSERT_EQ(0, SetIn(kAdminSp, kSid, kMsid, kCPinSid, 3, Atom(Reversed(kAdminPw))));
    ASSERT_EQ(0, host.StartSession(kAdminSp, kSid, Rev(kAdminPw)));
    ASSERT_EQ(0, host.Method(kLockingSp, kActivateUid).Status);
    ASSERT_TRUE(host.EndSession().EndOfSession);
    ASSERT_EQ(0, host.StartSession(kLockingSp, kAdmin1, Rev(kAdminPw))) << drive.Trace();
    for (uint32_t Column : {5u, 6u, 7u, 8u}) ASSERT_EQ(0, host.Set(kGlobalRange, Column, Uint(1)).Status);
    ASSERT_EQ(0, host.Set(kGlobalRange, 9, Tokens().Tok(0xF0).Uint(0).Uint(3).Tok(0xF1)).Status);
    ASSERT_TRUE(host.EndSession().EndOfSession);
    ASSERT_EQ(0, SetIn(kAdminSp, kSid, Rev(kAdminPw), kTperInfo, 8, Uint(1)));
  }

  int UnlockAsAdmin() {
    int Open = host.StartSession(kLockingSp, kAdmin1, Rev(kAdminPw));
    if (Open != 0) return 0x100 | Open;
    int Status = host.Set(kGlobalRange, 7, Uint(0)).Status;
    if (Status == 0) Status = host.Set(kGlobalRange, 8, Uint(0)).Status;
    host.EndSession();
    return Status;
  }

  uint8_t LockingByte() { return Feature(Level0(drive), 0x0002).at(4); }
  uint8_t BlockSidByte(size_t At) { return Feature(Level0(drive), 0x0402).at(At); }

  sim::SimDrive drive;
  Host host;
};

}  // namespace testsupport
