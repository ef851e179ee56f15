// The tests' host speaking the Enterprise SSC forms: Authenticate, Get and
// Set with columns named by text, written apart from the driver's builders.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/sim/SimDriveFixture.h"

namespace testsupport {

inline const Bytes kEntLockingSp = U({0, 0, 2, 5, 0, 1, 0, 1});
inline const Bytes kEGetUid = U({0, 0, 0, 6, 0, 0, 0, 0x06});
inline const Bytes kESetUid = U({0, 0, 0, 6, 0, 0, 0, 0x07});
inline const Bytes kEAuthenticateUid = U({0, 0, 0, 6, 0, 0, 0, 0x0C});
inline const Bytes kOpalAuthenticateUid = U({0, 0, 0, 6, 0, 0, 0, 0x1C});
inline const Bytes kBandMasters = U({0, 0, 0, 9, 0, 0, 0x80, 0});
inline const Bytes kBandMaster0 = U({0, 0, 0, 9, 0, 0, 0x80, 1});
inline const Bytes kBandMaster1 = U({0, 0, 0, 9, 0, 0, 0x80, 2});
inline const Bytes kEraseMaster = U({0, 0, 0, 9, 0, 0, 0x84, 1});
inline const Bytes kCPinBandMaster0 = U({0, 0, 0, 0x0B, 0, 0, 0x80, 1});
inline const Bytes kCPinEraseMaster = U({0, 0, 0, 0x0B, 0, 0, 0x84, 1});
inline const Bytes kBand1 = U({0, 0, 8, 2, 0, 0, 0, 2});

using NamedValues = std::vector<std::pair<std::string, Tokens>>;

inline Reply Authenticate(Host &H, const Bytes &Authority, const std::string &Challenge) {
  Tokens P;
  P.Atom(Authority).Tok(0xF2).Atom(Text("Challenge")).Atom(Text(Challenge)).Tok(0xF3);
  return H.Method(kThisSp, kEAuthenticateUid, P);
}

// The Authenticate result: 1 TRUE, 0 FALSE, -1 no such result.
inline int AuthResult(const Reply &R) {
  std::vector<Tok> T = Decode(R.Payload);
  if (T.size() < 3 || !T[0].Control || T[0].Byte != 0xF0 || T[1].Control || !T[2].Control || T[2].Byte != 0xF1)
    return -1;
  return (int)T[1].Value;
}

// Opens a session on the SP without credential and authenticates; the
// Authenticate result, or 0x100 | StartSession status.
inline int OpenAs(Host &H, const Bytes &Sp, const Bytes &Authority, const std::string &Pin) {
  int Open = H.StartSession(Sp);
  if (Open != 0) return 0x100 | Open;
  Reply R = Authenticate(H, Authority, Pin);
  return R.Status == 0 ? AuthResult(R) : 0x200 | R.Status;
}

inline Reply EGet(Host &H, const Bytes &Object, const std::string &First, const std::string &Last) {
  Tokens Cells;
  Cells.Tok(0xF0);
  Cells.Tok(0xF2).Atom(Text("startColumn")).Atom(Text(First)).Tok(0xF3);
  Cells.Tok(0xF2).Atom(Text("endColumn")).Atom(Text(Last)).Tok(0xF3);
  Cells.Tok(0xF1);
  return H.Method(Object, kEGetUid, Cells);
}

inline Reply ESet(Host &H, const Bytes &Object, const NamedValues &Values) {
  Tokens P;
  P.Tok(0xF0).Tok(0xF1).Tok(0xF0).Tok(0xF0);
  for (const auto &[Name, Value] : Values) P.Tok(0xF2).Atom(Text(Name)).Raw(Value.B).Tok(0xF3);
  P.Tok(0xF1).Tok(0xF1);
  return H.Method(Object, kESetUid, P);
}

// The named values of an Enterprise Get result, F0 F0 F0 {F2 name value F3}
// F1 F1 F1, in order; the value as its raw tokens. False on any other shape.
inline bool EGetColumns(const Reply &R, std::vector<std::pair<std::string, std::vector<Tok>>> *Out) {
  std::vector<Tok> T = Decode(R.Payload);
  auto Is = [&](size_t I, uint8_t B) { return I < T.size() && T[I].Control && T[I].Byte == B; };
  if (!Is(0, 0xF0) || !Is(1, 0xF0) || !Is(2, 0xF0)) return false;
  size_t I = 3;
  Out->clear();
  while (Is(I, 0xF2)) {
    if (I + 1 >= T.size() || !T[I + 1].IsBytes) return false;
    std::string Name(T[I + 1].Data.begin(), T[I + 1].Data.end());
    std::vector<Tok> Value;
    size_t J = I + 2;
    int Depth = 0;
    while (J < T.size() && !(Depth == 0 && Is(J, 0xF3))) {
      if (Is(J, 0xF0)) Depth++;
      if (Is(J, 0xF1)) Depth--;
      Value.push_back(T[J++]);
    }
    if (J >= T.size()) return false;
    Out->emplace_back(Name, Value);
    I = J + 1;
  }
  return Is(I, 0xF1) && Is(I + 1, 0xF1) && Is(I + 2, 0xF1) && Is(I + 3, 0xF9);
}

inline sim::DriveConfig EnterpriseConfig(sim::Ssc AlsoListed = sim::Ssc::None) {
  return With([&](sim::DriveConfig &C) {
    C.ssc = sim::Ssc::Enterprise;
    C.alsoListedSsc = AlsoListed;
  });
}

}  // namespace testsupport
