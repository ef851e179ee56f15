/*
 * Presents a DriveModel as a UEFI storage security protocol, so a caller of that protocol reaches
 * the model. InitSecurityInterface fills in the two entry points and the model pointer, and each
 * entry recovers the model from This and forwards its arguments unchanged.
 */
#include "sim/drive/SecurityInterface.h"

namespace sim {

namespace {

EFI_STATUS EFIAPI ReceiveDataEntry(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                   UINT8 ProtocolId, UINT16 SpecificData, UINTN BufferSize, VOID *Buffer,
                                   UINTN *TransferSize) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  // The cast holds only while Protocol sits at the very start of SimSecurityInterface.
  DriveModel *M = ((SimSecurityInterface *)This)->Model;
  return ModelReceive(M, MediaId, Timeout, ProtocolId, SpecificData, BufferSize, Buffer, TransferSize);
}

EFI_STATUS EFIAPI SendDataEntry(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                UINT8 ProtocolId, UINT16 SpecificData, UINTN BufferSize, VOID *Buffer) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  DriveModel *M = ((SimSecurityInterface *)This)->Model;
  return ModelSend(M, MediaId, Timeout, ProtocolId, SpecificData, BufferSize, Buffer);
}

}  // namespace

// Only the pointer to the model is stored, so the model must outlive the interface.
void InitSecurityInterface(SimSecurityInterface *Interface, DriveModel *Model) {
  Interface->Protocol.ReceiveData = ReceiveDataEntry;
  Interface->Protocol.SendData = SendDataEntry;
  Interface->Model = Model;
}

}  // namespace sim
