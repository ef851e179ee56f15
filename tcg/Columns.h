// Column numbers of the TCG tables the system reads and writes, by table.
#pragma once

#include "platform/Uefi.h"

// C_PIN.
constexpr UINT8 kPinColumn = 3;

// Authority.
constexpr UINT8 kAuthorityEnabledColumn = 5;

// ACE.
constexpr UINT8 kBooleanExprColumn = 3;

// SP.
constexpr UINT8 kLifeCycleStateColumn = 6;

// TPerInfo.
constexpr UINT8 kProgrammaticResetEnableColumn = 8;

// Locking (Locking_GlobalRange).
constexpr UINT8 kReadLockEnabledColumn = 5;
constexpr UINT8 kWriteLockEnabledColumn = 6;
constexpr UINT8 kReadLockedColumn = 7;
constexpr UINT8 kWriteLockedColumn = 8;
constexpr UINT8 kLockOnResetColumn = 9;

// DataRemovalMechanism.
constexpr UINT8 kActiveDataRemovalMechanismColumn = 1;
