// A stand-in for the platform's SMM handler behind EFI_SMM_COMMUNICATION_PROTOCOL.
// Its Communicate parses every message by its format (header GUID,
// MessageLength against CommSize, the exact layout of each body), refuses a
// malformed one with an error and records why, and keeps what it was told in
// plain structs, so an S3-resume test can find a drive and its credential
// from the stored records alone and restore the PCI registers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/SmmCommunication.h"

namespace sim {

class SimFirmware;
class SimPciTopology;

enum class SmmMessageKind {
  Unknown,
  ReservedBuffer,
  DriveRecord,
  PciRegisterTable,
  ReadyToBootNotice,
  Unregister,
  UnregisterFollowUp,
};
const char *SmmMessageKindName(SmmMessageKind Kind);

// One Communicate call as the handler saw it.
struct SmmCall {
  SmmMessageKind Kind = SmmMessageKind::Unknown;
  EFI_GUID HeaderGuid{};
  uint64_t CommSize = 0;       // on entry
  uint64_t MessageLength = 0;  // 0 when the header was not readable
  std::vector<uint8_t> Bytes;  // the CommSize bytes received (header included)
  EFI_STATUS Result = EFI_SUCCESS;
  std::string Rejection;  // why it was refused; empty when it was accepted
};

// A drive record as received.
struct SmmDriveRecordSeen {
  uint32_t Kind = 0;
  uint16_t Flags = 0;
  uint16_t Port = 0;
  uint16_t PortMultiplierPort = 0;
  uint64_t DeviceHandle = 0;
  uint8_t Bus = 0, Device = 0, Function = 0;
  uint8_t LongTimeout = 0;
  std::array<uint8_t, 60> DeviceBlock{};
  uint64_t AdminPasswordAddress = 0;
  uint64_t UserPasswordAddress = 0;
  bool HasAdminCredential = false;  // mode 1 with the administrator flag
  bool HasUserCredential = false;   // mode 1 without it
  std::string Credential;           // the slot's bytes up to its NUL (at most 32)
};

// A drive as the handler knows it: its latest description and the latest
// credential of each role it was given.
struct SmmDriveEntry {
  SmmDriveRecordSeen Description;  // credential fields of the description are empty
  bool HasAdminCredential = false;
  std::string AdminCredential;
  bool HasUserCredential = false;
  std::string UserCredential;
};

struct SmmPciRegister {
  uint64_t Address = 0;
  uint32_t Width = 0;
  uint64_t Value = 0;
};

class SimSmm {
 public:
  SimSmm();
  ~SimSmm();
  SimSmm(const SimSmm &) = delete;
  SimSmm &operator=(const SimSmm &) = delete;

  EFI_SMM_COMMUNICATION_PROTOCOL *Protocol() { return &instance_.Protocol; }
  // Installs the protocol on a new handle of Firmware.
  EFI_STATUS Install(SimFirmware &Firmware);

  // Everything it was handed, in order.
  const std::vector<SmmCall> &Calls() const { return calls_; }
  size_t CallCount(SmmMessageKind Kind) const;
  size_t AcceptedCount(SmmMessageKind Kind) const;
  std::vector<std::string> Rejections() const;  // "<kind>: <reason>" per refused call

  bool ReservedBufferKnown() const { return reserved_buffer_known_; }
  uint64_t ReservedBufferAddress() const { return reserved_buffer_address_; }
  const std::vector<SmmDriveRecordSeen> &DriveRecords() const { return records_; }
  const std::vector<SmmDriveEntry> &Drives() const { return drives_; }
  bool PciTableReceived() const { return pci_table_received_; }
  const std::vector<SmmPciRegister> &PciRegisters() const { return pci_registers_; }
  bool ReadyToBootNoticed() const { return notice_received_; }
  bool Unregistered() const { return unregistered_; }
  bool FollowUpReceived() const { return follow_up_received_; }

  // Look-ups an S3 resume uses to find the drive a record names.
  const SmmDriveEntry *FindDriveByHandle(uint64_t DeviceHandle) const;
  const SmmDriveEntry *FindDriveByLocation(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Port,
                                           uint16_t PortMultiplierPort) const;

  // Writes the kept PCI registers, in order, into Topology. Returns the
  // first failure (the rest are not written) or EFI_SUCCESS.
  EFI_STATUS ApplyPciRegisters(SimPciTopology &Topology) const;

  // Failure injection: the next Times messages of Kind are parsed and logged
  // but answered with Status and not kept.
  void FailMessages(SmmMessageKind Kind, EFI_STATUS Status, int Times = 1);
  // On each accepted message of Kind, CommSize is set to this value on return.
  void SetReturnedCommSize(SmmMessageKind Kind, uint64_t CommSize);
  void ClearInjections();

  static EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer,
                                       UINTN *CommSize);

 private:
  struct Instance {
    EFI_SMM_COMMUNICATION_PROTOCOL Protocol;
    SimSmm *Owner;
  };
  struct Failure {
    EFI_STATUS Status;
    int Times;
  };

  EFI_STATUS Handle(uint8_t *Buffer, UINTN *CommSize);
  std::string ParseDriveRecord(const uint8_t *Buffer, SmmDriveRecordSeen *Record) const;
  std::string ParsePciTable(const uint8_t *Body, uint64_t Length, std::vector<SmmPciRegister> *Out) const;
  void Keep(const SmmDriveRecordSeen &Record);

  Instance instance_{};
  EFI_HANDLE handle_ = nullptr;
  SimFirmware *firmware_ = nullptr;
  std::vector<SmmCall> calls_;
  bool reserved_buffer_known_ = false;
  uint64_t reserved_buffer_address_ = 0;
  std::vector<SmmDriveRecordSeen> records_;
  std::vector<SmmDriveEntry> drives_;
  bool pci_table_received_ = false;
  std::vector<SmmPciRegister> pci_registers_;
  bool notice_received_ = false;
  bool unregistered_ = false;
  bool follow_up_received_ = false;
  std::map<SmmMessageKind, Failure> failures_;
  std::map<SmmMessageKind, uint64_t> returned_comm_size_;
};

}  // namespace sim
