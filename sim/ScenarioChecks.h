// The checks every scenario ends with, free of GoogleTest so that the
// benchmarks, the walkthrough and the fuzz targets run them too. Each
// returns what it found, one indented line per finding under a heading, and
// an empty text when all is well.
#pragma once

#include <string>
#include <vector>

#include "sim/SimDrive.h"
#include "sim/SimFirmware.h"

namespace sim {

class SimSmm;
class SimStorage;

// Drives are named in the findings by their place in the list.
std::string ProtocolViolations(const std::vector<const SimDrive *> &Drives);
std::string OpenSessions(const std::vector<const SimDrive *> &Drives);
std::string RefusedFirmwareCalls(const SimFirmware &Firmware);
std::string SmmRejections(const SimSmm &Smm);
// Every live pool block not among Kept.
std::string AllocatedBeyond(const SimFirmware &Firmware, const std::vector<const void *> &Kept);

// What the driver keeps allocated on purpose for the whole run: the
// registration interface, the two SMM buffers and the session records; and,
// for each drive of Storage (when given) the driver has attached or brought
// up, its two protocol instances, its context and the context's MSID buffer.
std::vector<const void *> DriverKeptAllocations(SimStorage *Storage);

}  // namespace sim
