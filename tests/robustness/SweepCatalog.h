// The public operations the sweeps fail one firmware or transport call of,
// each from the state it needs, on a fresh platform per run; and what a run
// leaves that an operation reporting success must have left.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "records/DriveSecurityProtocol.h"
#include "sim/TransportTap.h"
#include "tests/support/DriveBench.h"
#include "tests/support/PlatformBench.h"
#include "tests/support/SecretScan.h"

namespace robust {

constexpr char kAdmin[] = "Sweep-Admin-Pass-1";
constexpr char kNewAdmin[] = "Sweep-Admin-Pass-2";
constexpr char kUser[] = "Sweep-User-Pass-1";
constexpr char kBystander[] = "Bystander-Pass-1";

// The state an operation starts from.
enum class Start { Unbooted, Booted, Attached, Provisioned, WithUser };

// One drive of the kind and class asked for, behind a tap, on a booted
// platform brought to the starting state; secrets are scanned from the start.
// A second drive waits unattached: a failure on the first must not leave the
// driver's shared records unfit for it.
class Platform {
 public:
  Platform(UINT32 Kind, sim::Ssc Ssc, Start From) {
    sim::DriveConfig Config;
    Config.ssc = Ssc;
    switch (Kind) {
      case kDeviceKindController:
        Index = Bench.AddControllerDrive(1, Config);
        break;
      case kDeviceKindDirect:
        Index = Bench.AddDirectDrive(Config);
        break;
      default:
        Index = Bench.AddRootPortDrive(Config);
        break;
    }
    Bystander = Bench.AddRootPortDrive();
    Tap = std::make_unique<sim::TransportTap>(
        RecordSecurityInterface(Bench.Storage().Record(Index), Bench.Storage().Kind(Index)));
    Scan.AddSecret("administrator password", kAdmin);
    Scan.AddSecret("new administrator password", kNewAdmin);
    Scan.AddSecret("user password", kUser);
    Scan.AddSecret("PSID", Config.psid);
    Scan.AddSecret("bystander's password", kBystander);
    Ready = Prepare(From);
  }
  ~Platform() { Tap.reset(); }

  sim::SimDrive &Drive() { return Bench.Drive(Index); }
  DriveSecurityProtocol *Security() { return Bench.Security(Index); }

  // The second drive attaches, takes ownership and unlocks as on a platform
  // where nothing went wrong before.
  ::testing::AssertionResult BystanderServed() {
    (void)Bench.Storage().Attach(Bystander);  // after ReadyToBoot it reports the missing SMM hand-off
    DriveSecurityProtocol *Other = Bench.Security(Bystander);
    if (Other == nullptr) {
      return ::testing::AssertionFailure() << "the second drive was not attached";
    }
    testsupport::Password Password(kBystander);
    if (EFI_STATUS S = Other->SetPassword(Other, DRIVE_PASSWORD_ADMIN, Password.Data()); S != EFI_SUCCESS) {
      return ::testing::AssertionFailure() << "the second drive's provisioning failed: " << std::hex << S;
    }
    Bench.Drive(Bystander).PowerCycle();
    if (EFI_STATUS S = Other->Unlock(Other, DRIVE_PASSWORD_ADMIN, Password.Data()); S != EFI_SUCCESS) {
      return ::testing::AssertionFailure() << "the second drive's unlock failed: " << std::hex << S;
    }
    if (Bench.Drive(Bystander).ReadLocked() || Bench.Drive(Bystander).OpenSessionCount() != 0 ||
        !Bench.Drive(Bystander).Violations().empty()) {
      return ::testing::AssertionFailure() << "the second drive was left locked, with a session or a violation";
    }
    return ::testing::AssertionSuccess();
  }

  testsupport::PlatformBench Bench;
  size_t Index = 0;
  size_t Bystander = 0;
  std::unique_ptr<sim::TransportTap> Tap;
  testsupport::SecretScan Scan{Bench.Firmware()};
  ::testing::AssertionResult Ready = ::testing::AssertionSuccess();

 private:
  ::testing::AssertionResult Prepare(Start From) {
    if (From == Start::Unbooted) {
      return ::testing::AssertionSuccess();
    }
    if (Bench.Boot() != EFI_SUCCESS) {
      return ::testing::AssertionFailure() << "boot failed";
    }
    Bench.EndOfDxe();
    if (From == Start::Booted) {
      return ::testing::AssertionSuccess();
    }
    if (EFI_STATUS S = Bench.Storage().Attach(Index); S != EFI_SUCCESS || Security() == nullptr) {
      return ::testing::AssertionFailure() << "attach failed: " << std::hex << S;
    }
    if (From == Start::Attached) {
      return ::testing::AssertionSuccess();
    }
    testsupport::Password Admin(kAdmin);
    if (EFI_STATUS S = Security()->SetPassword(Security(), DRIVE_PASSWORD_ADMIN, Admin.Data()); S != EFI_SUCCESS) {
      return ::testing::AssertionFailure() << "provisioning failed: " << std::hex << S;
    }
    if (From == Start::WithUser) {
      testsupport::PasswordPair Pair(kAdmin, kUser);
      if (EFI_STATUS S = Security()->SetPassword(Security(), DRIVE_PASSWORD_USER, Pair.Data()); S != EFI_SUCCESS) {
        return ::testing::AssertionFailure() << "user password failed: " << std::hex << S;
      }
    }
    Drive().PowerCycle();  // locked again, as at boot
    return ::testing::AssertionSuccess();
  }
};

struct Operation {
  const char *Name;
  Start From;
  // DisableSecurity returns the Admin SP revert's result whatever the Locking
  // SP revert before it did; whether the data survived is not part of it.
  bool EraseUnpromised = false;
  // Runs the operation; Output receives what it reports besides its status.
  std::function<EFI_STATUS(Platform &, std::string *Output)> Run;
};

inline const std::vector<Operation> &Operations() {
  static const std::vector<Operation> All = {
      {"DriverEntry", Start::Unbooted, false, [](Platform &P, std::string *) { return P.Bench.Boot(); }},
      {"Attach", Start::Booted, false,
       [](Platform &P, std::string *) { return P.Bench.Storage().Attach(P.Index); }},
      {"Detach", Start::Attached, false,
       [](Platform &P, std::string *) { return P.Bench.Storage().Detach(P.Index); }},
      {"GetStatus", Start::Provisioned, false,
       [](Platform &P, std::string *Output) {
         UINT16 Word = 0;
         EFI_STATUS S = P.Security()->GetStatus(P.Security(), &Word);
         *Output = std::to_string(Word);
         return S;
       }},
      {"GetCapabilities", Start::WithUser, false,
       [](Platform &P, std::string *Output) {
         UINT32 Word = 0;
         EFI_STATUS S = P.Security()->GetCapabilities(P.Security(), &Word);
         *Output = std::to_string(Word);
         return S;
       }},
      {"SetAdminPasswordOnNewDrive", Start::Attached, false,
       [](Platform &P, std::string *) {
         testsupport::Password Admin(kAdmin);
         return P.Security()->SetPassword(P.Security(), DRIVE_PASSWORD_ADMIN, Admin.Data());
       }},
      {"ChangeAdminPassword", Start::Provisioned, false,
       [](Platform &P, std::string *) {
         testsupport::PasswordPair Pair(kAdmin, kNewAdmin);
         return P.Security()->SetPassword(P.Security(), DRIVE_PASSWORD_ADMIN, Pair.Data());
       }},
      {"SetUserPassword", Start::Provisioned, false,
       [](Platform &P, std::string *) {
         testsupport::PasswordPair Pair(kAdmin, kUser);
         return P.Security()->SetPassword(P.Security(), DRIVE_PASSWORD_USER, Pair.Data());
       }},
      {"UnlockAsAdmin", Start::Provisioned, false,
       [](Platform &P, std::string *) {
         testsupport::Password Admin(kAdmin);
         return P.Security()->Unlock(P.Security(), DRIVE_PASSWORD_ADMIN | DRIVE_PASSWORD_SMM_FLAG, Admin.Data());
       }},
      {"UnlockAsUser", Start::WithUser, false,
       [](Platform &P, std::string *) {
         testsupport::Password User(kUser);
         return P.Security()->Unlock(P.Security(), 0, User.Data());
       }},
      {"DisableUser", Start::WithUser, false,
       [](Platform &P, std::string *) {
         testsupport::Password Admin(kAdmin);
         return P.Security()->DisableSecurity(P.Security(), DRIVE_PASSWORD_USER, Admin.Data());
       }},
      {"DisableSecurity", Start::Provisioned, true,
       [](Platform &P, std::string *) {
         testsupport::Password Admin(kAdmin);
         return P.Security()->DisableSecurity(P.Security(), DRIVE_PASSWORD_ADMIN, Admin.Data());
       }},
      {"BlockSid", Start::Attached, false, [](Platform &P, std::string *) { return P.Security()->BlockSid(P.Security()); }},
      {"PsidRevert", Start::Provisioned, false,
       [](Platform &P, std::string *) {
         testsupport::Password Psid(P.Drive().Config().psid);
         PsidRevertProtocol *Revert = P.Bench.Storage().PsidRevert(P.Index);
         return Revert->PsidRevert(Revert, Psid.Data());
       }},
      {"ReadyToBoot", Start::Provisioned, false,
       [](Platform &P, std::string *) {
         P.Bench.ReadyToBoot();
         return EFI_SUCCESS;  // a notification reports nothing
       }},
  };
  return All;
}

// What the drive and the firmware hold after an operation; an operation that
// reports success must leave what the same operation leaves unhindered.
inline std::string Outcome(Platform &P, const std::string &Output, bool WithErase = true) {
  sim::SimDrive &D = P.Drive();
  std::string Out = "output " + Output;
  Out += "; protocols " + std::string(P.Security() != nullptr ? "installed" : "absent");
  Out += "; read locked " + std::to_string(D.ReadLocked()) + " write locked " + std::to_string(D.WriteLocked());
  Out += "; lock enabled " + std::to_string(D.ReadLockEnabled()) + std::to_string(D.WriteLockEnabled());
  Out += "; locking SP life cycle " + std::to_string(D.LockingSpLifeCycle());
  Out += "; SID blocked " + std::to_string(D.SidBlocked());
  Out += "; SID PIN " + testsupport::Hex(D.Pin(sim::Authority::Sid));
  Out += "; Admin1 PIN " + testsupport::Hex(D.Pin(sim::Authority::Admin1));
  Out += "; User1 PIN " + testsupport::Hex(D.Pin(sim::Authority::User1));
  Out += "; User1 enabled " + std::to_string(D.AuthorityEnabled(sim::Authority::User1));
  if (WithErase) {
    Out += "; erased " + std::to_string(D.EraseCount());
  }
  Out += "; read lock ACE " + D.AceExpression(sim::LockAce::ReadLocked);
  Out += "; programmatic reset " + std::to_string(D.ProgrammaticResetEnabled());
  return Out;
}

// The simulated drive's complaints that a receive lost on the way leads to,
// not host faults: the host sends while the lost response is still unread,
// or ends a session the drive closed itself (a revert) in that answer.
constexpr const char *kAfterLostReceive[] = {"new ComPacket sent before the previous response was received",
                                             "packet for a session that is not open"};

inline bool FollowsLostReceive(const std::string &Violation) {
  for (const char *Text : kAfterLostReceive) {
    if (Violation.find(Text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The checks every faulted run ends with, sessions aside.
inline ::testing::AssertionResult Sound(Platform &P, const std::string &When, bool ReceiveLost = false) {
  std::string Failures;
  for (const std::string &V : P.Drive().Violations()) {
    if (!(ReceiveLost && FollowsLostReceive(V))) {
      Failures += "protocol violation: " + V + "\n";
    }
  }
  for (::testing::AssertionResult R : {P.Bench.NoRefusedCall(), P.Bench.NoSmmRejection(), P.Bench.NoLeak()}) {
    if (!R) {
      Failures += R.message();
    }
  }
  P.Scan.ScanLive(When);
  if (!P.Scan.Findings().empty()) {
    Failures += "secrets in the pool:\n" + P.Scan.Report();
  }
  if (Failures.empty()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << When << ":\n" << Failures;
}

// Sweep parameters: operation, record kind, security subsystem class.
using SweepCase = std::tuple<size_t, UINT32, sim::Ssc>;

inline const char *SscName(sim::Ssc Ssc) {
  switch (Ssc) {
    case sim::Ssc::Opal2:
      return "Opal2";
    case sim::Ssc::Opalite:
      return "Opalite";
    case sim::Ssc::Pyrite1:
      return "Pyrite1";
    case sim::Ssc::Pyrite2:
      return "Pyrite2";
    default:
      return "Other";
  }
}

inline std::string SweepCaseName(const ::testing::TestParamInfo<SweepCase> &Info) {
  return std::string(Operations()[std::get<0>(Info.param)].Name) + "_" + SscName(std::get<2>(Info.param)) +
         "_Kind" + std::to_string(std::get<1>(Info.param));
}

inline auto AllSweepCases() {
  return ::testing::Combine(::testing::Range<size_t>(0, Operations().size()),
                            ::testing::Values<UINT32>(kDeviceKindPort, kDeviceKindController, kDeviceKindDirect),
                            ::testing::Values(sim::Ssc::Opal2, sim::Ssc::Opalite, sim::Ssc::Pyrite1,
                                              sim::Ssc::Pyrite2));
}

}  // namespace robust
