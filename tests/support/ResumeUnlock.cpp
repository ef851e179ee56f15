/*
 * Unlocks a drive's global range by exchanging TCG storage packets with it over the storage
 * security protocol. ResumeUnlock runs the steps in a fixed order: Discover finds the ComID,
 * StartSession authenticates and stores the session numbers, ClearGlobalRangeLocks writes the two
 * lock columns, and EndSession closes. Each message after discovery goes through Exchange, which
 * frames the payload, polls for the answer and has Tokenize split it. The steps share the ComID
 * and session numbers held in Conversation, and a failing step leaves its status and text in
 * Result.
 */
#include "tests/support/ResumeUnlock.h"

#include <algorithm>
#include <cstdio>

namespace testsupport {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kTimeout = 160000000;  // 16 s in 100 ns units
constexpr size_t kTransferSize = 512;
// Reads are repeated with no pause between them, so this bounds the attempts, not the time.
constexpr int kPolls = 50;

const Bytes kSmUid = {0, 0, 0, 0, 0, 0, 0, 0xFF};
const Bytes kStartSession = {0, 0, 0, 0, 0, 0, 0xFF, 0x02};
const Bytes kSyncSession = {0, 0, 0, 0, 0, 0, 0xFF, 0x03};
const Bytes kLockingSp = {0, 0, 2, 5, 0, 0, 0, 2};
const Bytes kAdmin1 = {0, 0, 0, 9, 0, 1, 0, 1};
const Bytes kUser1 = {0, 0, 0, 9, 0, 3, 0, 1};
const Bytes kGlobalRange = {0, 0, 8, 2, 0, 0, 0, 1};
const Bytes kSet = {0, 0, 0, 6, 0, 0, 0, 0x17};

enum Token : uint8_t {
  kStartList = 0xF0,
  kEndList = 0xF1,
  kStartName = 0xF2,
  kEndName = 0xF3,
  kCall = 0xF8,
  kEndOfData = 0xF9,
  kEndOfSession = 0xFA,
};

// Writes big-endian into space that must already exist: Value 0x07FE at offset 4 with Width 2 puts
// 07 at 4 and FE at 5.
void PutBe(Bytes &Out, size_t Offset, uint64_t Value, int Width) {
  for (int I = 0; I < Width; I++) {
    Out[Offset + I] = (uint8_t)(Value >> (8 * (Width - 1 - I)));
  }
}

uint64_t GetBe(const uint8_t *In, int Width) {
  uint64_t Value = 0;
  for (int I = 0; I < Width; I++) {
    Value = (Value << 8) | In[I];
  }
  return Value;
}

// Up to 15 bytes take a one-byte header, longer data a two-byte one with an 11-bit length: 8 bytes
// start with A8, 32 bytes with D0 20. Data must stay below 2048 bytes for the length to fit.
void Atom(Bytes &Out, const Bytes &Data) {
  if (Data.size() < 16) {
    Out.push_back((uint8_t)(0xA0 | Data.size()));
  } else {
    Out.push_back((uint8_t)(0xD0 | (Data.size() >> 8)));
    Out.push_back((uint8_t)Data.size());
  }
  Out.insert(Out.end(), Data.begin(), Data.end());
}

// Values below 64 are their own token; others get a header holding the byte count, so 0x51 becomes
// 81 51.
void Uint(Bytes &Out, uint64_t Value) {
  if (Value < 64) {
    Out.push_back((uint8_t)Value);
    return;
  }
  int Width = 1;
  while (Width < 8 && (Value >> (8 * Width)) != 0) {
    Width++;
  }
  Out.push_back((uint8_t)(0x80 | Width));
  for (int I = Width - 1; I >= 0; I--) {
    Out.push_back((uint8_t)(Value >> (8 * I)));
  }
}

void MethodEnd(Bytes &Out) {
  Out.push_back(kEndOfData);
  Out.insert(Out.end(), {kStartList, 0, 0, 0, kEndList});
}

// One token of a response: control tokens carry no data, atoms their bytes.
struct Tok {
  uint8_t Lead = 0;
  bool IsAtom = false;
  bool IsBytes = false;
  Bytes Data;
  uint64_t Value() const { return IsBytes ? 0 : GetBe(Data.data(), (int)std::min<size_t>(Data.size(), 8)); }
};

bool Tokenize(const uint8_t *In, size_t Size, std::vector<Tok> *Out, std::string *Why) {
  size_t At = 0;
  while (At < Size) {
    uint8_t B = In[At];
    Tok T;
    T.Lead = B;
    size_t Header = 1, Length = 0;
    if (B < 0x80) {
      T.IsAtom = true;
      T.Data = {(uint8_t)(B & 0x3F)};
      Out->push_back(T);
      At++;
      continue;
    } else if (B < 0xC0) {
      T.IsAtom = true;
      T.IsBytes = (B & 0x20) != 0;
      Length = B & 0x0F;
    } else if (B < 0xE0) {
      if (At + 1 >= Size) {
        *Why = "medium atom header cut at offset " + std::to_string(At);
        return false;
      }
      T.IsAtom = true;
      T.IsBytes = (B & 0x10) != 0;
      Header = 2;
      // The low three header bits are the high part of the length: D1 04 means 0x104, or 260
      // bytes.
      Length = ((size_t)(B & 0x07) << 8) | In[At + 1];
    } else if (B < 0xE4) {
      if (At + 3 >= Size) {
        *Why = "long atom header cut at offset " + std::to_string(At);
        return false;
      }
      T.IsAtom = true;
      T.IsBytes = (B & 0x02) != 0;
      Header = 4;
      Length = (size_t)GetBe(In + At + 1, 3);
    } else {
      Out->push_back(T);  // control token (0xFF is an empty token)
      At++;
      continue;
    }
    // The header is known to fit, so the subtraction cannot wrap; comparing this way also avoids
    // adding a length sent by the drive to At.
    if (Length > Size - At - Header) {
      *Why = "atom runs past the payload at offset " + std::to_string(At);
      return false;
    }
    T.Data.assign(In + At + Header, In + At + Header + Length);
    Out->push_back(T);
    At += Header + Length;
  }
  return true;
}

class Conversation {
 public:
  Conversation(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Drive, uint32_t MediaId) : Drive_(Drive), MediaId_(MediaId) {}

  ResumeUnlockResult Result;

  bool Fail(EFI_STATUS Status, const std::string &Why) {
    Result.Status = Status;
    Result.Failure = Why;
    return false;
  }

  // The platform takes the ComID with its two bytes exchanged.
  static uint16_t Exchanged(uint16_t ComId) { return (uint16_t)((ComId << 8) | (ComId >> 8)); }

  bool Discover() {
    Bytes Buffer(kTransferSize, 0);
    UINTN Received = 0;
    EFI_STATUS Status =
        Drive_->ReceiveData(Drive_, MediaId_, kTimeout, 1, Exchanged(0x0001), Buffer.size(), Buffer.data(), &Received);
    if (EFI_ERROR(Status)) {
      return Fail(Status, "Level 0 discovery");
    }
    // The length field does not count its own four bytes: a field of 0xFC ends the data at 256, or
    // earlier if fewer bytes arrived.
    size_t End = std::min<size_t>(Received, 4 + GetBe(Buffer.data(), 4));
    for (size_t At = 48; At + 4 <= End;) {
      uint16_t Code = (uint16_t)GetBe(&Buffer[At], 2);
      // At least 4 even for a descriptor without data, so the loop always advances.
      size_t Length = 4 + Buffer[At + 3];
      if (Length > End - At) {
        break;
      }
      // The first descriptor with one of these codes and at least two data bytes supplies the
      // ComID.
      if ((Code == 0x0203 || Code == 0x0301 || Code == 0x0302 || Code == 0x0303) && Length >= 6) {
        ComId_ = (uint16_t)GetBe(&Buffer[At + 4], 2);
        return true;
      }
      At += Length;
    }
    return Fail(EFI_UNSUPPORTED, "no SSC descriptor in Level 0 discovery");
  }

  // Sends Payload in one ComPacket and returns the response's SubPacket data.
  bool Exchange(const Bytes &Payload, std::vector<Tok> *Response, const char *What) {
    Bytes Packet(kTransferSize, 0);
    // Rounded up to a multiple of four: the one-byte End of Session payload is padded to 4, which
    // gives lengths of 40 and 16 in the outer two headers, while the SubPacket field keeps the
    // true 1.
    size_t Padded = (Payload.size() + 3) & ~(size_t)3;
    // The headers take 56 bytes (20, 24 and 12), leaving 456 for the padded payload; a call made
    // too long by its credential is refused here, before it is sent.
    if (56 + Padded > Packet.size()) {
      return Fail(EFI_BAD_BUFFER_SIZE, std::string(What) + ": payload too long");
    }
    PutBe(Packet, 4, ComId_, 2);
    PutBe(Packet, 16, 24 + 12 + Padded, 4);
    PutBe(Packet, 20, Tsn_, 4);
    PutBe(Packet, 24, Hsn_, 4);
    PutBe(Packet, 40, 12 + Padded, 4);
    PutBe(Packet, 52, Payload.size(), 4);
    std::copy(Payload.begin(), Payload.end(), Packet.begin() + 56);
    // Only the protocol parameter is exchanged, 0x07FE going in as 0xFE07; the ComID inside the
    // packet stays big-endian.
    EFI_STATUS Status = Drive_->SendData(Drive_, MediaId_, kTimeout, 1, Exchanged(ComId_), Packet.size(), Packet.data());
    if (EFI_ERROR(Status)) {
      return Fail(Status, std::string(What) + ": IF-SEND");
    }
    for (int Poll = 0; Poll < kPolls; Poll++) {
      Bytes In(kTransferSize, 0);
      UINTN Received = 0;
      Status = Drive_->ReceiveData(Drive_, MediaId_, kTimeout, 1, Exchanged(ComId_), In.size(), In.data(), &Received);
      if (EFI_ERROR(Status)) {
        return Fail(Status, std::string(What) + ": IF-RECV");
      }
      if (Received < 20) {
        return Fail(EFI_DEVICE_ERROR, std::string(What) + ": short ComPacket");
      }
      uint64_t ComLength = GetBe(&In[16], 4);
      if (ComLength == 0) {
        continue;  // not ready yet
      }
      // The Packet and SubPacket headers together take 36 bytes. With this and the SubPacket check
      // below, the payload at offset 56 lies wholly within the received bytes.
      if (ComLength > Received - 20 || ComLength < 36) {
        return Fail(EFI_DEVICE_ERROR, std::string(What) + ": ComPacket length");
      }
      uint64_t SubLength = GetBe(&In[52], 4);
      if (SubLength > ComLength - 36) {
        return Fail(EFI_DEVICE_ERROR, std::string(What) + ": SubPacket length");
      }
      std::string Why;
      Response->clear();
      if (!Tokenize(&In[56], SubLength, Response, &Why)) {
        return Fail(EFI_DEVICE_ERROR, std::string(What) + ": " + Why);
      }
      return true;
    }
    return Fail(EFI_TIMEOUT, std::string(What) + ": no response");
  }

  // The status list after End of Data must hold status 0.
  bool MethodSucceeded(const std::vector<Tok> &Response, const char *What) {
    for (size_t I = 0; I + 2 < Response.size(); I++) {
      if (Response[I].Lead == kEndOfData && Response[I + 1].Lead == kStartList && Response[I + 2].IsAtom) {
        uint64_t Status = Response[I + 2].Value();
        if (Status == 0) {
          return true;
        }
        // Status 1 is singled out so that a caller can tell a refused authorisation from other
        // method failures.
        return Fail(Status == 0x01 ? EFI_ACCESS_DENIED : EFI_DEVICE_ERROR,
                    std::string(What) + ": method status " + std::to_string(Status));
      }
    }
    return Fail(EFI_DEVICE_ERROR, std::string(What) + ": no status list");
  }

  bool StartSession(bool Admin, const Bytes &Challenge) {
    Bytes Call = {kCall};
    Atom(Call, kSmUid);
    Atom(Call, kStartSession);
    Call.push_back(kStartList);
    Uint(Call, kHostSession);
    Atom(Call, kLockingSp);
    Uint(Call, 1);  // Write
    Call.push_back(kStartName);
    Uint(Call, 0);  // HostChallenge
    Atom(Call, Challenge);
    Call.push_back(kEndName);
    Call.push_back(kStartName);
    Uint(Call, 3);  // HostSigningAuthority
    Atom(Call, Admin ? kAdmin1 : kUser1);
    Call.push_back(kEndName);
    Call.push_back(kEndList);
    MethodEnd(Call);
    std::vector<Tok> Response;
    if (!Exchange(Call, &Response, "StartSession") || !MethodSucceeded(Response, "StartSession")) {
      return false;
    }
    // F8 SMUID SyncSession F0 HostSessionID SPSessionID ...
    if (Response.size() < 6 || Response[0].Lead != kCall || Response[2].Data != kSyncSession ||
        Response[3].Lead != kStartList || !Response[4].IsAtom || !Response[5].IsAtom) {
      return Fail(EFI_DEVICE_ERROR, "StartSession: no SyncSession");
    }
    if (Response[4].Value() != kHostSession) {
      return Fail(EFI_DEVICE_ERROR, "SyncSession names another host session");
    }
    // Stored only once the reply has passed every check. Until then both numbers are 0, so the
    // opening call itself travels outside any session.
    Hsn_ = kHostSession;
    Tsn_ = (uint32_t)Response[5].Value();
    return true;
  }

  // The Set names just two columns and writes 0 to each, so the range's other columns are not part
  // of the request.
  bool ClearGlobalRangeLocks() {
    Bytes Call = {kCall};
    Atom(Call, kGlobalRange);
    Atom(Call, kSet);
    Call.insert(Call.end(), {kStartList, kStartName});
    Uint(Call, 1);  // Values
    Call.push_back(kStartList);
    for (uint8_t Column : {7, 8}) {  // ReadLocked, WriteLocked
      Call.push_back(kStartName);
      Uint(Call, Column);
      Uint(Call, 0);
      Call.push_back(kEndName);
    }
    Call.insert(Call.end(), {kEndList, kEndName, kEndList});
    MethodEnd(Call);
    std::vector<Tok> Response;
    return Exchange(Call, &Response, "Set Locking_GlobalRange") && MethodSucceeded(Response, "Set Locking_GlobalRange");
  }

  bool EndSession() {
    std::vector<Tok> Response;
    // A bare token rather than a method call, so the answer is judged by its first token instead
    // of a status list.
    if (!Exchange({kEndOfSession}, &Response, "End of Session")) {
      return false;
    }
    Tsn_ = 0;
    Hsn_ = 0;
    if (Response.empty() || Response[0].Lead != kEndOfSession) {
      return Fail(EFI_DEVICE_ERROR, "End of Session not answered in kind");
    }
    return true;
  }

 private:
  static constexpr uint32_t kHostSession = 0x51;

  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Drive_;
  uint32_t MediaId_;
  // Filled by Discover; Exchange addresses its packets with it, so discovery has to come first.
  uint16_t ComId_ = 0;
  uint32_t Tsn_ = 0;
  uint32_t Hsn_ = 0;
};

}  // namespace

ResumeUnlockResult ResumeUnlock(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Drive, uint32_t MediaId, bool Admin,
                                const std::string &Credential) {
  Conversation C(Drive, MediaId);
  if (Drive == nullptr) {
    C.Fail(EFI_NOT_FOUND, "no drive");
    return C.Result;
  }
  // The credential goes out with its bytes reversed, "abc" as "cba", and with no padding added.
  Bytes Challenge(Credential.rbegin(), Credential.rend());
  if (C.Discover() && C.StartSession(Admin, Challenge)) {
    bool Unlocked = C.ClearGlobalRangeLocks();
    // Saved because a failing EndSession overwrites Result; the session is closed even when the
    // Set failed.
    ResumeUnlockResult SetResult = C.Result;
    C.EndSession();
    if (!Unlocked) {
      return SetResult;  // the Set's failure is the one that counts
    }
  }
  return C.Result;
}

}  // namespace testsupport
