// Steps that the drive security operations share: a session opened with a
// password, and one Set answered. (Ending a session for a result decided
// elsewhere is comm's EndSessionWith.)
#pragma once

#include "platform/Uefi.h"
#include "records/Credential.h"
#include "records/DriveContext.h"
#include "records/Uids.h"

// Session on Sp as Authority with Password as HostChallenge.
[[nodiscard]] EFI_STATUS OpenPasswordSession(DriveContext *Context, TcgUid Sp, TcgUid Authority,
                                             const Credential &Password);
// The Enterprise form: StartSession without a credential, then Authenticate
// as Authority with Password.
[[nodiscard]] EFI_STATUS OpenAuthenticatedPasswordSession(DriveContext *Context, TcgUid Sp, TcgUid Authority,
                                                          const Credential &Password);
// One single-value Set inside the open session, sent and answered. An
// Enterprise drive knows the column by ColumnName.
[[nodiscard]] EFI_STATUS SetColumn(DriveContext *Context, TcgUid Object, UINT8 Column, const CHAR8 *ColumnName,
                                   const VOID *Value, UINT64 Length, UINT32 Kind);
// A password written as a PIN (its bytes reach the drive reversed, as every
// credential does).
[[nodiscard]] EFI_STATUS SetPinColumn(DriveContext *Context, TcgUid CPinObject, const Credential &Pin);
// A one-byte integer column.
[[nodiscard]] EFI_STATUS SetByteColumn(DriveContext *Context, TcgUid Object, UINT8 Column, const CHAR8 *ColumnName,
                                       UINT8 Value);

