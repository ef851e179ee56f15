// Which drives a simulated storage driver creates: at most one per record
// kind, each with its security subsystem class and the PSID on its label,
// written one per line as "SSC KIND PSID", e.g.
//   opal2 1 OPAL2-KIND1-PSID-000000000000001
// SSC is opal2, opalite, pyrite1 or pyrite2; KIND 1, 2 or 3; the PSID 32
// printable characters. Blank lines and lines starting with '#' are skipped.
#pragma once

#include <stdint.h>

#include "sim/drive/DriveModel.h"

namespace sim {

constexpr uint32_t kDriveListMax = 3;

struct DriveListEntry {
  uint8_t Ssc;    // ModelSsc
  uint32_t Kind;  // 1, 2 or 3
  uint8_t Psid[kMaxPinLength];
};

struct DriveList {
  DriveListEntry Drives[kDriveListMax];
  uint32_t Count;
};

// The list without a file: an Opal 2 drive of kind 1, an Opalite of kind 2,
// a Pyrite 2 of kind 3, each with the PSID on its label.
extern const char kDefaultDriveList[];
extern const uint32_t kDefaultDriveListLength;

// Reads Length bytes of Text. Returns null and fills List, or the reason
// the text is refused, with *Line the line it found it on (from 1).
const char *ParseDriveList(const char *Text, uint32_t Length, DriveList *List, uint32_t *Line);

}  // namespace sim
