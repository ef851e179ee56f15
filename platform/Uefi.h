// Base UEFI types, status codes and constants, with the values and layouts
// that UEFI defines. Only the compiler's freestanding headers are used.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Microsoft x64 calling convention for everything firmware calls through a
// pointer, in the host build as well as the freestanding one.
#define EFIAPI __attribute__((ms_abi))

typedef uint8_t UINT8;
typedef int8_t INT8;
typedef uint16_t UINT16;
typedef int16_t INT16;
typedef uint32_t UINT32;
typedef int32_t INT32;
typedef uint64_t UINT64;
typedef int64_t INT64;
// Pointer-sized and therefore 64 bits wide here; the status codes below rely on that for their
// high bit.
typedef uintptr_t UINTN;
typedef intptr_t INTN;
// One byte wide to match firmware structures. Unlike bool, it keeps whatever value is stored, so
// test for zero rather than comparing with TRUE.
typedef uint8_t BOOLEAN;
typedef char CHAR8;
// A u"" literal has this element type, also on hosts where wchar_t is 32 bits.
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
// Handles and events are opaque: they are passed back to firmware, not dereferenced.
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_LBA;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

static_assert(sizeof(UINTN) == 8, "x86-64 only");
static_assert(sizeof(CHAR16) == 2, "UCS-2 characters");

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID layout");

// Status codes: errors carry the high bit.
#define EFI_ERROR_BIT ((EFI_STATUS)1 << 63)
// Sets the high bit on a small code: EFI_NOT_FOUND becomes 0x800000000000000E.
#define EFIERR(a) (EFI_ERROR_BIT | (EFI_STATUS)(a))
// Read as a signed number, a status with the high bit set is negative. Success (0) and warnings
// (small positive values) therefore do not count as errors.
#define EFI_ERROR(s) (((INTN)(EFI_STATUS)(s)) < 0)

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_LOAD_ERROR EFIERR(1)
#define EFI_INVALID_PARAMETER EFIERR(2)
#define EFI_UNSUPPORTED EFIERR(3)
#define EFI_BAD_BUFFER_SIZE EFIERR(4)
#define EFI_BUFFER_TOO_SMALL EFIERR(5)
#define EFI_NOT_READY EFIERR(6)
#define EFI_DEVICE_ERROR EFIERR(7)
#define EFI_WRITE_PROTECTED EFIERR(8)
#define EFI_OUT_OF_RESOURCES EFIERR(9)
#define EFI_VOLUME_CORRUPTED EFIERR(10)
#define EFI_VOLUME_FULL EFIERR(11)
#define EFI_NO_MEDIA EFIERR(12)
#define EFI_MEDIA_CHANGED EFIERR(13)
#define EFI_NOT_FOUND EFIERR(14)
#define EFI_ACCESS_DENIED EFIERR(15)
#define EFI_NO_RESPONSE EFIERR(16)
#define EFI_NO_MAPPING EFIERR(17)
#define EFI_TIMEOUT EFIERR(18)
#define EFI_NOT_STARTED EFIERR(19)
#define EFI_ALREADY_STARTED EFIERR(20)
#define EFI_ABORTED EFIERR(21)
#define EFI_ICMP_ERROR EFIERR(22)
#define EFI_TFTP_ERROR EFIERR(23)
#define EFI_PROTOCOL_ERROR EFIERR(24)
#define EFI_INCOMPATIBLE_VERSION EFIERR(25)
#define EFI_SECURITY_VIOLATION EFIERR(26)
#define EFI_CRC_ERROR EFIERR(27)
#define EFI_END_OF_MEDIA EFIERR(28)
// The numbering jumps from 28 to 31, so a code cannot be worked out from its place in this list.
#define EFI_END_OF_FILE EFIERR(31)
#define EFI_INVALID_LANGUAGE EFIERR(32)
#define EFI_COMPROMISED_DATA EFIERR(33)

// Memory types (EFI_MEMORY_TYPE).
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType = 0,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  // Counts up to 4 from the explicit 0 above; AllocateBootPool passes this value to firmware, so
  // nothing may be inserted before it.
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,
  // The number of types listed before it, not a type to allocate.
  EfiMaxMemoryType
};

// This and the enums below fix a 32-bit base type so that their size in calls and structures does
// not depend on the compiler.
enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages, AllocateMaxAddress, AllocateAddress, MaxAllocateType };

enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE = 0 };

enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles = 0, ByRegisterNotify = 1, ByProtocol = 2 };

enum EFI_TIMER_DELAY : UINT32 { TimerCancel, TimerPeriodic, TimerRelative };

// A larger number is a higher priority: code running at one level holds back notifications at that
// level and below.
#define TPL_APPLICATION ((EFI_TPL)4)
#define TPL_CALLBACK ((EFI_TPL)8)
#define TPL_NOTIFY ((EFI_TPL)16)
#define TPL_HIGH_LEVEL ((EFI_TPL)31)

#define EVT_TIMER 0x80000000u
#define EVT_RUNTIME 0x40000000u
#define EVT_NOTIFY_WAIT 0x00000100u
#define EVT_NOTIFY_SIGNAL 0x00000200u
// Already contains the EVT_NOTIFY_SIGNAL bit (0x200), so it is passed as a complete type.
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201u
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202u

#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL 0x00000001u
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL 0x00000002u
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL 0x00000004u
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008u
#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x00000010u
#define EFI_OPEN_PROTOCOL_EXCLUSIVE 0x00000020u

// Starts every UEFI system-wide table; at 24 bytes it decides where the first service pointer
// lies.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER layout");

// Major version in the upper 16 bits, minor in the lower: 2.0 is 0x00020000.
#define EFI_2_00_SYSTEM_TABLE_REVISION ((2u << 16) | 0u)
#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ull
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ull

// Doubly linked list link, as UEFI drivers lay out their lists.
struct LIST_ENTRY {
  // Links point at other links, not at the structures around them; an empty list's head points at
  // itself.
  LIST_ENTRY *ForwardLink;
  LIST_ENTRY *BackLink;
};
