/*
 * Maps a status code to its own spelling for reports; the strings are literals, so callers may
 * keep the pointer and must not free it.
 */
#include "sim/StatusName.h"

namespace sim {

const char *StatusName(EFI_STATUS Status) {
  switch (Status) {
    case EFI_SUCCESS:
      return "EFI_SUCCESS";
    case EFI_INVALID_PARAMETER:
      return "EFI_INVALID_PARAMETER";
    case EFI_UNSUPPORTED:
      return "EFI_UNSUPPORTED";
    case EFI_BUFFER_TOO_SMALL:
      return "EFI_BUFFER_TOO_SMALL";
    case EFI_NOT_READY:
      return "EFI_NOT_READY";
    case EFI_DEVICE_ERROR:
      return "EFI_DEVICE_ERROR";
    case EFI_OUT_OF_RESOURCES:
      return "EFI_OUT_OF_RESOURCES";
    case EFI_MEDIA_CHANGED:
      return "EFI_MEDIA_CHANGED";
    case EFI_NOT_FOUND:
      return "EFI_NOT_FOUND";
    case EFI_ACCESS_DENIED:
      return "EFI_ACCESS_DENIED";
    case EFI_ALREADY_STARTED:
      return "EFI_ALREADY_STARTED";
    case EFI_ABORTED:
      return "EFI_ABORTED";
    // A status with no case of its own still gets a printable string, so the result is never null.
    default:
      return "another status";
  }
}

}  // namespace sim
