/*
 * Turns what the simulated drives, firmware and SMM handler have recorded into report text. Each
 * check collects indented lines and passes them to one helper, which adds the heading or returns
 * an empty string when nothing was found. The allocation check also needs the blocks that may
 * stay, which DriverKeptAllocations reads from the globals and the storage slots. Build that list
 * after the driver has run, because it copies the pointers as they stand.
 */
#include "sim/ScenarioChecks.h"

#include <algorithm>
#include <cstdio>

#include "firmware/DriverState.h"
#include "records/DriveContext.h"
#include "records/SessionRecords.h"
#include "sim/platform/SimSmm.h"
#include "sim/platform/SimStorage.h"

namespace sim {

namespace {

std::string Under(const char *Heading, const std::string &Lines) {
  return Lines.empty() ? std::string() : std::string(Heading) + ":\n" + Lines;
}

}  // namespace

std::string ProtocolViolations(const std::vector<const SimDrive *> &Drives) {
  std::string Found;
  for (size_t I = 0; I < Drives.size(); I++) {
    for (const std::string &V : Drives[I]->Violations()) {
      Found += "  drive " + std::to_string(I) + ": " + V + "\n";
    }
  }
  return Under("protocol violations", Found);
}

std::string OpenSessions(const std::vector<const SimDrive *> &Drives) {
  std::string Found;
  for (size_t I = 0; I < Drives.size(); I++) {
    if (size_t Open = Drives[I]->OpenSessionCount()) {
      Found += "  drive " + std::to_string(I) + ": " + std::to_string(Open) + " session(s) open\n";
    }
  }
  return Under("sessions left open", Found);
}

std::string RefusedFirmwareCalls(const SimFirmware &Firmware) {
  std::string Found;
  for (const std::string &E : Firmware.Errors()) {
    Found += "  " + E + "\n";
  }
  return Under("refused firmware calls", Found);
}

std::string SmmRejections(const SimSmm &Smm) {
  std::string Found;
  for (const std::string &R : Smm.Rejections()) {
    Found += "  " + R + "\n";
  }
  return Under("SMM messages refused by the handler", Found);
}

std::string AllocatedBeyond(const SimFirmware &Firmware, const std::vector<const void *> &Kept) {
  std::string Found;
  for (const PoolAllocation &A : Firmware.LiveAllocations()) {
    // Blocks match by exact start address; null or repeated entries in Kept do no harm.
    if (std::find(Kept.begin(), Kept.end(), A.Address) == Kept.end()) {
      // Fits the longest line, even with 20-digit size and sequence values.
      char Line[112];
      std::snprintf(Line, sizeof(Line), "  %zu bytes at %p (allocation %llu, type %u)\n", A.Size, A.Address,
                    (unsigned long long)A.Sequence, (unsigned)A.Type);
      Found += Line;
    }
  }
  return Under("still allocated", Found);
}

std::vector<const void *> DriverKeptAllocations(SimStorage *Storage) {
  std::vector<const void *> Kept = {gDriver.Registration, gDriver.SmmCommBuffer, gDriver.SmmReservedBuffer,
                                    gSessionState, gComBuffer};
  // The null test comes first, so without a Storage just the driver-wide pointers are returned.
  for (size_t I = 0; Storage != nullptr && I < Storage->Count(); I++) {
    Kept.push_back(Storage->InstanceSlot(I));
    Kept.push_back(Storage->PsidRevert(I));
    // A drive without a context has no MSID pointer to read.
    if (DriveContext *Context = Storage->ContextSlot(I)) {
      Kept.push_back(Context);
      Kept.push_back(Context->Msid);
    }
  }
  return Kept;
}

}  // namespace sim
