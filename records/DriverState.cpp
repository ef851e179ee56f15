/*
 * Defines the one driver-state object, zeroed before any code runs.
 */
#include "records/DriverState.h"

DriverState gDriver;
