// The drive model behind an EFI_STORAGE_SECURITY_COMMAND_PROTOCOL: the
// interface comes first, so a call's This leads back to the model.
#pragma once

#include "platform/StorageSecurityCommand.h"
#include "sim/drive/DriveModel.h"

namespace sim {

struct SimSecurityInterface {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Protocol;
  DriveModel *Model;
};
static_assert(offsetof(SimSecurityInterface, Protocol) == 0, "This leads back to the instance");

void InitSecurityInterface(SimSecurityInterface *Interface, DriveModel *Model);

}  // namespace sim
