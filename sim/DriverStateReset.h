// Host only: forgets the driver's state between two simulated firmwares.
// The driver never resets its own state, so this stays out of the core.
#pragma once

// Forgets all driver-wide state, the session records and the captured PCI
// registers with it, without freeing anything: each case starts on a fresh
// simulated firmware, whose pool went with the last one.
void ForgetDriverState();
