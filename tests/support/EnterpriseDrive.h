// The Enterprise-only drive of the end-to-end tests: the Enterprise SSC
// descriptor and neither the Block SID nor the data removal feature, which
// are not the Enterprise SSC's.
#pragma once

#include "sim/SimDrive.h"

namespace testsupport {

inline sim::DriveConfig EnterpriseOnlyDrive() {
  sim::DriveConfig C;
  C.ssc = sim::Ssc::Enterprise;
  C.blockSidFeature = false;
  C.dataRemovalFeature = false;
  return C;
}

}  // namespace testsupport
