/*
 * Overwrites the driver state with a zeroed one, dropping its pointers.
 */
#include "sim/DriverStateReset.h"

#include "records/DriverState.h"

void ForgetDriverState() { gDriver = DriverState{}; }
