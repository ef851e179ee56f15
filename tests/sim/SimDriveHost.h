// A small host side for the simulated drive's own tests, written apart from
// the driver's encoder and decoder so the model is not tuned to them: it
// frames method calls, talks to the drive through its security command
// interface and reads answers back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>


#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "sim/HexText.h"
#include "sim/SimDrive.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Token stream builder.
struct Tokens {
  Bytes B;
  Tokens &Tok(uint8_t T);
  Tokens &Uint(uint64_t V);
  Tokens &Atom(const Bytes &Data);  // byte sequence, smallest form
  // Appends bytes that are already encoded, with no header of its own; this is how one builder is
  // nested in another.
  Tokens &Raw(const Bytes &Data);
  // Value must already be encoded, and may be a single atom or a whole list.
  Tokens &Named(uint64_t Name, const Tokens &Value);
  Tokens &Named(uint64_t Name, uint64_t Value);
};

// Receive fills this step by step and returns early, so fields after the point where it stopped
// keep their defaults. A failed transport call therefore shows Empty true and Status -1.
struct Reply {
  EFI_STATUS Transport = EFI_SUCCESS;
  Bytes Raw;  // the ComPacket as received
  uint32_t Tsn = 0, Hsn = 0;
  Bytes Payload;
  int Status = -1;  // method status, -1 when there is no status list
  bool CloseSession = false;
  bool EndOfSession = false;
  bool Empty = true;  // no ComPacket data waiting
};

// One decoded token of a reply.
struct Tok {
  // Set for bytes from 0xE4 up; Byte has a meaning only then.
  bool Control = false;
  uint8_t Byte = 0;   // control token
  bool IsBytes = false;
  Bytes Data;         // atom data as sent
  // Also computed for byte atoms, as their big-endian number; beyond eight bytes only the last
  // eight count.
  uint64_t Value = 0; // integer atoms
};

// Keeps a reference to the drive and its protocol pointer, so the drive must outlive the host.
// Each host has its own session numbers, which lets several of them share one drive. Every method
// call goes through Exchange, which frames it with the current numbers.
class Host {
 public:
  explicit Host(sim::SimDrive &Drive) : Drive_(Drive), Proto_(Drive.Protocol()) {}

  // In host byte order; Send and Receive swap it for the protocol call.
  uint16_t ComId() const { return Drive_.Config().baseComId; }
  EFI_STATUS Send(uint8_t Protocol, uint16_t ComIdValue, const Bytes &Data);
  Reply Receive(uint16_t ComIdValue, size_t Size = 512, int Polls = 20);
  // Sends a payload in the current session (or outside one) and collects the answer.
  Reply Exchange(const Bytes &Payload);
  // Takes a finished frame, for callers that need headers other than those of the current session.
  Reply ExchangeFrame(const Bytes &Packet);

  Reply Properties();
  // Opens a session; returns the method status (or -1). The challenge goes
  // out exactly as given: callers reverse passwords as the driver does.
  int StartSession(const Bytes &Sp, const Bytes &Authority = {}, const Bytes *Challenge = nullptr,
                   bool Write = true);
  int StartSession(const Bytes &Sp, const Bytes &Authority, const std::string &Challenge) {
    // The copy only has to last for the call below, which encodes it before returning. An empty
    // string still sends an empty challenge, while a null pointer sends none.
    Bytes C(Challenge.begin(), Challenge.end());
    return StartSession(Sp, Authority, &C);
  }
  Reply EndSession();
  Reply Get(const Bytes &Object, uint32_t First, uint32_t Last);
  Reply Set(const Bytes &Object, uint32_t Column, const Tokens &Value);
  Reply Method(const Bytes &Object, const Bytes &MethodUid, const Tokens &Params = {});

  uint32_t Tsn() const { return Tsn_; }
  uint32_t Hsn() const { return Hsn_; }
  // Drops the numbers without any traffic, for when the drive has ended the session on its own.
  void ForgetSession() { Tsn_ = Hsn_ = 0; }

 private:
  sim::SimDrive &Drive_;
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Proto_;
  // Both zero outside a session. StartSession sets them on success; EndSession and ForgetSession
  // clear them.
  uint32_t Tsn_ = 0, Hsn_ = 0;
};



inline Bytes U(std::initializer_list<uint8_t> Items) { return Bytes(Items); }
inline Bytes Text(const std::string &S) { return Bytes(S.begin(), S.end()); }
inline Bytes Reversed(const std::string &S) { return Bytes(S.rbegin(), S.rend()); }

using sim::Hex;

// UIDs are eight bytes in wire order, so they can be compared directly with the Data of a decoded
// token.
inline const Bytes kSmUid = U({0, 0, 0, 0, 0, 0, 0, 0xFF});
inline const Bytes kPropertiesUid = U({0, 0, 0, 0, 0, 0, 0xFF, 0x01});
inline const Bytes kStartSessionUid = U({0, 0, 0, 0, 0, 0, 0xFF, 0x02});
inline const Bytes kSyncSessionUid = U({0, 0, 0, 0, 0, 0, 0xFF, 0x03});
inline const Bytes kCloseSessionUid = U({0, 0, 0, 0, 0, 0, 0xFF, 0x06});
inline const Bytes kGetUid = U({0, 0, 0, 6, 0, 0, 0, 0x16});
inline const Bytes kSetUid = U({0, 0, 0, 6, 0, 0, 0, 0x17});
inline const Bytes kRevertUid = U({0, 0, 0, 6, 0, 0, 2, 2});
inline const Bytes kRevertSpUid = U({0, 0, 0, 6, 0, 0, 0, 0x11});
inline const Bytes kActivateUid = U({0, 0, 0, 6, 0, 0, 2, 3});
// Stands for the SP of the session the call is made in, so it has no use outside one.
inline const Bytes kThisSp = U({0, 0, 0, 0, 0, 0, 0, 1});
inline const Bytes kAdminSp = U({0, 0, 2, 5, 0, 0, 0, 1});
inline const Bytes kLockingSp = U({0, 0, 2, 5, 0, 0, 0, 2});
inline const Bytes kTperInfo = U({0, 0, 2, 1, 0, 3, 0, 1});
inline const Bytes kGlobalRange = U({0, 0, 8, 2, 0, 0, 0, 1});
inline const Bytes kDataRemoval = U({0, 0, 0x11, 1, 0, 0, 0, 1});
inline const Bytes kAceRd = U({0, 0, 0, 8, 0, 3, 0xE0, 0});
inline const Bytes kAceWr = U({0, 0, 0, 8, 0, 3, 0xE8, 0});
inline const Bytes kAnybody = U({0, 0, 0, 9, 0, 0, 0, 1});
inline const Bytes kSid = U({0, 0, 0, 9, 0, 0, 0, 6});
inline const Bytes kPsid = U({0, 0, 0, 9, 0, 1, 0xFF, 1});
inline const Bytes kAdmin1 = U({0, 0, 0, 9, 0, 1, 0, 1});
inline const Bytes kUser1 = U({0, 0, 0, 9, 0, 3, 0, 1});
inline const Bytes kUser2 = U({0, 0, 0, 9, 0, 3, 0, 2});
inline const Bytes kAdmins = U({0, 0, 0, 9, 0, 0, 0, 2});
inline const Bytes kCPinSid = U({0, 0, 0, 0x0B, 0, 0, 0, 1});
inline const Bytes kCPinMsid = U({0, 0, 0, 0x0B, 0, 0, 0x84, 2});
inline const Bytes kCPinAdmin1 = U({0, 0, 0, 0x0B, 0, 1, 0, 1});
inline const Bytes kCPinUser1 = U({0, 0, 0, 0x0B, 0, 3, 0, 1});
inline const Bytes kCPinUser2 = U({0, 0, 0, 0x0B, 0, 3, 0, 2});
inline const Bytes kCPinPsid = U({0, 0, 0, 0x0B, 0, 1, 0xFF, 1});

// Declared ahead of the builder's members because Named needs the free Uint. Inside Tokens the
// member of the same name hides it, hence the qualified call there.
inline Tokens Uint(uint64_t V);
inline Tokens Atom(const Bytes &Data);

inline Tokens &Tokens::Tok(uint8_t T) {
  B.push_back(T);
  return *this;
}

inline Tokens &Tokens::Uint(uint64_t V) {
  // Values up to 63 fit into the token byte itself. Zero takes this path too, so D below is never
  // empty.
  if (V < 64) return Tok((uint8_t)V);
  Bytes D;
  // Puts the low byte in first and each higher one before it, which gives the shortest big-endian
  // form: 0x060000 becomes 83 06 00 00.
  for (uint64_t X = V; X != 0; X >>= 8) D.insert(D.begin(), (uint8_t)X);
  B.push_back((uint8_t)(0x80 | D.size()));
  B.insert(B.end(), D.begin(), D.end());
  return *this;
}

inline Tokens &Tokens::Atom(const Bytes &Data) {
  size_t N = Data.size();
  // The length picks the header. An 8-byte UID gets A8, a 32-byte PIN gets D0 20, and above 2047
  // bytes E2 is followed by a three-byte length.
  if (N <= 15) {
    B.push_back((uint8_t)(0xA0 | N));
  } else if (N <= 2047) {
    B.push_back((uint8_t)(0xD0 | (N >> 8)));
    B.push_back((uint8_t)N);
  } else {
    B.insert(B.end(), {0xE2, (uint8_t)(N >> 16), (uint8_t)(N >> 8), (uint8_t)N});
  }
  B.insert(B.end(), Data.begin(), Data.end());
  return *this;
}

inline Tokens &Tokens::Raw(const Bytes &Data) {
  B.insert(B.end(), Data.begin(), Data.end());
  return *this;
}

inline Tokens &Tokens::Named(uint64_t Name, const Tokens &Value) {
  Tok(0xF2).Uint(Name).Raw(Value.B).Tok(0xF3);
  return *this;
}

inline Tokens &Tokens::Named(uint64_t Name, uint64_t Value) { return Named(Name, testsupport::Uint(Value)); }

inline Tokens Uint(uint64_t V) { return Tokens().Uint(V); }
inline Tokens Atom(const Bytes &Data) { return Tokens().Atom(Data); }

// A call is F8, object, method, the parameters between F0 and F1, then F9. Params holds only what
// goes inside the list.
inline Bytes CallPayload(const Bytes &Object, const Bytes &Method, const Tokens &Params) {
  Tokens T;
  T.Tok(0xF8).Atom(Object).Atom(Method).Tok(0xF0).Raw(Params.B).Tok(0xF1).Tok(0xF9);
  // The status list of a request: three zeros between the list tokens.
  T.Raw(U({0xF0, 0, 0, 0, 0xF1}));
  return T.B;
}

// Overwrites four bytes in place; B must already reach At + 4.
inline void Be32(Bytes &B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; I++) B[At + I] = (uint8_t)(V >> (24 - 8 * I));
}
inline uint32_t Be32(const Bytes &B, size_t At) {
  return ((uint32_t)B[At] << 24) | ((uint32_t)B[At + 1] << 16) | ((uint32_t)B[At + 2] << 8) | B[At + 3];
}

// Lays out 56 header bytes, 20 for the ComPacket, 24 for the Packet and 12 for the SubPacket, then
// the payload padded with zeros to a multiple of four. For the one-byte payload FA, Pad is 3 and
// the frame has 60 bytes.
inline Bytes Frame(uint16_t ComId, uint32_t Tsn, uint32_t Hsn, const Bytes &Payload) {
  size_t Pad = (4 - Payload.size() % 4) % 4;
  Bytes F(56 + Payload.size() + Pad, 0);
  F[4] = (uint8_t)(ComId >> 8);
  F[5] = (uint8_t)ComId;
  // Each length excludes its own header and those before it. In the 60-byte example this is 40 and
  // the Packet length is 16.
  Be32(F, 16, (uint32_t)(F.size() - 20));
  Be32(F, 20, Tsn);
  Be32(F, 24, Hsn);
  Be32(F, 40, (uint32_t)(F.size() - 44));
  // The SubPacket length leaves the padding out, so the receiver can tell where the tokens end: 1
  // in the example.
  Be32(F, 52, (uint32_t)Payload.size());
  std::copy(Payload.begin(), Payload.end(), F.begin() + 56);
  return F;
}

// Splits a payload into tokens by the range of the first byte. Lists are not nested in the result:
// their start and end tokens appear as ordinary control entries. Atoms have to be complete, as the
// length in their header is followed.
inline std::vector<Tok> Decode(const Bytes &P) {
  std::vector<Tok> Out;
  size_t I = 0;
  while (I < P.size()) {
    uint8_t B = P[I];
    Tok T;
    size_t Header = 0, Length = 0;
    if (B < 0x80) {
      T.Value = B & 0x3F;
      T.Data = {B};
      Out.push_back(T);
      I++;
      continue;
    } else if (B < 0xC0) {
      Header = 1;
      Length = B & 0x0F;
      T.IsBytes = (B & 0x20) != 0;
    } else if (B < 0xE0) {
      Header = 2;
      // The low three bits of the first byte are the high bits of the length, so D0 20 means 32
      // bytes.
      Length = ((B & 7u) << 8) | P.at(I + 1);
      T.IsBytes = (B & 0x10) != 0;
    } else if (B < 0xE4) {
      Header = 4;
      Length = ((size_t)P.at(I + 1) << 16) | ((size_t)P.at(I + 2) << 8) | P.at(I + 3);
      T.IsBytes = (B & 2) != 0;
    } else {
      // Everything from 0xE4 up is a single byte with no length, including the empty token FF.
      T.Control = true;
      T.Byte = B;
      Out.push_back(T);
      I++;
      continue;
    }
    T.Data.assign(P.begin() + I + Header, P.begin() + I + Header + Length);
    for (uint8_t X : T.Data) T.Value = (T.Value << 8) | X;
    Out.push_back(T);
    I += Header + Length;
  }
  return Out;
}

inline EFI_STATUS Host::Send(uint8_t Protocol, uint16_t ComIdValue, const Bytes &Data) {
  // SendData takes a pointer to writable memory, so the caller's const data is copied.
  Bytes Copy = Data;
  uint16_t Exchanged = (uint16_t)((ComIdValue >> 8) | (ComIdValue << 8));
  // UEFI counts timeouts in units of 100 ns, which makes this 16 seconds.
  return Proto_->SendData(Proto_, Drive_.Config().mediaId, 160000000, Protocol, Exchanged, Copy.size(),
                          Copy.data());
}

// Polls until an answer is ready, then parses it. Size must cover at least the 20-byte ComPacket
// header that the loop reads.
inline Reply Host::Receive(uint16_t ComIdValue, size_t Size, int Polls) {
  Reply R;
  uint16_t Exchanged = (uint16_t)((ComIdValue >> 8) | (ComIdValue << 8));
  for (int Poll = 0; Poll < Polls; Poll++) {
    Bytes Buffer(Size, 0xEE);
    UINTN Transfer = 0;
    R.Transport = Proto_->ReceiveData(Proto_, Drive_.Config().mediaId, 160000000, 1, Exchanged, Size,
                                      Buffer.data(), &Transfer);
    if (EFI_ERROR(R.Transport)) return R;
    R.Raw = Buffer;
    // Ready means no outstanding data and a non-zero length. If the polls run out, Raw still holds
    // the last header for the caller to inspect.
    if (Be32(Buffer, 8) == 0 && Be32(Buffer, 16) != 0) break;
  }
  if (R.Raw.size() < 56 || Be32(R.Raw, 16) == 0) return R;
  R.Empty = false;
  R.Tsn = Be32(R.Raw, 20);
  R.Hsn = Be32(R.Raw, 24);
  uint32_t Length = Be32(R.Raw, 52);
  // A length that overruns the buffer leaves the payload empty and Status at -1, while Empty is
  // already false.
  if (Length > R.Raw.size() - 56) return R;
  R.Payload.assign(R.Raw.begin() + 56, R.Raw.begin() + 56 + Length);
  std::vector<Tok> T = Decode(R.Payload);
  R.EndOfSession = T.size() == 1 && T[0].Control && T[0].Byte == 0xFA;
  // CloseSession arrives as a call from the session manager in place of the method's answer.
  R.CloseSession = T.size() > 3 && T[1].Data == kSmUid && T[2].Data == kCloseSessionUid;
  // Trailing empty tokens are skipped first, since the status list is searched for from the end.
  size_t E = T.size();
  while (E > 0 && T[E - 1].Control && T[E - 1].Byte == 0xFF) E--;
  // The status list is five tokens, F0, status, two more entries and F1, so the status stands four
  // places before the end. A lone End of Session is too short and keeps Status at -1.
  if (E >= 5 && T[E - 1].Control && T[E - 1].Byte == 0xF1 && T[E - 5].Control && T[E - 5].Byte == 0xF0)
    R.Status = (int)T[E - 4].Value;
  return R;
}

inline Reply Host::Exchange(const Bytes &Payload) { return ExchangeFrame(Frame(ComId(), Tsn_, Hsn_, Payload)); }

inline Reply Host::ExchangeFrame(const Bytes &Packet) {
  Bytes Data = Packet;
  // The frame must fit into 512 bytes, since resize would cut off the rest.
  Data.resize(512, 0);  // the whole buffer goes out, as the driver sends it
  Reply R;
  R.Transport = Send(1, ComId(), Data);
  if (EFI_ERROR(R.Transport)) return R;
  return Receive(ComId());
}

inline Reply Host::Properties() { return Exchange(CallPayload(kSmUid, kPropertiesUid, {})); }

inline int Host::StartSession(const Bytes &Sp, const Bytes &Authority, const Bytes *Challenge, bool Write) {
  Tokens P;
  // Host session number 1, the SP, then the write flag: 1 asks for a read-write session.
  P.Uint(1).Atom(Sp).Uint(Write ? 1 : 0);
  // Optional parameters go by number: 0 is the host challenge, 3 the signing authority. Without an
  // authority the session is anonymous.
  if (Challenge != nullptr) P.Named(0, Atom(*Challenge));
  if (!Authority.empty()) P.Named(3, Atom(Authority));
  // The request belongs to the session manager and must go out with zero numbers. They also stay
  // zero if the drive refuses.
  Tsn_ = Hsn_ = 0;
  Reply R = Exchange(CallPayload(kSmUid, kStartSessionUid, P));
  if (R.Status == 0) {
    std::vector<Tok> T = Decode(R.Payload);
    // The answer reads F8, session manager, SyncSession, F0, host number, TPer number, which puts
    // the numbers at tokens 4 and 5.
    Hsn_ = (uint32_t)T.at(4).Value;
    Tsn_ = (uint32_t)T.at(5).Value;
  }
  return R.Status;
}

inline Reply Host::EndSession() {
  Reply R = Exchange(U({0xFA}));
  // Cleared only after the exchange, which needs them in its frame, and whatever the answer was.
  Tsn_ = Hsn_ = 0;
  return R;
}

inline Reply Host::Get(const Bytes &Object, uint32_t First, uint32_t Last) {
  Tokens Cells;
  // Names 3 and 4 are the first and last column, both inclusive, so passing 3 twice reads column 3
  // alone.
  Cells.Tok(0xF0).Named(3, First).Named(4, Last).Tok(0xF1);
  return Exchange(CallPayload(Object, kGetUid, Cells));
}

inline Reply Host::Set(const Bytes &Object, uint32_t Column, const Tokens &Value) {
  Tokens Values;
  // The new values are a list of column and value pairs, sent as the parameter named 1; this
  // helper always sends one pair.
  Values.Tok(0xF0).Named(Column, Value).Tok(0xF1);
  Tokens P;
  P.Named(1, Values);
  return Exchange(CallPayload(Object, kSetUid, P));
}

inline Reply Host::Method(const Bytes &Object, const Bytes &MethodUid, const Tokens &Params) {
  return Exchange(CallPayload(Object, MethodUid, Params));
}

// Expects a result that starts with two list tokens and holds named column values. Returns the
// tokens of the first match, without the name or the closing F3.
inline bool GetColumn(const Reply &R, uint32_t Column, std::vector<Tok> *Value) {
  std::vector<Tok> T = Decode(R.Payload);
  if (T.size() < 2 || !T[0].Control || T[0].Byte != 0xF0 || !T[1].Control || T[1].Byte != 0xF0) return false;
  for (size_t I = 2; I + 2 < T.size(); I++) {
    if (T[I].Control && T[I].Byte == 0xF2 && !T[I + 1].Control && T[I + 1].Value == Column) {
      Value->clear();
      // Tracks nesting so that a list value is copied whole. For F0 0 3 F1 the depth goes to 1 and
      // back to 0, all four tokens are kept, and the F3 after them ends the value.
      int Depth = 0;
      for (size_t J = I + 2; J < T.size(); J++) {
        if (T[J].Control && (T[J].Byte == 0xF0 || T[J].Byte == 0xF2)) Depth++;
        if (T[J].Control && (T[J].Byte == 0xF1 || T[J].Byte == 0xF3)) {
          if (Depth == 0) return true;
          Depth--;
        }
        Value->push_back(T[J]);
      }
      return false;
    }
  }
  return false;
}

// The first name is token 6 and each entry takes four tokens, so the search moves from name to
// name. It covers only the TPer's own list, and Value is left alone when the name is not found.
inline bool TperProperty(const Reply &R, const std::string &Name, uint64_t *Value) {
  std::vector<Tok> T = Decode(R.Payload);
  // F8 SMUID Properties F0 F0 {F2 name value F3}... F1
  for (size_t I = 6; I + 2 < T.size(); I += 4) {
    if (T[I].Control) return false;  // end of the TPer list
    if (!(T[I - 1].Control && T[I - 1].Byte == 0xF2)) return false;
    if (T[I].Data == Text(Name)) {
      *Value = T[I + 1].Value;
      return true;
    }
  }
  return false;
}

inline Bytes Level0(sim::SimDrive &Drive) {
  Bytes Buffer(512, 0);
  UINTN Transfer = 0;
  auto *P = Drive.Protocol();
  // 0x0100 is ComID 1 with its bytes swapped, the one that answers Level 0 Discovery.
  EFI_STATUS S = P->ReceiveData(P, Drive.Config().mediaId, 160000000, 1, 0x0100, Buffer.size(), Buffer.data(),
                                &Transfer);
  if (EFI_ERROR(S)) return {};
  return Buffer;
}

inline Bytes Feature(const Bytes &L0, uint16_t Code) {
  // The length field does not count its own four bytes. L0 must hold at least those.
  uint32_t End = 4 + Be32(L0, 0);
  // Descriptors start after the 48-byte discovery header.
  for (size_t At = 48; At + 4 <= End && At + 4 <= L0.size();) {
    uint16_t C = (uint16_t)((L0[At] << 8) | L0[At + 1]);
    // The length byte excludes the four-byte descriptor header. The result includes it, so index 4
    // is the first body byte; an unknown code gives an empty result.
    size_t Length = 4 + L0[At + 3];
    if (C == Code) return Bytes(L0.begin() + At, L0.begin() + At + Length);
    At += Length;
  }
  return {};
}

}  // namespace testsupport
