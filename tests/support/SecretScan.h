// Looks for copies of secrets in the simulated pool: in every block as it is
// freed (through the pool's free observer) and, on request, in the blocks
// still live. A secret is searched as given and byte-reversed, since
// credentials reach the drive reversed. Free of GoogleTest, so the fuzz
// targets use it too.
//
//   testsupport::SecretScan Scan(Bench.Firmware());
//   Scan.AddSecret("admin password", "Admin-Pass-1");
//   ... operations ...
//   Scan.ScanLive("after unlock");
//   EXPECT_TRUE(Scan.Findings().empty()) << Scan.Report();
#pragma once

#include <set>
#include <string>
#include <vector>

#include "sim/SimFirmware.h"

namespace testsupport {

class SecretScan {
 public:
  // Installs the free observer; the destructor removes it.
  explicit SecretScan(sim::SimFirmware &Firmware);
  ~SecretScan();
  SecretScan(const SecretScan &) = delete;
  SecretScan &operator=(const SecretScan &) = delete;

  void AddSecret(const std::string &Name, const std::string &Bytes);
  // A live block that may hold a secret (the SMM record while it is handed
  // over); its frees are still scanned.
  void ExemptLive(const void *Block) { Exempt_.insert(Block); }
  void ScanLive(const std::string &When);

  const std::vector<std::string> &Findings() const { return Findings_; }
  std::string Report() const;

 private:
  struct Secret {
    std::string Name;
    std::string Forward;
    std::string Backward;
  };
  void ScanBlock(const sim::PoolAllocation &Block, const uint8_t *Bytes, const std::string &Where);

  sim::SimFirmware &Firmware_;
  std::vector<Secret> Secrets_;
  std::set<const void *> Exempt_;
  std::vector<std::string> Findings_;
};

}  // namespace testsupport
