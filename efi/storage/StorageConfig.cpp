#include "efi/storage/StorageConfig.h"

#include "records/DeviceRecords.h"
#include "sim/drive/DriveModel.h"

// An Opal 2 drive on the SATA controller's port 3, an Opalite drive on a
// controller behind a PCIe root port, a Pyrite 2 drive beside the virtio
// boot disk: the three record kinds on three real controllers of QEMU's q35.
const SimDriveSetting kSimDriveSettings[kSimDriveCount] = {
    {"drive 1", u"SimDrive1", sim::kSscOpal2, kDeviceKindPort, "OPAL2-KIND1-PSID-000000000000001", 0xFFFF, 0x01, 0x06,
     FALSE},
    {"drive 2", u"SimDrive2", sim::kSscOpalite, kDeviceKindController, "OPALITE-KIND2-PSID-0000000000002", 0x1AF4,
     0xFF, 0xFF, TRUE},
    {"drive 3", u"SimDrive3", sim::kSscPyrite2, kDeviceKindDirect, "PYRITE2-KIND3-PSID-0000000000003", 0x1AF4, 0x01,
     0xFF, FALSE},
};

const EFI_GUID kSimDriveStateGuid = {0x5D3B7C20, 0x8E41, 0x4F6A, {0x9B, 0x0D, 0x27, 0xC4, 0x61, 0xE3, 0x5A, 0x18}};
