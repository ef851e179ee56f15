/*
 * Stands in for UEFI firmware on the host: it fills a system table and a boot services table with
 * functions that keep pool blocks, handles, protocols and events in ordinary containers. Each
 * table entry reaches the shared state through Cur(), counts the call, checks its arguments and
 * records misuse as an error line instead of stopping the test. Installing a protocol, signalling
 * an event or a timer tick marks notifies as pending, and Dispatch runs them once the task
 * priority level (TPL) allows. The constructor publishes the tables and the destructor withdraws
 * them, so one instance can be alive at a time.
 */
#include "sim/SimFirmware.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/DriverBinding.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"
#include "sim/SimPmTimer.h"

namespace sim {

namespace {

// Boot services are plain functions without a context argument, so the live instance has to be
// found through globals. Both are set at the end of the constructor and cleared together in the
// destructor.
SimFirmware *gCurrent = nullptr;
SimFirmware::Impl *gImpl = nullptr;

// Handles and events are opaque values that are never dereferenced by a
// correct caller and never reused, so a stale one is always recognised.
constexpr uintptr_t kHandleBase = 0x4E5700000000;
// A base of its own keeps events apart from handles, so one passed in place of the other is not
// found. The gap of 0x700000000 leaves room for 0x1C000000 handles before the two ranges would
// meet.
constexpr uintptr_t kEventBase = 0x4E5E00000000;
// The distance between neighbouring values also leaves room for registration keys, which sit 8
// past a multiple of it.
constexpr uintptr_t kTokenStride = 0x40;

// Major version in the upper 16 bits, minor in the lower: 0x00020046, the UEFI 2.7 revision.
constexpr uint32_t kDefaultRevision = (2u << 16) | 70u;
// Bounds the walk in PathNodes, so a path without an end node is given up after 64 KiB.
constexpr size_t kMaxDevicePathBytes = 0x10000;

// EFI_GUID has 4 + 2 + 2 + 8 bytes and no padding, so comparing raw bytes compares the fields.
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

std::string GuidText(const EFI_GUID *G) {
  if (G == nullptr) {
    return "(null GUID)";
  }
  // The text takes 36 characters and a terminator.
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G->Data1, G->Data2, G->Data3,
                G->Data4[0], G->Data4[1], G->Data4[2], G->Data4[3], G->Data4[4], G->Data4[5], G->Data4[6],
                G->Data4[7]);
  return Text;
}

std::string Hex(const void *P) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "%p", P);
  return Text;
}

// Callers cast enums and sizes to uint64_t to select this overload rather than the pointer one.
std::string Hex(uint64_t V) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", (unsigned long long)V);
  return Text;
}

// Refuses the reserved span from EfiMaxMemoryType to 0x6FFFFFFF and three types that a pool cannot
// be made of. Values from 0x70000000 up, which UEFI leaves to OEMs and OS loaders, pass.
bool ValidPoolType(EFI_MEMORY_TYPE Type) {
  // Compared as unsigned, so that types with the top bit set land above the reserved span whatever
  // the enum's underlying type is.
  uint32_t T = Type;
  if (T >= EfiMaxMemoryType && T <= 0x6FFFFFFF) {
    return false;
  }
  return T != EfiPersistentMemory && T != EfiUnacceptedMemoryType && T != EfiConventionalMemory;
}

// One successful OpenProtocol, tests excepted. The same agent and controller may appear several
// times; a single CloseProtocol removes all their entries.
struct OpenEntry {
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  uint32_t Attributes;
};

struct ProtocolEntry {
  std::unique_ptr<EFI_GUID> Guid;  // stable address for ProtocolsPerHandle
  // Belongs to whoever installed it and is not freed here. It may be null, which is why the device
  // path searches check it before walking.
  void *Interface;
  std::vector<OpenEntry> Opens;
};

// Order is the creation number that OrderedHandles sorts by. A record with no protocols is
// allowed: CreateHandle makes one, and rollback can leave one for a while.
struct HandleRecord {
  uint64_t Order;
  std::vector<ProtocolEntry> Protocols;
};

// Pending is a flag, not a count, so several signals before the notify can run lead to one run.
// Group has a meaning only while InGroup is set.
struct EventRecord {
  uint64_t Order;
  uint32_t Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY Notify;
  void *Context;
  bool InGroup;
  EFI_GUID Group;
  bool Pending;
  bool TimerArmed = false;  // EVT_TIMER: signalled on the next tick
  bool Periodic = false;
};

// An entry remains after its event is closed. Event values are not reused, so NoteInstalled can
// skip it by finding no such event.
struct ProtocolNotify {
  EFI_GUID Guid;
  EFI_EVENT Event;
};

}  // namespace

// Everything the services share. The tables live here too, so the pointers given out stay good
// exactly as long as the SimFirmware does.
struct SimFirmware::Impl {
  EFI_SYSTEM_TABLE SystemTable{};
  EFI_BOOT_SERVICES BootServices{};

  std::vector<std::string> Errors;
  std::map<std::string, uint64_t> Calls;

  // Ordered by address, for lookup by Free; LiveAllocations restores the order of allocation.
  std::map<void *, PoolAllocation> Live;
  std::set<void *> Freed;  // freed blocks not yet handed out again
  // Numbers successful allocations only, whereas Attempts counts every entry into Allocate. After
  // one success and one refused call they stand at 1 and 2.
  uint64_t Sequence = 0;
  uint64_t Attempts = 0;
  uint64_t FailAt = 0;  // absolute attempt number, 0 = disarmed
  std::function<void(const PoolAllocation &, const uint8_t *)> FreeObserver;

  // Map nodes do not move, so a HandleRecord pointer survives changes to other handles. A
  // ProtocolEntry pointer is weaker: installing or removing a protocol on the same handle can
  // invalidate it.
  std::map<EFI_HANDLE, HandleRecord> Handles;
  uint64_t NextHandle = 1;

  std::map<EFI_EVENT, EventRecord> Events;
  uint64_t NextEvent = 1;
  std::vector<ProtocolNotify> ProtocolNotifies;
  uint64_t NotifyKeys = 0;
  EFI_TPL Tpl = TPL_APPLICATION;

  void Log(const std::string &Line) { Errors.push_back(Line); }
  // Any service call also ends a run of timer reads.
  void Count(const char *Service) {
    Calls[Service]++;
    SimPmTimer::NoteActivity();
  }

  // Shared ending of the services that are not simulated: the call is counted and logged, so a
  // driver that comes to depend on one shows up in Errors() even if it ignores the status.
  EFI_STATUS Unsupported(const char *Service) {
    Count(Service);
    Log(std::string(Service) + ": not implemented");
    return EFI_UNSUPPORTED;
  }

  // ---- pool ----

  EFI_STATUS Allocate(const char *Service, EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
    // Counted before the checks, so a call refused for its arguments also uses up a number that
    // FailAllocationAttempt may have aimed at.
    Attempts++;
    if (Buffer == nullptr) {
      Log(std::string(Service) + ": null buffer pointer");
      return EFI_INVALID_PARAMETER;
    }
    if (!ValidPoolType(Type)) {
      Log(std::string(Service) + ": invalid pool type " + Hex((uint64_t)Type));
      return EFI_INVALID_PARAMETER;
    }
    // Fires once and disarms itself. No error is logged, because running out of memory is not a
    // mistake of the caller, and *Buffer is left untouched.
    if (FailAt != 0 && Attempts == FailAt) {
      FailAt = 0;
      return EFI_OUT_OF_RESOURCES;
    }
    // A request for 0 bytes still gets a block with an address of its own, which the caller has to
    // free like any other.
    void *Block = std::malloc(Size == 0 ? 1 : Size);
    if (Block == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Pool memory comes with no promise of being zero. A non-zero pattern brings out code that
    // reads a block before filling it.
    std::memset(Block, 0xAF, Size);
    // malloc may hand back an address freed earlier. Left in Freed, it would mean that a block is
    // both live and freed.
    Freed.erase(Block);
    Live[Block] = PoolAllocation{Block, Size, Type, ++Sequence};
    *Buffer = Block;
    return EFI_SUCCESS;
  }

  // Knows a block by its exact start address. Anything else is logged in one of three ways (null,
  // freed before, foreign) and refused without reaching std::free.
  EFI_STATUS Free(void *Buffer) {
    auto It = Live.find(Buffer);
    if (It == Live.end()) {
      if (Buffer == nullptr) {
        Log("FreePool: null buffer");
      } else if (Freed.count(Buffer) != 0) {
        Log("FreePool: double free of " + Hex(Buffer));
      } else {
        Log("FreePool: " + Hex(Buffer) + " was not allocated from the pool");
      }
      return EFI_INVALID_PARAMETER;
    }
    // Copied because the erase destroys the entry, while the observer still needs its size and
    // type.
    PoolAllocation A = It->second;
    Live.erase(It);
    // Runs after the entry has left Live but before the memory is released, so the observer can
    // still read the bytes, for instance to see whether a secret was wiped.
    if (FreeObserver) {
      FreeObserver(A, static_cast<const uint8_t *>(Buffer));
    }
    std::free(Buffer);
    Freed.insert(Buffer);
    return EFI_SUCCESS;
  }

  // ---- handles ----

  HandleRecord *FindHandle(EFI_HANDLE Handle) {
    auto It = Handles.find(Handle);
    return It == Handles.end() ? nullptr : &It->second;
  }

  // A linear search is enough, since InstallOne allows a GUID once per handle. Null means not
  // installed.
  static ProtocolEntry *FindProtocol(HandleRecord &H, const EFI_GUID &Guid) {
    for (ProtocolEntry &P : H.Protocols) {
      if (SameGuid(*P.Guid, Guid)) {
        return &P;
      }
    }
    return nullptr;
  }

  // Makes a handle without protocols. The first has Id 1 and the value 0x4E5700000040, so no
  // handle is null.
  EFI_HANDLE NewHandle() {
    uint64_t Id = NextHandle++;
    EFI_HANDLE Handle = reinterpret_cast<EFI_HANDLE>(kHandleBase + Id * kTokenStride);
    Handles[Handle] = HandleRecord{Id, {}};
    return Handle;
  }

  // Handles in creation order, the order in which the services search them.
  std::vector<EFI_HANDLE> OrderedHandles() {
    // The result is a separate list, so callers may install protocols or drop handles while
    // walking it.
    std::vector<std::pair<uint64_t, EFI_HANDLE>> Sorted;
    for (auto &[Handle, Record] : Handles) {
      Sorted.emplace_back(Record.Order, Handle);
    }
    std::sort(Sorted.begin(), Sorted.end());
    std::vector<EFI_HANDLE> Result;
    for (auto &S : Sorted) {
      Result.push_back(S.second);
    }
    return Result;
  }

  // Logs under Service when it is not null.
  EFI_STATUS InstallOne(const char *Service, EFI_HANDLE *Handle, const EFI_GUID *Guid, void *Interface) {
    // Returns the given status and logs only for a named service. Rollback and the test's own
    // set-up pass null, so that they do not add to the driver's errors.
    auto Refuse = [&](EFI_STATUS Status, const std::string &Why) {
      if (Service != nullptr) {
        Log(std::string(Service) + ": " + Why);
      }
      return Status;
    };
    if (Handle == nullptr || Guid == nullptr) {
      return Refuse(EFI_INVALID_PARAMETER, "null handle pointer or GUID");
    }
    if (*Handle != nullptr) {
      HandleRecord *H = FindHandle(*Handle);
      if (H == nullptr) {
        return Refuse(EFI_INVALID_PARAMETER, "unknown handle " + Hex(*Handle));
      }
      if (FindProtocol(*H, *Guid) != nullptr) {
        return Refuse(EFI_INVALID_PARAMETER, GuidText(Guid) + " is already installed on " + Hex(*Handle));
      }
      // Only marks the notifies; the caller runs Dispatch when its whole operation is finished.
      H->Protocols.push_back(ProtocolEntry{std::make_unique<EFI_GUID>(*Guid), Interface, {}});
      NoteInstalled(*Guid);
      return EFI_SUCCESS;
    }
    // Reached after the argument checks, so a refused call leaves no empty handle behind.
    EFI_HANDLE Created = NewHandle();
    Handles[Created].Protocols.push_back(ProtocolEntry{std::make_unique<EFI_GUID>(*Guid), Interface, {}});
    *Handle = Created;
    NoteInstalled(*Guid);
    return EFI_SUCCESS;
  }

  // Protocol notifications are signalled by the installation; they run once
  // the installing service returns to a lower TPL (Dispatch).
  void NoteInstalled(const EFI_GUID &Guid) {
    // The event is looked up first because MarkPending indexes the map and would create a record
    // for a closed event.
    for (const ProtocolNotify &N : ProtocolNotifies) {
      if (SameGuid(N.Guid, Guid) && Events.count(N.Event) != 0) {
        MarkPending(N.Event);
      }
    }
  }

  // An emptied handle is destroyed unless KeepEmpty (used while rolling back).
  EFI_STATUS UninstallOne(const char *Service, EFI_HANDLE Handle, const EFI_GUID *Guid, void *Interface,
                          bool KeepEmpty) {
    auto Refuse = [&](EFI_STATUS Status, const std::string &Why) {
      if (Service != nullptr) {
        Log(std::string(Service) + ": " + Why);
      }
      return Status;
    };
    if (Guid == nullptr) {
      return Refuse(EFI_INVALID_PARAMETER, "null GUID");
    }
    HandleRecord *H = FindHandle(Handle);
    if (H == nullptr) {
      return Refuse(EFI_INVALID_PARAMETER, "unknown handle " + Hex(Handle));
    }
    ProtocolEntry *P = FindProtocol(*H, *Guid);
    if (P == nullptr) {
      return Refuse(EFI_NOT_FOUND, GuidText(Guid) + " is not installed on " + Hex(Handle));
    }
    // The interface must be the very pointer that was installed; a matching GUID alone is not
    // enough.
    if (P->Interface != Interface) {
      return Refuse(EFI_NOT_FOUND, GuidText(Guid) + " on " + Hex(Handle) + " has interface " + Hex(P->Interface) +
                                       ", not " + Hex(Interface));
    }
    // Real firmware would first stop the driver that holds it; here the
    // holder must have let go (DisconnectController does that).
    for (const OpenEntry &Open : P->Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
        return Refuse(EFI_ACCESS_DENIED, GuidText(Guid) + " on " + Hex(Handle) + " is still open by driver " +
                                             Hex(Open.Agent));
      }
    }
    // Turns the pointer back into an index for erase. P is invalid from here on.
    H->Protocols.erase(H->Protocols.begin() + (P - H->Protocols.data()));
    if (H->Protocols.empty() && !KeepEmpty) {
      Handles.erase(Handle);
    }
    return EFI_SUCCESS;
  }

  // Walks a device path node by node up to its first end node. Returns false
  // for a node shorter than its header or a path that never ends.
  static bool PathNodes(const EFI_DEVICE_PATH_PROTOCOL *Path, std::vector<const uint8_t *> &Nodes, size_t &Bytes) {
    // Bytes ends up as the length without the end node, and Nodes points into the caller's path.
    // Nodes of 12 and 6 bytes followed by an end node give two entries and Bytes = 18; a path that
    // is just an end node gives none and 0.
    Nodes.clear();
    Bytes = 0;
    const uint8_t *P = reinterpret_cast<const uint8_t *>(Path);
    while (Bytes < kMaxDevicePathBytes) {
      const EFI_DEVICE_PATH_PROTOCOL *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(P + Bytes);
      if (Node->Type == END_DEVICE_PATH_TYPE) {
        return true;
      }
      uint16_t Length = DevicePathNodeLength(Node);
      // A length below the header size cannot be a real node, and a length of 0 would keep the
      // walk on the same spot.
      if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
        return false;
      }
      Nodes.push_back(P + Bytes);
      Bytes += Length;
    }
    return false;
  }

  // ---- events ----

  EFI_STATUS NewEvent(const char *Service, uint32_t Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                      const void *Context, const EFI_GUID *Group, EFI_EVENT *Event) {
    if (Event == nullptr) {
      Log(std::string(Service) + ": null event pointer");
      return EFI_INVALID_PARAMETER;
    }
    // The two notify flags exclude each other. An event with neither is accepted without a
    // function or a valid notify TPL.
    bool Signal = (Type & EVT_NOTIFY_SIGNAL) != 0;
    bool Wait = (Type & EVT_NOTIFY_WAIT) != 0;
    if (Signal && Wait) {
      Log(std::string(Service) + ": both EVT_NOTIFY_SIGNAL and EVT_NOTIFY_WAIT");
      return EFI_INVALID_PARAMETER;
    }
    if (Signal || Wait) {
      if (Notify == nullptr) {
        Log(std::string(Service) + ": notify type without a notify function");
        return EFI_INVALID_PARAMETER;
      }
      // A notify must be able to interrupt application code, so its level has to lie above
      // TPL_APPLICATION.
      if (NotifyTpl <= TPL_APPLICATION || NotifyTpl > TPL_HIGH_LEVEL) {
        Log(std::string(Service) + ": invalid notify TPL " + Hex((uint64_t)NotifyTpl));
        return EFI_INVALID_PARAMETER;
      }
    }
    // Compared as whole values rather than flags, because these constants are complete types that
    // already say what signals the event.
    if (Group != nullptr && (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE)) {
      Log(std::string(Service) + ": an event group with an exit-boot-services or address-change type");
      return EFI_INVALID_PARAMETER;
    }
    uint64_t Id = NextEvent++;
    EFI_EVENT Created = reinterpret_cast<EFI_EVENT>(kEventBase + Id * kTokenStride);
    // The record starts out neither pending nor armed. Its number doubles as the creation order
    // that Dispatch uses to break ties.
    EventRecord R{Id, Type, NotifyTpl, Notify, const_cast<void *>(Context), Group != nullptr, {}, false};
    if (Group != nullptr) {
      R.Group = *Group;
    }
    Events[Created] = R;
    *Event = Created;
    return EFI_SUCCESS;
  }

  // Events without EVT_NOTIFY_SIGNAL are left as they are, since there is no notify for Dispatch
  // to run. The event must exist, or the lookup would add an empty record.
  void MarkPending(EFI_EVENT Event) {
    EventRecord &R = Events[Event];
    if ((R.Type & EVT_NOTIFY_SIGNAL) != 0) {
      R.Pending = true;
    }
  }

  // Runs pending notifies whose TPL is above the current one, highest first,
  // each at its own TPL. A notify may close or signal events.
  void Dispatch() {
    // Searches the whole table again after each notify, because that notify may have signalled,
    // created or closed events.
    for (;;) {
      EFI_EVENT Next = nullptr;
      const EventRecord *Best = nullptr;
      for (auto &[Event, R] : Events) {
        // The level must be strictly higher: an event at TPL_CALLBACK stays pending while the code
        // runs at TPL_CALLBACK or above, until RestoreTPL lowers the level and dispatches again.
        if (!R.Pending || R.NotifyTpl <= Tpl) {
          continue;
        }
        // Within one level the event created first goes first, whatever order they were signalled
        // in.
        if (Best == nullptr || R.NotifyTpl > Best->NotifyTpl ||
            (R.NotifyTpl == Best->NotifyTpl && R.Order < Best->Order)) {
          Best = &R;
          Next = Event;
        }
      }
      if (Best == nullptr) {
        return;
      }
      EventRecord &R = Events[Next];
      // Cleared before the call, so a notify that signals its own event gets another run instead
      // of losing the signal.
      R.Pending = false;
      EFI_TPL Saved = Tpl;
      Tpl = R.NotifyTpl;
      // The record is not used after this call, since the notify may close its own event. The
      // saved level is restored from a local variable.
      R.Notify(Next, R.Context);
      Tpl = Saved;
    }
  }
};

namespace {

using Impl = SimFirmware::Impl;

// Without an instance there is no error list to write to and no state to answer from, so the
// process stops here with a message.
Impl &Cur() {
  if (gImpl == nullptr) {
    std::fprintf(stderr, "simulated firmware: a boot service was called with no SimFirmware alive\n");
    std::abort();
  }
  return *gImpl;
}

// ---- trampolines: the EFIAPI entries of the table ----

EFI_TPL EFIAPI RaiseTplEntry(EFI_TPL NewTpl) {
  // An invalid raise is logged but still carried out, so the caller's matching restore keeps
  // working. Nothing is dispatched, because raising the level makes no further notify eligible.
  Impl &F = Cur();
  F.Count("RaiseTPL");
  EFI_TPL Old = F.Tpl;
  if (NewTpl < Old || NewTpl > TPL_HIGH_LEVEL) {
    F.Log("RaiseTPL: " + Hex((uint64_t)NewTpl) + " from " + Hex((uint64_t)Old));
  }
  F.Tpl = NewTpl;
  return Old;
}

VOID EFIAPI RestoreTplEntry(EFI_TPL OldTpl) {
  Impl &F = Cur();
  F.Count("RestoreTPL");
  if (OldTpl > F.Tpl) {
    F.Log("RestoreTPL: " + Hex((uint64_t)OldTpl) + " is above the current " + Hex((uint64_t)F.Tpl));
  }
  // The level is lowered before dispatching, as this is the moment at which notifies held back by
  // the higher level become due.
  F.Tpl = OldTpl;
  F.Dispatch();
}

// This and the other one-line entries that call Unsupported fill slots with no simulation behind
// them, so calling one gives a logged error rather than a jump through a null pointer.
EFI_STATUS EFIAPI AllocatePagesEntry(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS *) {
  return Cur().Unsupported("AllocatePages");
}
EFI_STATUS EFIAPI FreePagesEntry(EFI_PHYSICAL_ADDRESS, UINTN) { return Cur().Unsupported("FreePages"); }
EFI_STATUS EFIAPI GetMemoryMapEntry(UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *, UINT32 *) {
  return Cur().Unsupported("GetMemoryMap");
}

EFI_STATUS EFIAPI AllocatePoolEntry(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  Impl &F = Cur();
  F.Count("AllocatePool");
  return F.Allocate("AllocatePool", PoolType, Size, Buffer);
}

EFI_STATUS EFIAPI FreePoolEntry(VOID *Buffer) {
  Impl &F = Cur();
  F.Count("FreePool");
  return F.Free(Buffer);
}

EFI_STATUS EFIAPI CreateEventEntry(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                   VOID *NotifyContext, EFI_EVENT *Event) {
  Impl &F = Cur();
  F.Count("CreateEvent");
  return F.NewEvent("CreateEvent", Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

// A timer's time is not simulated: an armed timer fires at the next
// SimFirmware::TimerTick.
EFI_STATUS EFIAPI SetTimerEntry(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  Impl &F = Cur();
  F.Count("SetTimer");
  auto It = F.Events.find(Event);
  // TimerRelative is the last of the three delay types, so anything above it is invalid.
  if (It == F.Events.end() || (It->second.Type & EVT_TIMER) == 0 || Type > TimerRelative) {
    F.Log("SetTimer: unknown or non-timer event " + Hex(Event) + " or delay type " + Hex((uint64_t)Type));
    return EFI_INVALID_PARAMETER;
  }
  // Cancelling clears both flags. Setting an armed timer again replaces its mode.
  It->second.TimerArmed = Type != TimerCancel;
  It->second.Periodic = Type == TimerPeriodic;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI WaitForEventEntry(UINTN, EFI_EVENT *, UINTN *) { return Cur().Unsupported("WaitForEvent"); }

EFI_STATUS EFIAPI SignalEventEntry(EFI_EVENT Event) {
  Impl &F = Cur();
  F.Count("SignalEvent");
  auto It = F.Events.find(Event);
  if (It == F.Events.end()) {
    F.Log("SignalEvent: unknown event " + Hex(Event));
    return EFI_INVALID_PARAMETER;
  }
  // Signalling one member signals the whole group. All are marked before Dispatch runs, so they
  // run by level and creation order, not by which was signalled.
  if (It->second.InGroup) {
    EFI_GUID Group = It->second.Group;
    for (auto &[Member, R] : F.Events) {
      if (R.InGroup && SameGuid(R.Group, Group)) {
        F.MarkPending(Member);
      }
    }
  } else {
    F.MarkPending(Event);
  }
  F.Dispatch();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CloseEventEntry(EFI_EVENT Event) {
  Impl &F = Cur();
  F.Count("CloseEvent");
  // A pending notify goes with the record and does not run any more.
  if (F.Events.erase(Event) == 0) {
    F.Log("CloseEvent: unknown event " + Hex(Event));
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckEventEntry(EFI_EVENT) { return Cur().Unsupported("CheckEvent"); }

EFI_STATUS EFIAPI InstallProtocolInterfaceEntry(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  Impl &F = Cur();
  F.Count("InstallProtocolInterface");
  if (InterfaceType != EFI_NATIVE_INTERFACE) {
    F.Log("InstallProtocolInterface: interface type " + Hex((uint64_t)InterfaceType));
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = F.InstallOne("InstallProtocolInterface", Handle, Protocol, Interface);
  // Dispatched after the installation, so a notify that looks for the new protocol finds it.
  F.Dispatch();
  return Status;
}

EFI_STATUS EFIAPI ReinstallProtocolInterfaceEntry(EFI_HANDLE, const EFI_GUID *, VOID *, VOID *) {
  return Cur().Unsupported("ReinstallProtocolInterface");
}

EFI_STATUS EFIAPI UninstallProtocolInterfaceEntry(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  Impl &F = Cur();
  F.Count("UninstallProtocolInterface");
  // The last argument lets the handle disappear with its last protocol, after which its value
  // counts as unknown.
  return F.UninstallOne("UninstallProtocolInterface", Handle, Protocol, Interface, false);
}

EFI_STATUS HandleProtocolCommon(Impl &F, const char *Service, EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                VOID **Interface) {
  // Shared body for handing out an interface without recording an open. A protocol that is not
  // there is a normal answer and is not logged; null pointers and unknown handles are.
  if (Interface == nullptr || Protocol == nullptr) {
    F.Log(std::string(Service) + ": null interface pointer or GUID");
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  HandleRecord *H = F.FindHandle(Handle);
  if (H == nullptr) {
    F.Log(std::string(Service) + ": unknown handle " + Hex(Handle));
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *P = Impl::FindProtocol(*H, *Protocol);
  if (P == nullptr) {
    return EFI_UNSUPPORTED;
  }
  *Interface = P->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleProtocolEntry(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  Impl &F = Cur();
  F.Count("HandleProtocol");
  return HandleProtocolCommon(F, "HandleProtocol", Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI RegisterProtocolNotifyEntry(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  Impl &F = Cur();
  F.Count("RegisterProtocolNotify");
  if (Protocol == nullptr || Registration == nullptr || F.Events.count(Event) == 0) {
    F.Log("RegisterProtocolNotify: null GUID or registration pointer, or unknown event " + Hex(Event));
    return EFI_INVALID_PARAMETER;
  }
  // The GUID is copied, so the caller's variable need not outlive the call. Protocols installed
  // earlier do not signal the event, because notifies are marked only at installation.
  F.ProtocolNotifies.push_back(ProtocolNotify{*Protocol, Event});
  *Registration = reinterpret_cast<VOID *>(kEventBase + 0x8 + (++F.NotifyKeys) * kTokenStride);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI LocateHandleEntry(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, VOID *, UINTN *, EFI_HANDLE *) {
  return Cur().Unsupported("LocateHandle");
}

EFI_STATUS EFIAPI LocateDevicePathEntry(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                        EFI_HANDLE *Device) {
  Impl &F = Cur();
  F.Count("LocateDevicePath");
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) {
    F.Log("LocateDevicePath: null GUID, path or handle pointer");
    return EFI_INVALID_PARAMETER;
  }
  // Looks for the handle whose device path is the longest leading part of the caller's path, among
  // handles that also carry the wanted protocol.
  std::vector<const uint8_t *> Source;
  size_t SourceBytes = 0;
  if (!Impl::PathNodes(*DevicePath, Source, SourceBytes)) {
    F.Log("LocateDevicePath: malformed device path " + Hex(*DevicePath));
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Best = nullptr;
  size_t BestBytes = 0;
  bool Found = false;
  for (EFI_HANDLE Handle : F.OrderedHandles()) {
    HandleRecord &H = F.Handles[Handle];
    ProtocolEntry *Path = Impl::FindProtocol(H, gEfiDevicePathProtocolGuid);
    // Both protocols have to be on the same handle; a null device path cannot be walked and is
    // passed over.
    if (Path == nullptr || Impl::FindProtocol(H, *Protocol) == nullptr || Path->Interface == nullptr) {
      continue;
    }
    std::vector<const uint8_t *> Nodes;
    size_t Bytes = 0;
    if (!Impl::PathNodes(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path->Interface), Nodes, Bytes)) {
      F.Log("LocateDevicePath: handle " + Hex(Handle) + " carries a malformed device path");
      continue;
    }
    // A path with more nodes cannot be a leading part, and skipping it keeps Source[I] within
    // range below.
    if (Nodes.size() > Source.size()) {
      continue;
    }
    bool Prefix = true;
    for (size_t I = 0; I < Nodes.size() && Prefix; I++) {
      uint16_t Length = DevicePathNodeLength(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Nodes[I]));
      // Lengths are compared first, so memcmp stays within both nodes.
      Prefix = Length == DevicePathNodeLength(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Source[I])) &&
               std::memcmp(Nodes[I], Source[I], Length) == 0;
    }
    // Found is needed beside the length because an empty device path matches with 0 bytes. On
    // equal length the older handle stays, since handles are visited in creation order.
    if (Prefix && (!Found || Bytes > BestBytes)) {
      Found = true;
      Best = Handle;
      BestBytes = Bytes;
    }
  }
  // The outputs are written only for a match. The caller's path then moves past the matched part:
  // with BestBytes = 18 it points at byte 18, the first node left over, or the end node when
  // everything matched.
  if (!Found) {
    return EFI_NOT_FOUND;
  }
  *Device = Best;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<uint8_t *>(*DevicePath) + BestBytes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallConfigurationTableEntry(const EFI_GUID *, VOID *) {
  return Cur().Unsupported("InstallConfigurationTable");
}
EFI_STATUS EFIAPI LoadImageEntry(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, VOID *, UINTN, EFI_HANDLE *) {
  return Cur().Unsupported("LoadImage");
}
EFI_STATUS EFIAPI StartImageEntry(EFI_HANDLE, UINTN *, CHAR16 **) { return Cur().Unsupported("StartImage"); }
EFI_STATUS EFIAPI ExitEntry(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *) { return Cur().Unsupported("Exit"); }
EFI_STATUS EFIAPI UnloadImageEntry(EFI_HANDLE) { return Cur().Unsupported("UnloadImage"); }
EFI_STATUS EFIAPI ExitBootServicesEntry(EFI_HANDLE, UINTN) { return Cur().Unsupported("ExitBootServices"); }
EFI_STATUS EFIAPI GetNextMonotonicCountEntry(UINT64 *) { return Cur().Unsupported("GetNextMonotonicCount"); }
EFI_STATUS EFIAPI StallEntry(UINTN) { return Cur().Unsupported("Stall"); }
EFI_STATUS EFIAPI SetWatchdogTimerEntry(UINTN, UINT64, UINTN, CHAR16 *) {
  return Cur().Unsupported("SetWatchdogTimer");
}
// Offers the controller to every Driver Binding, in handle order: Start for
// each whose Supported succeeds. Driver images and the remaining path are
// not narrowed, and there is no recursion into children.
EFI_STATUS EFIAPI ConnectControllerEntry(EFI_HANDLE Controller, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *Remaining,
                                         BOOLEAN) {
  Impl &F = Cur();
  F.Count("ConnectController");
  if (F.FindHandle(Controller) == nullptr) {
    F.Log("ConnectController: unknown handle " + Hex(Controller));
    return EFI_INVALID_PARAMETER;
  }
  // Collected before any driver is called, since Start may install protocols and create handles.
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Bindings;
  for (EFI_HANDLE Handle : F.OrderedHandles()) {
    if (ProtocolEntry *P = Impl::FindProtocol(F.Handles[Handle], kEfiDriverBindingProtocolGuid)) {
      Bindings.push_back(static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(P->Interface));
    }
  }
  bool Started = false;
  for (EFI_DRIVER_BINDING_PROTOCOL *Binding : Bindings) {
    // An earlier driver may have removed the controller's last protocol, and with it the handle.
    if (F.FindHandle(Controller) == nullptr) {
      break;
    }
    // Start is tried only where Supported succeeds, and a failed Start does not keep later drivers
    // from their turn. One success is enough for EFI_SUCCESS.
    if (!EFI_ERROR(Binding->Supported(Binding, Controller, Remaining)) &&
        !EFI_ERROR(Binding->Start(Binding, Controller, Remaining))) {
      Started = true;
    }
  }
  return Started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Stops every driver (or the one given) that holds a protocol of the
// controller by driver; the first failed Stop is returned.
EFI_STATUS EFIAPI DisconnectControllerEntry(EFI_HANDLE Controller, EFI_HANDLE DriverImage, EFI_HANDLE) {
  Impl &F = Cur();
  F.Count("DisconnectController");
  HandleRecord *H = F.FindHandle(Controller);
  if (H == nullptr) {
    F.Log("DisconnectController: unknown handle " + Hex(Controller));
    return EFI_INVALID_PARAMETER;
  }
  // Gathered in advance, without repeats, because Stop normally closes protocols and so changes
  // the lists being read. With no holders the call succeeds at once.
  std::vector<EFI_HANDLE> Agents;
  for (ProtocolEntry &P : H->Protocols) {
    for (const OpenEntry &Open : P.Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
          (DriverImage == nullptr || Open.Agent == DriverImage) &&
          std::find(Agents.begin(), Agents.end(), Open.Agent) == Agents.end()) {
        Agents.push_back(Open.Agent);
      }
    }
  }
  for (EFI_HANDLE Agent : Agents) {
    // Looked up for each agent in turn, since an earlier Stop may have removed the handle or its
    // binding.
    HandleRecord *A = F.FindHandle(Agent);
    ProtocolEntry *P = A != nullptr ? Impl::FindProtocol(*A, kEfiDriverBindingProtocolGuid) : nullptr;
    if (P == nullptr) {
      F.Log("DisconnectController: agent " + Hex(Agent) + " has no driver binding");
      return EFI_INVALID_PARAMETER;
    }
    auto *Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(P->Interface);
    // Zero children asks the driver to let go of the controller itself.
    EFI_STATUS Status = Binding->Stop(Binding, Controller, 0, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenProtocolEntry(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                    EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  Impl &F = Cur();
  F.Count("OpenProtocol");
  if (Protocol == nullptr) {
    F.Log("OpenProtocol: null GUID");
    return EFI_INVALID_PARAMETER;
  }
  // A test gives out no interface, so its pointer may be null and is not touched; it also leaves
  // no open entry.
  bool Test = Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (!Test) {
    if (Interface == nullptr) {
      F.Log("OpenProtocol: null interface pointer");
      return EFI_INVALID_PARAMETER;
    }
    *Interface = nullptr;
  }
  if (F.FindHandle(Handle) == nullptr) {
    F.Log("OpenProtocol: unknown handle " + Hex(Handle));
    return EFI_INVALID_PARAMETER;
  }
  // Matched as whole values, so a combination of flags that is not listed is invalid even if each
  // flag is known.
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
      break;
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      F.Log("OpenProtocol: attributes " + Hex((uint64_t)Attributes) + " not implemented");
      return EFI_UNSUPPORTED;
    default:
      F.Log("OpenProtocol: invalid attributes " + Hex((uint64_t)Attributes));
      return EFI_INVALID_PARAMETER;
  }
  HandleRecord &H = F.Handles[Handle];
  ProtocolEntry *P = Impl::FindProtocol(H, *Protocol);
  // Drivers probe for protocols this way, so a missing one is not logged.
  if (P == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (Test) {
    return EFI_SUCCESS;
  }
  if (Attributes == EFI_OPEN_PROTOCOL_BY_DRIVER) {
    // One driver at a time: the holder is told it already has it, any other
    // driver is refused.
    if (F.FindHandle(AgentHandle) == nullptr || F.FindHandle(ControllerHandle) == nullptr) {
      F.Log("OpenProtocol: BY_DRIVER with an unknown agent or controller handle");
      return EFI_INVALID_PARAMETER;
    }
    // A BY_DRIVER holder blocks other agents with EFI_ACCESS_DENIED. The holder itself gets the
    // interface and EFI_ALREADY_STARTED, without a second entry. Other kinds of open neither block
    // nor are blocked.
    for (const OpenEntry &Open : P->Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
        if (Open.Agent != AgentHandle) {
          return EFI_ACCESS_DENIED;
        }
        *Interface = P->Interface;
        return EFI_ALREADY_STARTED;
      }
    }
  }
  *Interface = P->Interface;
  // Each such open is recorded, but only one made BY_DRIVER keeps the protocol from being
  // uninstalled.
  P->Opens.push_back(OpenEntry{AgentHandle, ControllerHandle, Attributes});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CloseProtocolEntry(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                     EFI_HANDLE ControllerHandle) {
  Impl &F = Cur();
  F.Count("CloseProtocol");
  if (Protocol == nullptr || F.FindHandle(Handle) == nullptr || F.FindHandle(AgentHandle) == nullptr ||
      (ControllerHandle != nullptr && F.FindHandle(ControllerHandle) == nullptr)) {
    F.Log("CloseProtocol: null GUID or unknown handle, agent or controller");
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *P = Impl::FindProtocol(F.Handles[Handle], *Protocol);
  if (P == nullptr) {
    F.Log("CloseProtocol: " + GuidText(Protocol) + " is not installed on " + Hex(Handle));
    return EFI_NOT_FOUND;
  }
  // Comparing the size before and after shows whether any entry matched both agent and controller.
  // If none did, the close has no open to go with and is reported.
  size_t Before = P->Opens.size();
  P->Opens.erase(std::remove_if(P->Opens.begin(), P->Opens.end(),
                                [&](const OpenEntry &E) {
                                  return E.Agent == AgentHandle && E.Controller == ControllerHandle;
                                }),
                 P->Opens.end());
  if (P->Opens.size() == Before) {
    F.Log("CloseProtocol: " + GuidText(Protocol) + " on " + Hex(Handle) + " is not open by that agent");
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenProtocolInformationEntry(EFI_HANDLE, const EFI_GUID *, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **,
                                               UINTN *) {
  return Cur().Unsupported("OpenProtocolInformation");
}

EFI_STATUS EFIAPI ProtocolsPerHandleEntry(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                          UINTN *ProtocolBufferCount) {
  Impl &F = Cur();
  F.Count("ProtocolsPerHandle");
  if (ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) {
    F.Log("ProtocolsPerHandle: null out pointer");
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *H = F.FindHandle(Handle);
  if (H == nullptr) {
    F.Log("ProtocolsPerHandle: unknown handle " + Hex(Handle));
    return EFI_INVALID_PARAMETER;
  }
  // The list comes from the simulated pool, so the caller must free it with FreePool, it shows up
  // in LiveAllocations, and an armed allocation failure can hit it. A handle without protocols
  // still yields a block to free.
  size_t N = H->Protocols.size();
  VOID *Block = nullptr;
  EFI_STATUS Status = F.Allocate("ProtocolsPerHandle", EfiBootServicesData, N * sizeof(EFI_GUID *), &Block);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_GUID **List = static_cast<EFI_GUID **>(Block);
  for (size_t I = 0; I < N; I++) {
    // Points at the GUID held by the entry, so it is good only while that protocol remains
    // installed.
    List[I] = H->Protocols[I].Guid.get();
  }
  *ProtocolBuffer = List;
  *ProtocolBufferCount = N;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBufferEntry(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                          VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  Impl &F = Cur();
  F.Count("LocateHandleBuffer");
  if (NoHandles == nullptr || Buffer == nullptr) {
    F.Log("LocateHandleBuffer: null out pointer");
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  if (SearchType == ByRegisterNotify) {
    F.Log("LocateHandleBuffer: ByRegisterNotify not implemented");
    return EFI_UNSUPPORTED;
  }
  if (SearchType != AllHandles && SearchType != ByProtocol) {
    F.Log("LocateHandleBuffer: invalid search type " + Hex((uint64_t)SearchType));
    return EFI_INVALID_PARAMETER;
  }
  if (SearchType == ByProtocol && Protocol == nullptr) {
    F.Log("LocateHandleBuffer: ByProtocol with a null GUID");
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Found;
  for (EFI_HANDLE Handle : F.OrderedHandles()) {
    // The order of the test matters: for AllHandles the GUID may be null and must not be
    // dereferenced.
    if (SearchType == AllHandles || Impl::FindProtocol(F.Handles[Handle], *Protocol) != nullptr) {
      Found.push_back(Handle);
    }
  }
  // Returns before allocating, so with this status there is nothing to free and the outputs stay
  // at 0 and null.
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  VOID *Block = nullptr;
  // Taken from the simulated pool; the caller owns the list and frees it with FreePool.
  EFI_STATUS Status = F.Allocate("LocateHandleBuffer", EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), &Block);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::memcpy(Block, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *Buffer = static_cast<EFI_HANDLE *>(Block);
  *NoHandles = Found.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocolEntry(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  Impl &F = Cur();
  F.Count("LocateProtocol");
  if (Protocol == nullptr || Interface == nullptr) {
    F.Log("LocateProtocol: null GUID or interface pointer");
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  if (Registration != nullptr) {
    F.Log("LocateProtocol: registrations are not implemented");
    return EFI_UNSUPPORTED;
  }
  // With several instances the one on the oldest handle is returned.
  for (EFI_HANDLE Handle : F.OrderedHandles()) {
    if (ProtocolEntry *P = Impl::FindProtocol(F.Handles[Handle], *Protocol)) {
      *Interface = P->Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

struct Pair {
  const EFI_GUID *Guid;
  void *Interface;
};

// The GUID and interface pairs of a multiple-interface call, up to its null GUID.
std::vector<Pair> ReadPairs(__builtin_ms_va_list &Args) {
  // EFIAPI functions use the Microsoft calling convention, hence the ms variants of the argument
  // list. The null is looked for only where a GUID is due, so an interface may itself be null.
  std::vector<Pair> Pairs;
  for (;;) {
    const EFI_GUID *Guid = __builtin_va_arg(Args, const EFI_GUID *);
    if (Guid == nullptr) {
      return Pairs;
    }
    void *Interface = __builtin_va_arg(Args, void *);
    Pairs.push_back(Pair{Guid, Interface});
  }
}

// The multiple-interface services are all or nothing: Apply runs for each
// pair in order, and when one fails Undo takes back those already applied,
// last first.
template <typename ApplyFn, typename UndoFn>
EFI_STATUS AllOrNothing(const std::vector<Pair> &Pairs, ApplyFn Apply, UndoFn Undo) {
  // If the third of three pairs fails, Done is 2: the loop undoes pair 1, then pair 0, and stops.
  // The failed pair is not undone, as it changed nothing. A later pair is not tried.
  for (size_t Done = 0; Done < Pairs.size(); Done++) {
    EFI_STATUS Status = Apply(Pairs[Done]);
    if (EFI_ERROR(Status)) {
      while (Done-- > 0) {
        Undo(Pairs[Done]);
      }
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesEntry(EFI_HANDLE *Handle, ...) {
  Impl &F = Cur();
  F.Count("InstallMultipleProtocolInterfaces");
  const char *Service = "InstallMultipleProtocolInterfaces";
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  // All arguments are read before anything changes, so the checks below can look at every pair
  // first.
  std::vector<Pair> Pairs = ReadPairs(Args);
  __builtin_ms_va_end(Args);
  if (Handle == nullptr) {
    F.Log(std::string(Service) + ": null handle pointer");
    return EFI_INVALID_PARAMETER;
  }
  // A device path already installed on another handle is refused.
  for (const Pair &P : Pairs) {
    if (!SameGuid(*P.Guid, gEfiDevicePathProtocolGuid) || P.Interface == nullptr) {
      continue;
    }
    std::vector<const uint8_t *> Nodes;
    size_t Bytes = 0;
    if (!Impl::PathNodes(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(P.Interface), Nodes, Bytes)) {
      F.Log(std::string(Service) + ": malformed device path " + Hex(P.Interface));
      return EFI_INVALID_PARAMETER;
    }
    for (auto &[Other, Record] : F.Handles) {
      ProtocolEntry *Existing = Impl::FindProtocol(Record, gEfiDevicePathProtocolGuid);
      if (Existing == nullptr || Existing->Interface == nullptr) {
        continue;
      }
      std::vector<const uint8_t *> OtherNodes;
      size_t OtherBytes = 0;
      // Both lengths leave out the end node, so equal length and bytes mean the same path. A
      // malformed path on another handle simply does not match.
      if (Impl::PathNodes(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Existing->Interface), OtherNodes,
                          OtherBytes) &&
          OtherBytes == Bytes && std::memcmp(Existing->Interface, P.Interface, Bytes) == 0) {
        F.Log(std::string(Service) + ": the device path is already on handle " + Hex(Other));
        return EFI_ALREADY_STARTED;
      }
    }
  }
  // Target takes the new handle from the first installation, and the caller's variable is written
  // only after full success. Original records whether the handle existed: rollback keeps an
  // existing handle even if empty but destroys a new one with its last protocol.
  EFI_HANDLE Original = *Handle;
  EFI_HANDLE Target = Original;
  EFI_STATUS Status = AllOrNothing(
      Pairs, [&](const Pair &P) { return F.InstallOne(Service, &Target, P.Guid, P.Interface); },
      [&](const Pair &P) { (void)F.UninstallOne(nullptr, Target, P.Guid, P.Interface, Original != nullptr); });
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Handle = Target;
  // Runs once after all pairs are in and *Handle is set, so a notify sees the complete set.
  F.Dispatch();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesEntry(EFI_HANDLE Handle, ...) {
  Impl &F = Cur();
  F.Count("UninstallMultipleProtocolInterfaces");
  const char *Service = "UninstallMultipleProtocolInterfaces";
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  std::vector<Pair> Pairs = ReadPairs(Args);
  __builtin_ms_va_end(Args);
  // Emptied handles are kept during the loop, because undoing a partial removal has to put
  // protocols back on the same handle.
  EFI_STATUS Status = AllOrNothing(
      Pairs, [&](const Pair &P) { return F.UninstallOne(Service, Handle, P.Guid, P.Interface, true); },
      [&](const Pair &P) {
        // InstallOne takes a pointer to a handle variable; a non-null value makes it add to that
        // handle instead of creating one.
        EFI_HANDLE Target = Handle;
        (void)F.InstallOne(nullptr, &Target, P.Guid, P.Interface);
      });
  if (EFI_ERROR(Status)) {
    // Any failure of this service reports that not all were removed.
    return EFI_INVALID_PARAMETER;
  }
  // Now that no undo can follow, a handle left without protocols is removed, as the single
  // uninstall does.
  HandleRecord *H = F.FindHandle(Handle);
  if (H != nullptr && H->Protocols.empty()) {
    F.Handles.erase(Handle);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CalculateCrc32Entry(VOID *, UINTN, UINT32 *) { return Cur().Unsupported("CalculateCrc32"); }

VOID EFIAPI CopyMemEntry(VOID *Destination, const VOID *Source, UINTN Length) {
  Impl &F = Cur();
  F.Count("CopyMem");
  // Checked before the pointers, so null buffers are accepted for a length of 0.
  if (Length == 0) {
    return;
  }
  if (Destination == nullptr || Source == nullptr) {
    F.Log("CopyMem: null buffer for " + Hex((uint64_t)Length) + " bytes");
    return;
  }
  // UEFI allows the two buffers to overlap, which memcpy would not.
  std::memmove(Destination, Source, Length);
}

VOID EFIAPI SetMemEntry(VOID *Buffer, UINTN Size, UINT8 Value) {
  Impl &F = Cur();
  F.Count("SetMem");
  if (Size == 0) {
    return;
  }
  if (Buffer == nullptr) {
    F.Log("SetMem: null buffer for " + Hex((uint64_t)Size) + " bytes");
    return;
  }
  std::memset(Buffer, Value, Size);
}

EFI_STATUS EFIAPI CreateEventExEntry(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                     const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  // Shares NewEvent with CreateEvent; the difference is the optional group, where null gives an
  // ordinary event.
  Impl &F = Cur();
  F.Count("CreateEventEx");
  return F.NewEvent("CreateEventEx", Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}

const char16_t kVendor[] = u"drivesec simulated firmware";

}  // namespace

SimFirmware::SimFirmware() : impl_(std::make_unique<Impl>()) {
  // The globals hold one instance, so a second would take over calls meant for the first.
  if (gCurrent != nullptr) {
    std::fprintf(stderr, "simulated firmware: a second SimFirmware while one is alive\n");
    std::abort();
  }
  // Table fields not assigned here stay zero from the value-initialised members of Impl.
  EFI_BOOT_SERVICES &B = impl_->BootServices;
  B.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  B.Hdr.Revision = kDefaultRevision;
  B.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  B.RaiseTPL = RaiseTplEntry;
  B.RestoreTPL = RestoreTplEntry;
  B.AllocatePages = AllocatePagesEntry;
  B.FreePages = FreePagesEntry;
  B.GetMemoryMap = GetMemoryMapEntry;
  B.AllocatePool = AllocatePoolEntry;
  B.FreePool = FreePoolEntry;
  B.CreateEvent = CreateEventEntry;
  B.SetTimer = SetTimerEntry;
  B.WaitForEvent = WaitForEventEntry;
  B.SignalEvent = SignalEventEntry;
  B.CloseEvent = CloseEventEntry;
  B.CheckEvent = CheckEventEntry;
  B.InstallProtocolInterface = InstallProtocolInterfaceEntry;
  B.ReinstallProtocolInterface = ReinstallProtocolInterfaceEntry;
  B.UninstallProtocolInterface = UninstallProtocolInterfaceEntry;
  B.HandleProtocol = HandleProtocolEntry;
  B.Reserved = nullptr;
  B.RegisterProtocolNotify = RegisterProtocolNotifyEntry;
  B.LocateHandle = LocateHandleEntry;
  B.LocateDevicePath = LocateDevicePathEntry;
  B.InstallConfigurationTable = InstallConfigurationTableEntry;
  B.LoadImage = LoadImageEntry;
  B.StartImage = StartImageEntry;
  B.Exit = ExitEntry;
  B.UnloadImage = UnloadImageEntry;
  B.ExitBootServices = ExitBootServicesEntry;
  B.GetNextMonotonicCount = GetNextMonotonicCountEntry;
  B.Stall = StallEntry;
  B.SetWatchdogTimer = SetWatchdogTimerEntry;
  B.ConnectController = ConnectControllerEntry;
  B.DisconnectController = DisconnectControllerEntry;
  B.OpenProtocol = OpenProtocolEntry;
  B.CloseProtocol = CloseProtocolEntry;
  B.OpenProtocolInformation = OpenProtocolInformationEntry;
  B.ProtocolsPerHandle = ProtocolsPerHandleEntry;
  B.LocateHandleBuffer = LocateHandleBufferEntry;
  B.LocateProtocol = LocateProtocolEntry;
  B.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesEntry;
  B.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesEntry;
  B.CalculateCrc32 = CalculateCrc32Entry;
  B.CopyMem = CopyMemEntry;
  B.SetMem = SetMemEntry;
  B.CreateEventEx = CreateEventExEntry;

  EFI_SYSTEM_TABLE &S = impl_->SystemTable;
  S.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  S.Hdr.Revision = kDefaultRevision;
  S.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  S.FirmwareVendor = const_cast<CHAR16 *>(kVendor);
  S.FirmwareRevision = 1;
  S.BootServices = &B;

  // Set once the tables are complete; from here on their entries can be called.
  gCurrent = this;
  gImpl = impl_.get();
  SimPmTimer::Reset();
  // The sink looks up the current instance when a line arrives instead of holding on to this one,
  // so a line that comes after destruction is dropped.
  SimPmTimer::SetErrorSink([](const std::string &Line) {
    if (SimFirmware *Firmware = SimFirmware::Current()) {
      Firmware->LogError(Line);
    }
  });
  RecordSystemTable(&S);
}

SimFirmware::~SimFirmware() {
  // Withdraws the table only if it is still the recorded one, so a different table recorded since
  // is left alone.
  if (gST == &impl_->SystemTable) {
    RecordSystemTable(nullptr);
  }
  // Releases what was never freed, without telling the free observer. Leaks are therefore found by
  // asking LiveAllocations before destruction.
  for (auto &[Address, A] : impl_->Live) {
    std::free(Address);
  }
  gCurrent = nullptr;
  gImpl = nullptr;
}

SimFirmware *SimFirmware::Current() { return gCurrent; }

EFI_SYSTEM_TABLE *SimFirmware::SystemTable() { return &impl_->SystemTable; }
EFI_BOOT_SERVICES *SimFirmware::BootServices() { return &impl_->BootServices; }

// Both headers change together, so a driver sees the same version whichever one it reads.
void SimFirmware::SetRevision(uint32_t Revision) {
  impl_->SystemTable.Hdr.Revision = Revision;
  impl_->BootServices.Hdr.Revision = Revision;
}

const std::vector<std::string> &SimFirmware::Errors() const { return impl_->Errors; }
void SimFirmware::ClearErrors() { impl_->Errors.clear(); }
void SimFirmware::LogError(const std::string &Line) { impl_->Log(Line); }

std::vector<PoolAllocation> SimFirmware::LiveAllocations() const {
  std::vector<PoolAllocation> Result;
  for (auto &[Address, A] : impl_->Live) {
    Result.push_back(A);
  }
  // Sorted by allocation number, because map order follows host addresses, which can differ from
  // run to run.
  std::sort(Result.begin(), Result.end(),
            [](const PoolAllocation &X, const PoolAllocation &Y) { return X.Sequence < Y.Sequence; });
  return Result;
}

size_t SimFirmware::LiveAllocationCount() const { return impl_->Live.size(); }
uint64_t SimFirmware::AllocationCount() const { return impl_->Sequence; }
uint64_t SimFirmware::AllocationAttempts() const { return impl_->Attempts; }

// Counts from now: after 12 attempts, N = 1 makes attempt 13 fail. Zero disarms, and a new call
// replaces the earlier one.
void SimFirmware::FailAllocationAttempt(uint64_t N) { impl_->FailAt = N == 0 ? 0 : impl_->Attempts + N; }

// An empty function removes the observer, as Free tests it before calling.
void SimFirmware::SetFreeObserver(std::function<void(const PoolAllocation &, const uint8_t *)> Observer) {
  impl_->FreeObserver = std::move(Observer);
}

EFI_HANDLE SimFirmware::CreateHandle() { return impl_->NewHandle(); }
bool SimFirmware::HandleExists(EFI_HANDLE Handle) const { return impl_->FindHandle(Handle) != nullptr; }

bool SimFirmware::HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  HandleRecord *H = impl_->FindHandle(Handle);
  return H != nullptr && Impl::FindProtocol(*H, Guid) != nullptr;
}

void *SimFirmware::ProtocolInterface(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  HandleRecord *H = impl_->FindHandle(Handle);
  ProtocolEntry *P = H != nullptr ? Impl::FindProtocol(*H, Guid) : nullptr;
  return P != nullptr ? P->Interface : nullptr;
}

// The test's own way to install: not counted and not logged, so refusals show only in the status.
// Driver notifies still run, as they would for a boot service call.
EFI_STATUS SimFirmware::Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface) {
  EFI_STATUS Status = impl_->InstallOne(nullptr, Handle, &Guid, Interface);
  impl_->Dispatch();
  return Status;
}

// Destroys the handle with its last protocol and refuses while a driver holds the protocol, just
// like the boot service.
EFI_STATUS SimFirmware::Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface) {
  return impl_->UninstallOne(nullptr, Handle, &Guid, Interface, false);
}

// Marks every member first and then dispatches, so levels decide the order. A group without
// members is not an error.
void SimFirmware::SignalEventGroup(const EFI_GUID &Group) {
  for (auto &[Event, R] : impl_->Events) {
    if (R.InGroup && SameGuid(R.Group, Group)) {
      impl_->MarkPending(Event);
    }
  }
  impl_->Dispatch();
}

// One tick fires each armed timer once. A one-shot timer is disarmed before its notify runs, so
// the notify can arm it again; a periodic one stays armed. While the level is too high, several
// ticks merge into one pending run.
void SimFirmware::TimerTick() {
  for (auto &[Event, R] : impl_->Events) {
    if (R.TimerArmed) {
      R.TimerArmed = R.Periodic;
      impl_->MarkPending(Event);
    }
  }
  impl_->Dispatch();
}

// A null Agent asks whether any driver holds the protocol. An unknown handle or missing protocol
// answers false.
bool SimFirmware::OpenByDriver(EFI_HANDLE Handle, const EFI_GUID &Guid, EFI_HANDLE Agent) const {
  HandleRecord *H = impl_->FindHandle(Handle);
  ProtocolEntry *P = H != nullptr ? Impl::FindProtocol(*H, Guid) : nullptr;
  if (P == nullptr) {
    return false;
  }
  for (const OpenEntry &Open : P->Opens) {
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 && (Agent == nullptr || Open.Agent == Agent)) {
      return true;
    }
  }
  return false;
}

size_t SimFirmware::OpenEventCount() const { return impl_->Events.size(); }
EFI_TPL SimFirmware::CurrentTpl() const { return impl_->Tpl; }

// Service is the name the entry passes to Count, such as "AllocatePool". A name that was not
// called, or is misspelt, gives 0 and adds no entry.
uint64_t SimFirmware::CallCount(const std::string &Service) const {
  auto It = impl_->Calls.find(Service);
  return It == impl_->Calls.end() ? 0 : It->second;
}

}  // namespace sim
