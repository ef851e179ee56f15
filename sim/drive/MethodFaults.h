// Faults armed on a method call by its number.
#pragma once

#include "sim/drive/Dispatch.h"

namespace sim {

// True when an armed fault answered this call (M->Methods already counts it).
bool AnswerInjectedFault(DriveModel *M, ModelSession *S, const CallView &Call, bool SessionManagerShape);

}  // namespace sim
