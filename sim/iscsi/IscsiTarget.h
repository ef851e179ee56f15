// The iSCSI target: listens on the loopback address only, logs initiators in
// (security stage without authentication, operational stage, full feature
// phase; normal and discovery sessions), and carries SCSI commands to its
// logical units. One thread per connection; every PDU's lengths are checked
// before it is read, and a malformed PDU ends its connection with a log
// line. The target ends by itself once its last connection has been gone for
// a while (the initiator's process has ended).
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/iscsi/Faults.h"
#include "sim/iscsi/ScsiLun.h"

namespace iscsi {

struct TargetOptions {
  std::string Iqn = "iqn.2027-01.dev.drivesec:sed";
  std::vector<LunOptions> Luns;
  uint16_t Port = 0;        // 0: a free port
  std::string PortFile;     // the port, written once listening
  std::string ControlPath;  // faults written here are armed and the file removed
  std::vector<Fault> Faults;
  double LingerSeconds = 5;      // after the last connection ended
  double FirstWaitSeconds = 300;  // for the first connection
  bool Trace = false;             // the drive model's decoded conversation
  bool Verbose = false;           // every command
  std::string LogPath;            // empty: standard error
};

class Target {
 public:
  explicit Target(const TargetOptions &Options);
  ~Target();

  // Opens the logical units and the listening socket.
  bool Open(std::string *Error);
  uint16_t Port() const { return Port_; }
  // Accepts connections until the target has nothing left to serve. Returns
  // the exit status: 0 after the initiator went away, 1 when none came.
  int Run();
  // Serves one connected socket until it ends (and closes it).
  void Serve(int Fd);

  void Log(const std::string &Line);
  size_t LunCount() const { return Luns_.size(); }
  Lun *LunAt(size_t Index) { return Index < Luns_.size() ? Luns_[Index].get() : nullptr; }
  const std::string &Iqn() const { return Options_.Iqn; }
  bool Verbose() const { return Options_.Verbose; }
  FaultPlan &Faults() { return Faults_; }
  void Arm(const Fault &F);
  // Arms what the control file holds, if there is one.
  void PollControl();
  // The model's trace (when asked for) and any new protocol violation.
  void ReportLun(size_t Index);
  uint16_t NextTsih();

 private:
  TargetOptions Options_;
  std::vector<std::unique_ptr<Lun>> Luns_;
  std::vector<uint32_t> ViolationsSeen_;
  FaultPlan Faults_;
  int Listen_ = -1;
  uint16_t Port_ = 0;
  std::mutex LogMutex_, ControlMutex_, ReportMutex_;
  FILE *LogFile_ = nullptr;
  std::chrono::steady_clock::time_point Start_;
  std::atomic<int> Active_{0};
  std::atomic<bool> HadConnection_{false};
  std::atomic<uint16_t> Tsih_{0};
  std::atomic<int64_t> LastEndMillis_{0};
};

}  // namespace iscsi
