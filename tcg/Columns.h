// Column numbers of the TCG tables the system reads and writes, by table,
// and the names an Enterprise drive knows them by.
#pragma once

#include "platform/Uefi.h"

// C_PIN.
constexpr UINT8 kPinColumn = 3;
constexpr const CHAR8 *kPinColumnName = "PIN";

// Authority.
constexpr UINT8 kAuthorityEnabledColumn = 5;
constexpr const CHAR8 *kAuthorityEnabledColumnName = "Enabled";

// ACE.
constexpr UINT8 kBooleanExprColumn = 3;

// SP.
constexpr UINT8 kLifeCycleStateColumn = 6;
constexpr const CHAR8 *kLifeCycleStateColumnName = "LifeCycleState";

// TPerInfo.
constexpr UINT8 kProgrammaticResetEnableColumn = 8;
constexpr const CHAR8 *kProgrammaticResetEnableColumnName = "ProgrammaticResetEnable";

// Locking (Locking_GlobalRange).
constexpr UINT8 kRangeLengthColumn = 4;
constexpr UINT8 kReadLockEnabledColumn = 5;
constexpr UINT8 kWriteLockEnabledColumn = 6;
constexpr UINT8 kReadLockedColumn = 7;
constexpr UINT8 kWriteLockedColumn = 8;
constexpr UINT8 kLockOnResetColumn = 9;
constexpr const CHAR8 *kRangeLengthColumnName = "RangeLength";
constexpr const CHAR8 *kReadLockEnabledColumnName = "ReadLockEnabled";
constexpr const CHAR8 *kWriteLockEnabledColumnName = "WriteLockEnabled";
constexpr const CHAR8 *kReadLockedColumnName = "ReadLocked";
constexpr const CHAR8 *kWriteLockedColumnName = "WriteLocked";
constexpr const CHAR8 *kLockOnResetColumnName = "LockOnReset";

// DataRemovalMechanism.
constexpr UINT8 kActiveDataRemovalMechanismColumn = 1;
constexpr const CHAR8 *kActiveDataRemovalMechanismColumnName = "ActiveDataRemovalMechanism";
