/*
 * Serves SCSI logical units over iSCSI on the loopback address. Target::Open opens the units, arms
 * the faults and binds the port; Target::Run then accepts connections and gives each a detached
 * thread with its own Connection. Connection::Run reads one PDU at a time, holds the peer to the
 * login and discovery phases and dispatches by opcode. Commands end in Execute, at once or after
 * R2T and Data-Out rounds have gathered the write data. Answers go through Send, which numbers and
 * writes them under one mutex, because delayed answers come from other threads.
 */
#include "sim/iscsi/IscsiTarget.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "sim/iscsi/IscsiPdu.h"

namespace iscsi {

namespace {

constexpr uint32_t kCommandWindow = 32;
constexpr uint32_t kMaxBurst = 262144;
constexpr uint32_t kMaxFirstBurst = 65536;
constexpr uint32_t kMaxLoginText = 65536;
constexpr uint32_t kMaxPendingWrites = 32;
constexpr uint32_t kMaxCommandData = 8 << 20;  // of one command, either way
constexpr int kMaxConnections = 16;

// Keeps the order right across the wrap: A = 1 and B = 0xFFFFFFFF differ by 2, so 1 counts as the
// later number.
bool SnAfter(uint32_t A, uint32_t B) { return A != B && (uint32_t)(A - B) < 0x80000000u; }  // serial arithmetic

std::string Hex(uint32_t V, int Digits = 2) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0x%0*x", Digits, V);
  return Text;
}

// A LUN field in peripheral or flat addressing; anything else is no LUN.
uint32_t DecodeLun(const uint8_t *Field) {
  uint8_t Method = Field[0] >> 6;
  if (Method == 0) return Field[1];
  if (Method == 1) return (uint32_t)(Field[0] & 0x3F) << 8 | Field[1];
  // This value lies past LunCount, so Execute treats it as a unit that is not there.
  return 0xFFFFFFFF;
}

// Eof is written only on failure: true when the peer closed before the first byte, which is an
// orderly end between PDUs, false when it closed partway or recv failed.
bool ReadFully(int Fd, uint8_t *Out, size_t Size, bool *Eof) {
  size_t At = 0;
  while (At < Size) {
    ssize_t Got = recv(Fd, Out + At, Size - At, 0);
    if (Got == 0) {
      *Eof = At == 0;
      return false;
    }
    if (Got < 0) {
      if (errno == EINTR) continue;
      *Eof = false;
      return false;
    }
    At += (size_t)Got;
  }
  return true;
}

bool WriteFully(int Fd, const uint8_t *Data, size_t Size) {
  size_t At = 0;
  while (At < Size) {
    // MSG_NOSIGNAL makes a write to a connection the peer has closed fail with an error; without
    // it SIGPIPE could end the whole process.
    ssize_t Put = send(Fd, Data + At, Size - At, MSG_NOSIGNAL);
    if (Put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    At += (size_t)Put;
  }
  return true;
}

// How Send treats StatSN. kAdvance writes it and uses it up, for PDUs that carry a status or a
// response; kCurrent writes the present value without using it up, for an R2T; kNone leaves the
// field alone, for Data-In without status.
enum class Sn { kAdvance, kCurrent, kNone };

// A write whose data has not all arrived. The size of Command.DataOut is also the offset the next
// Data-Out must have; BurstEnd is where the data of the present R2T stops, and Expected is where
// the whole transfer does.
struct PendingWrite {
  ScsiCommand Command;
  uint32_t Lun = 0;
  uint8_t LunField[8] = {};
  uint32_t Itt = 0;
  uint32_t Expected = 0;
  uint32_t BurstEnd = 0;
  uint32_t R2tSn = 0;
  bool ReadToo = false;
};

// One initiator's connection, driven by the thread that calls Run. The login state, Writes_ and
// Delayed_ belong to that thread alone. StatSn_ and ExpCmdSn_ are also used by the threads that
// send delayed answers, so they are touched under SendMutex_. A handler that returns false ends
// the loop in Run.
class Connection {
 public:
  Connection(Target &T, int Fd) : T_(T), Fd_(Fd) {}
  void Run();

 private:
  bool ReadPdu(Pdu *Out, bool *Eof);
  bool Send(Pdu &P, Sn Mode);
  void Close() {
    // The exchange lets at most one call shut the socket down. The descriptor itself stays open
    // until the end of Run, because delayed threads may still be using it.
    if (!Closed_.exchange(true)) shutdown(Fd_, SHUT_RDWR);
  }
  void ProtocolError(const std::string &Why);
  bool HandleLogin(const Pdu &P);
  bool HandleText(const Pdu &P);
  bool HandleNop(const Pdu &P);
  bool HandleCommand(const Pdu &P);
  bool HandleDataOut(const Pdu &P);
  bool HandleTaskManagement(const Pdu &P);
  bool HandleLogout(const Pdu &P);
  void TrackCmdSn(const Pdu &P);
  void SendR2t(PendingWrite &W, uint32_t Ttt);
  void Execute(const ScsiCommand &Command, uint32_t LunNumber, const uint8_t *LunField, uint32_t Itt, bool Read);
  void LoginReject(const Pdu &P, uint8_t Class, uint8_t Detail, const std::string &Why);

  Target &T_;
  int Fd_;
  std::mutex SendMutex_;
  std::atomic<bool> Closed_{false};
  uint32_t StatSn_ = 1, ExpCmdSn_ = 0;
  bool FullFeature_ = false, Discovery_ = false, SentLoginKeys_ = false, LoginStarted_ = false;
  uint16_t Tsih_ = 0;
  // These hold until the login changes them: PeerMaxRecv_ takes the peer's declared value, while
  // the two burst limits can only go down.
  uint32_t PeerMaxRecv_ = 8192, MaxBurst_ = kMaxBurst, FirstBurst_ = kMaxFirstBurst;
  bool ImmediateData_ = true;
  std::vector<uint8_t> LoginText_;
  std::map<uint32_t, PendingWrite> Writes_;  // by target transfer tag
  uint32_t NextTtt_ = 1;
  std::vector<std::thread> Delayed_;
  std::string Peer_;
};

void Connection::ProtocolError(const std::string &Why) {
  T_.Log("connection " + Peer_ + ": malformed PDU (" + Why + "): connection closed");
  Close();
}

bool Connection::ReadPdu(Pdu *Out, bool *Eof) {
  std::vector<uint8_t> Buffer(kBhsSize);
  if (!ReadFully(Fd_, Buffer.data(), kBhsSize, Eof)) return false;
  PduLengths Lengths;
  std::string Why = CheckHeader(Buffer.data(), &Lengths);
  if (!Why.empty()) {
    ProtocolError(Why + ", opcode " + Hex(Buffer[0] & 0x3F));
    return false;
  }
  // CheckHeader has bounded both lengths, so the buffer is at most 48 + 1020 + 65536 = 66604
  // bytes.
  Buffer.resize(Lengths.Total());
  bool RestEof = false;
  if (!ReadFully(Fd_, Buffer.data() + kBhsSize, Buffer.size() - kBhsSize, &RestEof)) {
    ProtocolError("the connection ended inside a PDU");
    return false;
  }
  size_t Consumed = 0;
  // The buffer is exactly one PDU long and its header has passed, so what can still fail here is
  // the AHS chain.
  if (ParsePdu(Buffer.data(), Buffer.size(), Out, &Consumed, &Why) != ParseResult::kComplete) {
    ProtocolError(Why);
    return false;
  }
  return true;
}

// Numbering and writing share one lock, so StatSN values reach the wire in the order they were
// given out. The numbers are written into P itself. False means the connection is closed or the
// write failed.
bool Connection::Send(Pdu &P, Sn Mode) {
  std::lock_guard<std::mutex> Lock(SendMutex_);
  if (Closed_) return false;
  if (Mode != Sn::kNone) PutBe32(P.Bhs + 24, StatSn_);
  if (Mode == Sn::kAdvance) StatSn_++;
  PutBe32(P.Bhs + 28, ExpCmdSn_);
  // The highest CmdSN the peer may use: with ExpCmdSn_ at 100 and a window of 32 it may send 100
  // to 131.
  PutBe32(P.Bhs + 32, ExpCmdSn_ + kCommandWindow - 1);
  std::vector<uint8_t> Bytes = Serialize(P);
  if (!WriteFully(Fd_, Bytes.data(), Bytes.size())) {
    Closed_ = true;
    return false;
  }
  return true;
}

// Immediate PDUs do not use up a CmdSN, so they leave the counter alone. With 5 expected, a 7
// moves it to 8, gap included, and a 4 changes nothing. The lock is needed because Send may read
// the counter from a delayed thread.
void Connection::TrackCmdSn(const Pdu &P) {
  if (P.Immediate()) return;
  std::lock_guard<std::mutex> Lock(SendMutex_);
  uint32_t CmdSn = Be32(P.Bhs + 24);
  if (CmdSn == ExpCmdSn_ || SnAfter(CmdSn, ExpCmdSn_)) ExpCmdSn_ = CmdSn + 1;
}

// Sends the refusal before closing, so the initiator learns the status class and detail. It
// returns nothing; callers write it before a comma and false, which ends the loop in Run.
void Connection::LoginReject(const Pdu &P, uint8_t Class, uint8_t Detail, const std::string &Why) {
  T_.Log("connection " + Peer_ + ": login refused (" + Why + ")");
  Pdu R;
  R.Bhs[0] = kOpLoginResponse;
  R.Bhs[1] = P.Bhs[1] & 0x0C;  // current stage, no transit
  std::memcpy(R.Bhs + 8, P.Bhs + 8, 6);
  std::memcpy(R.Bhs + 16, P.Bhs + 16, 4);
  R.Bhs[36] = Class;
  R.Bhs[37] = Detail;
  Send(R, Sn::kAdvance);
  Close();
}

// Collects text in LoginText_ while requests carry the continue bit, and parses the keys once one
// comes without it. An initiator may pass through several stages; a transit to stage 3 completes
// the login and sets FullFeature_.
bool Connection::HandleLogin(const Pdu &P) {
  if (FullFeature_) {
    ProtocolError("a login request in the full feature phase");
    return false;
  }
  bool Transit = (P.Bhs[1] & 0x80) != 0, Continue = (P.Bhs[1] & 0x40) != 0;
  uint8_t Csg = (P.Bhs[1] >> 2) & 3, Nsg = P.Bhs[1] & 3;
  // Stages are 0 (security), 1 (operational) and 3 (full feature); 2 does not exist. A transit
  // must go forward, so 0 to 1 or 0 to 3 passes and 1 to 1 does not, and it cannot be combined
  // with text still to come.
  if (Csg == 2 || (Transit && (Nsg == 2 || Nsg <= Csg)) || (Transit && Continue)) {
    ProtocolError("a login request with an invalid stage transition");
    return false;
  }
  if (!LoginStarted_) {
    LoginStarted_ = true;
    std::lock_guard<std::mutex> Lock(SendMutex_);
    ExpCmdSn_ = Be32(P.Bhs + 24);  // login is immediate: the first command reuses it
  }
  // Byte 3 is the lowest version the initiator accepts, so anything but 0 leaves no version in
  // common.
  if (P.Bhs[3] != 0) return LoginReject(P, 2, 0x05, "no common protocol version"), false;
  // CheckHeader limits one request; this limits the sum over a chain of continued ones.
  if (LoginText_.size() + P.Data.size() > kMaxLoginText) {
    ProtocolError("login text over 64 KiB");
    return false;
  }
  LoginText_.insert(LoginText_.end(), P.Data.begin(), P.Data.end());

  Pdu R;
  R.Bhs[0] = kOpLoginResponse;
  std::memcpy(R.Bhs + 8, P.Bhs + 8, 6);  // ISID
  std::memcpy(R.Bhs + 16, P.Bhs + 16, 4);
  if (Continue) {  // more text follows in the next request: acknowledge, stay
    R.Bhs[1] = (uint8_t)(Csg << 2);
    return Send(R, Sn::kAdvance);
  }

  TextKeys Keys;
  std::string Why = ParseTextKeys(LoginText_, &Keys);
  // The next stage's request starts with empty text; otherwise the keys of this one would be
  // parsed and answered again.
  LoginText_.clear();
  if (!Why.empty()) {
    ProtocolError(Why);
    return false;
  }
  std::vector<uint8_t> &Reply = R.Data;
  std::string TargetName, InitiatorName;
  bool HaveSessionType = false;
  for (const auto &KeyValue : Keys) {
    const std::string &Key = KeyValue.first, &Value = KeyValue.second;
    // Looks for Want as a whole item of a comma-separated list: "CHAP,None" offers None, "NoneX"
    // does not.
    auto Offers = [&](const std::string &Want) {
      std::istringstream List(Value);
      for (std::string Item; std::getline(List, Item, ',');) {
        if (Item == Want) return true;
      }
      return false;
    };
    auto Number = [&](uint32_t *Out) {
      char *End = nullptr;
      unsigned long long V = std::strtoull(Value.c_str(), &End, 10);
      // End must reach the end of the value, so "512k" fails at the k. A number too large for
      // strtoull comes back as its maximum and fails the last test.
      if (Value.empty() || *End != 0 || V > 0xFFFFFFFFull) return false;
      *Out = (uint32_t)V;
      return true;
    };
    uint32_t N = 0;
    if (Key == "InitiatorName") {
      InitiatorName = Value;
    } else if (Key == "TargetName") {
      TargetName = Value;
    } else if (Key == "SessionType") {
      HaveSessionType = true;
      if (Value == "Discovery") {
        Discovery_ = true;
      } else if (Value != "Normal") {
        return LoginReject(P, 2, 0x07, "session type " + Value), false;
      }
    } else if (Key == "InitiatorAlias") {
    } else if (Key == "AuthMethod") {
      if (!Offers("None")) return LoginReject(P, 2, 0x01, "authentication required by the initiator"), false;
      AppendTextKey(&Reply, Key, "None");
    } else if (Key == "HeaderDigest" || Key == "DataDigest") {
      if (!Offers("None")) return LoginReject(P, 2, 0x07, Key + " without None"), false;
      AppendTextKey(&Reply, Key, "None");
    } else if (Key == "MaxRecvDataSegmentLength") {
      // A declaration and not a negotiation, so it gets no answer here; the target announces its
      // own limit further down.
      if (!Number(&N) || N < 512 || N > 16777215) return LoginReject(P, 2, 0x07, Key + "=" + Value), false;
      PeerMaxRecv_ = N;
    } else if (Key == "MaxBurstLength" || Key == "FirstBurstLength") {
      if (!Number(&N) || N < 512 || N > 16777215) return LoginReject(P, 2, 0x07, Key + "=" + Value), false;
      uint32_t &Mine = Key == "MaxBurstLength" ? MaxBurst_ : FirstBurst_;
      // The lower side wins: an offer of 1048576 leaves MaxBurst_ at 262144, an offer of 16384
      // brings it to 16384. The result is stored, so it binds the transfers that follow.
      Mine = std::min(N, Mine);
      AppendTextKey(&Reply, Key, std::to_string(Mine));
    } else if (Key == "InitialR2T") {
      AppendTextKey(&Reply, Key, "Yes");  // OR: every write waits for an R2T beyond its immediate data
    } else if (Key == "ImmediateData") {
      ImmediateData_ = Value == "Yes";
      AppendTextKey(&Reply, Key, ImmediateData_ ? "Yes" : "No");
    } else if (Key == "DataPDUInOrder" || Key == "DataSequenceInOrder") {
      AppendTextKey(&Reply, Key, "Yes");
    } else if (Key == "DefaultTime2Wait" || Key == "DefaultTime2Retain" || Key == "ErrorRecoveryLevel") {
      // DefaultTime2Wait is answered as offered, up to 3600; the other two, or an offer that is no
      // number, get 0.
      AppendTextKey(&Reply, Key, Key == "DefaultTime2Wait" && Number(&N) ? std::to_string(std::min(N, 3600u)) : "0");
    } else if (Key == "MaxOutstandingR2T" || Key == "MaxConnections") {
      AppendTextKey(&Reply, Key, "1");
    } else if (Key == "IFMarker" || Key == "OFMarker") {
      AppendTextKey(&Reply, Key, "No");
    } else if (Key == "IFMarkInt" || Key == "OFMarkInt") {
      AppendTextKey(&Reply, Key, "Irrelevant");
    } else {
      AppendTextKey(&Reply, Key, "NotUnderstood");
    }
  }
  // Runs once, on the first request whose text is complete. Later stages need not repeat the
  // names, and the target's own declarations are not sent twice.
  if (!SentLoginKeys_) {
    if (InitiatorName.empty()) return LoginReject(P, 2, 0x07, "no InitiatorName"), false;
    if (!Discovery_ && TargetName != T_.Iqn()) {
      return LoginReject(P, 2, 0x03, "no target " + (TargetName.empty() ? std::string("named") : TargetName)), false;
    }
    (void)HaveSessionType;
    if (!Discovery_) AppendTextKey(&Reply, "TargetPortalGroupTag", "1");
    AppendTextKey(&Reply, "MaxRecvDataSegmentLength", std::to_string(kMaxRecvDataSegment));
    SentLoginKeys_ = true;
    T_.Log("connection " + Peer_ + ": login of " + InitiatorName + (Discovery_ ? " (discovery)" : " to " + TargetName));
  }
  R.Bhs[1] = (uint8_t)((Transit ? 0x80 : 0) | Csg << 2 | (Transit ? Nsg : 0));
  if (Transit && Nsg == 3) {
    // A TSIH of zero asks for a new session and gets the next number; any other value is kept.
    // Until this point the responses carry the initial 0.
    Tsih_ = Be16(P.Bhs + 14) != 0 ? (uint16_t)Be16(P.Bhs + 14) : T_.NextTsih();
    FullFeature_ = true;
  }
  PutBe16(R.Bhs + 14, Tsih_);
  return Send(R, Sn::kAdvance);
}

bool Connection::HandleText(const Pdu &P) {
  TrackCmdSn(P);
  TextKeys Keys;
  std::string Why = ParseTextKeys(P.Data, &Keys);
  if (!Why.empty()) {
    ProtocolError(Why);
    return false;
  }
  Pdu R;
  R.Bhs[0] = kOpTextResponse;
  R.Bhs[1] = 0x80;
  std::memcpy(R.Bhs + 8, P.Bhs + 8, 8);
  std::memcpy(R.Bhs + 16, P.Bhs + 16, 4);
  PutBe32(R.Bhs + 20, kReservedTag);
  for (const auto &[Key, Value] : Keys) {
    if (Key == "SendTargets") {
      AppendTextKey(&R.Data, "TargetName", T_.Iqn());
      // The ",1" is the portal group tag and has to agree with the TargetPortalGroupTag that
      // HandleLogin sends.
      AppendTextKey(&R.Data, "TargetAddress", "127.0.0.1:" + std::to_string(T_.Port()) + ",1");
    } else {
      AppendTextKey(&R.Data, Key, "NotUnderstood");
    }
  }
  return Send(R, Sn::kAdvance);
}

bool Connection::HandleNop(const Pdu &P) {
  TrackCmdSn(P);
  if (P.Itt() == kReservedTag) return true;  // an answer to a ping of ours: nothing to say
  Pdu R;
  R.Bhs[0] = kOpNopIn;
  R.Bhs[1] = 0x80;
  std::memcpy(R.Bhs + 8, P.Bhs + 8, 8);
  std::memcpy(R.Bhs + 16, P.Bhs + 16, 4);
  PutBe32(R.Bhs + 20, kReservedTag);
  R.Data = P.Data;
  return Send(R, Sn::kAdvance);
}

// Checks the PDU against the negotiated limits, then takes one of two ways: a write still short of
// data is stored in Writes_ and asked for by R2T, anything else goes straight to Execute.
bool Connection::HandleCommand(const Pdu &P) {
  TrackCmdSn(P);
  bool Read = (P.Bhs[1] & 0x40) != 0, Write = (P.Bhs[1] & 0x20) != 0;
  uint32_t Expected = Be32(P.Bhs + 20);
  ScsiCommand Command;
  std::memcpy(Command.Cdb, P.Bhs + 32, 16);
  Command.ExpectedLength = Expected;
  uint32_t LunNumber = DecodeLun(P.Bhs + 8);
  if (!P.Data.empty() && !Write) {
    ProtocolError("immediate data on a command that writes nothing");
    return false;
  }
  if (!P.Data.empty() && (!ImmediateData_ || P.Data.size() > Expected || P.Data.size() > FirstBurst_)) {
    ProtocolError("immediate data beyond what was negotiated or expected");
    return false;
  }
  // ParsePdu has already walked this chain, so the lengths read here stay inside P.Ahs. Each step
  // skips the 4-byte segment header and the padded length; byte 2 of a segment is its type.
  for (size_t At = 0; At + 4 <= P.Ahs.size(); At += 4 + ((Be16(&P.Ahs[At]) + 3) & ~3u)) {
    if (P.Ahs[At + 2] == 1) {  // an extended CDB: no command of this target has one
      Pdu R;
      R.Bhs[0] = kOpScsiResponse;
      R.Bhs[1] = 0x80;
      R.Bhs[3] = kStatusCheckCondition;
      std::memcpy(R.Bhs + 16, P.Bhs + 16, 4);
      std::vector<uint8_t> Sense = FixedSense(kSenseIllegalRequest, 0x20, 0x00);
      R.Data = {0, (uint8_t)Sense.size()};
      R.Data.insert(R.Data.end(), Sense.begin(), Sense.end());
      return Send(R, Sn::kAdvance);
    }
  }
  // Must come before the reserve below, which would otherwise ask for whatever the header names,
  // up to 4 GiB.
  if (Expected > kMaxCommandData) {
    ProtocolError("a command expecting more than 8 MiB");
    return false;
  }
  if (Write && P.Data.size() < Expected) {
    if (Writes_.size() >= kMaxPendingWrites) {
      ProtocolError("more writes waiting for data than R2Ts allowed");
      return false;
    }
    uint32_t Ttt = NextTtt_++;
    // The reserved value means "no tag" on the wire, so the counter starts again at 1 before it
    // can be handed out.
    if (NextTtt_ == kReservedTag) NextTtt_ = 1;
    PendingWrite &W = Writes_[Ttt];
    W.Command = Command;
    W.Command.DataOut = P.Data;
    W.Command.DataOut.reserve(Expected);
    W.Lun = LunNumber;
    std::memcpy(W.LunField, P.Bhs + 8, 8);
    W.Itt = P.Itt();
    W.Expected = Expected;
    W.ReadToo = Read;
    SendR2t(W, Ttt);
    return !Closed_;
  }
  Command.DataOut = P.Data;
  Execute(Command, LunNumber, P.Bhs + 8, P.Itt(), Read);
  return !Closed_;
}

// Asks for the next stretch of a write, starting where the received data ends. With 300000 bytes
// expected, 8192 of them immediate, and a MaxBurst_ of 262144, the first R2T covers 8192 to 270336
// and the second the remaining 29664. HandleDataOut lets no data past BurstEnd, so Expected -
// Offset cannot wrap.
void Connection::SendR2t(PendingWrite &W, uint32_t Ttt) {
  uint32_t Offset = (uint32_t)W.Command.DataOut.size();
  uint32_t Length = std::min(W.Expected - Offset, MaxBurst_);
  W.BurstEnd = Offset + Length;
  Pdu R;
  R.Bhs[0] = kOpR2t;
  R.Bhs[1] = 0x80;
  std::memcpy(R.Bhs + 8, W.LunField, 8);
  PutBe32(R.Bhs + 16, W.Itt);
  PutBe32(R.Bhs + 20, Ttt);
  PutBe32(R.Bhs + 36, W.R2tSn++);
  PutBe32(R.Bhs + 40, Offset);
  PutBe32(R.Bhs + 44, Length);
  Send(R, Sn::kCurrent);
}

// Data-Out carries no CmdSN, so TrackCmdSn is not called here. The transfer tag finds the write,
// and the task tag must match it as well.
bool Connection::HandleDataOut(const Pdu &P) {
  uint32_t Ttt = Be32(P.Bhs + 20);
  auto It = Writes_.find(Ttt);
  if (It == Writes_.end() || It->second.Itt != P.Itt()) {
    ProtocolError("data-out for no transfer the target asked for");
    return false;
  }
  PendingWrite &W = It->second;
  uint32_t Offset = Be32(P.Bhs + 40);
  // Data must arrive in order and without gaps. The offset is compared first; once it equals the
  // size received, it cannot lie past BurstEnd and the subtraction cannot wrap.
  if (Offset != W.Command.DataOut.size() || P.Data.size() > W.BurstEnd - Offset) {
    ProtocolError("data-out at an offset or of a length outside the transfer asked for");
    return false;
  }
  W.Command.DataOut.insert(W.Command.DataOut.end(), P.Data.begin(), P.Data.end());
  uint32_t Have = (uint32_t)W.Command.DataOut.size();
  if (Have == W.Expected) {
    // The command is moved out and its entry erased before it runs, so the tag is spent and the
    // slot is free. W and It are invalid from the erase on.
    PendingWrite Done = std::move(W);
    Writes_.erase(It);
    Execute(Done.Command, Done.Lun, Done.LunField, Done.Itt, Done.ReadToo);
  } else if (P.Final()) {
    // The final bit ends a burst, and only a full one earns the next R2T. Data without that bit is
    // just added, and the loop waits for more.
    if (Have != W.BurstEnd) {
      ProtocolError("a data-out sequence that ended short of its burst");
      return false;
    }
    SendR2t(W, Ttt);
  }
  return !Closed_;
}

// Runs the command to its end and builds all the answer PDUs before it looks at the drop and delay
// faults, so a command whose answer is dropped or held back has still taken effect.
void Connection::Execute(const ScsiCommand &Command, uint32_t LunNumber, const uint8_t *LunField, uint32_t Itt,
                         bool Read) {
  // Comes first, so that a fault or mark written to the control file before this command already
  // counts for it.
  T_.PollControl();
  uint8_t Op = Command.Cdb[0];
  ScsiResult Result;
  Lun *L = LunNumber < T_.LunCount() ? T_.LunAt(LunNumber) : nullptr;
  // Tested before the missing unit, so the list can be had through any LUN.
  if (Op == 0xA0) {  // REPORT LUNS
    Result.DataIn.assign(8, 0);
    // The length leaves out the 8-byte list header: two units give 16 here and 24 bytes of list in
    // all.
    PutBe32(Result.DataIn.data(), (uint32_t)T_.LunCount() * 8);
    for (uint32_t I = 0; I < T_.LunCount(); I++) {
      uint8_t Entry[8] = {(uint8_t)(I >> 8), (uint8_t)I};
      Result.DataIn.insert(Result.DataIn.end(), Entry, Entry + 8);
    }
    Result.DataIn.resize(Be32(Command.Cdb + 6), 0);
  } else if (L == nullptr) {
    // A standard INQUIRY to a missing unit succeeds and says in byte 0 that nothing is there;
    // asking for a vital product data page (bit 0 set) gets a CHECK CONDITION like other commands.
    if (Op == 0x12 && (Command.Cdb[1] & 1) == 0) {
      Result.DataIn.assign(36, 0);
      Result.DataIn[0] = 0x7F;  // no logical unit here
      // The additional length counts the bytes after this one: 36 - 5 = 31.
      Result.DataIn[4] = 31;
      Result.DataIn.resize(Be16(Command.Cdb + 3), 0);
    } else {
      Result.Status = kStatusCheckCondition;
      Result.Sense = FixedSense(kSenseIllegalRequest, 0x25, 0x00);  // logical unit not supported
    }
  } else {
    L->Execute(Command, &Result);
    T_.ReportLun(LunNumber);
  }
  // Fixed-format sense has its key in byte 2 and the ASC and ASCQ in bytes 12 and 13. The size
  // test makes those reads valid, here and in the verbose line.
  bool Refused = Result.Status == kStatusCheckCondition && Result.Sense.size() >= 14;
  if (Refused && Result.Sense[2] == kSenseIllegalRequest && Result.Sense[12] == 0x20 && Result.Sense[13] == 0) {
    T_.Log("lun " + std::to_string(LunNumber) + ": opcode " + Hex(Op) + " not supported (ILLEGAL REQUEST)");
  }
  if (T_.Verbose()) {
    std::string Cdb;
    for (int I = 0; I < 16; I++) Cdb += (I ? " " : "") + Hex(Command.Cdb[I]).substr(2);
    T_.Log("lun " + std::to_string(LunNumber) + ": cdb " + Cdb + " -> " +
           (Refused ? "sense " + Hex(Result.Sense[2], 1) + "/" + Hex(Result.Sense[12]) + "/" + Hex(Result.Sense[13])
                    : "good, " + std::to_string(Result.DataIn.size()) + " bytes"));
  }

  // The answer: Data-In PDUs carrying the status on the last one, or a SCSI
  // Response (with the sense data after a CHECK CONDITION).
  uint32_t Expected = Command.ExpectedLength;
  std::vector<uint8_t> Data = Read ? Result.DataIn : std::vector<uint8_t>();
  uint8_t ResidualFlags = 0;
  uint32_t Residual = 0;
  // A command without the read bit cannot be sent data, so all of it counts as overflow. For a
  // read, 36 bytes against 4096 expected is an underflow of 4060, and 100 against 64 is cut to 64
  // with an overflow of 36.
  if (!Read && !Result.DataIn.empty()) {
    ResidualFlags = 0x04;
    Residual = (uint32_t)Result.DataIn.size();
  } else if (Data.size() > Expected) {
    ResidualFlags = 0x04;  // overflow
    Residual = (uint32_t)Data.size() - Expected;
    Data.resize(Expected);
  } else if (Read && Data.size() < Expected) {
    ResidualFlags = 0x02;  // underflow
    Residual = Expected - (uint32_t)Data.size();
  }
  std::vector<Pdu> Answer;
  // No Data-In may exceed what the peer declared. At 65536, an answer of 150000 bytes becomes
  // three PDUs of 65536, 65536 and 18928 bytes, with DataSN 0 to 2.
  uint32_t Chunk = std::max<uint32_t>(512, std::min(PeerMaxRecv_, kMaxRecvDataSegment));
  for (uint32_t Offset = 0, DataSn = 0; Offset < Data.size(); Offset += Chunk, DataSn++) {
    Pdu D;
    D.Bhs[0] = kOpDataIn;
    uint32_t Length = std::min<uint32_t>(Chunk, (uint32_t)Data.size() - Offset);
    bool Last = Offset + Length == Data.size();
    std::memcpy(D.Bhs + 8, LunField, 8);
    PutBe32(D.Bhs + 16, Itt);
    PutBe32(D.Bhs + 20, kReservedTag);
    PutBe32(D.Bhs + 36, DataSn);
    PutBe32(D.Bhs + 40, Offset);
    D.Data.assign(Data.begin() + Offset, Data.begin() + Offset + Length);
    // A good status rides on the last Data-In and saves a separate response. A CHECK CONDITION has
    // sense data to carry, so it gets a SCSI Response after the data.
    if (Last && Result.Status == kStatusGood) {
      D.Bhs[1] = (uint8_t)(0x80 | 0x01 | ResidualFlags);  // final, with status
      D.Bhs[3] = kStatusGood;
      PutBe32(D.Bhs + 44, Residual);
    }
    Answer.push_back(std::move(D));
  }
  if (Data.empty() || Result.Status != kStatusGood) {
    Pdu R;
    R.Bhs[0] = kOpScsiResponse;
    R.Bhs[1] = (uint8_t)(0x80 | ResidualFlags);
    R.Bhs[3] = Result.Status;
    PutBe32(R.Bhs + 16, Itt);
    // The number of Data-In PDUs that precede this response, which is why it is read before R
    // joins the answer.
    PutBe32(R.Bhs + 36, (uint32_t)Answer.size());
    PutBe32(R.Bhs + 44, Residual);
    if (Result.Status != kStatusGood) {
      R.Data = {(uint8_t)(Result.Sense.size() >> 8), (uint8_t)Result.Sense.size()};
      R.Data.insert(R.Data.end(), Result.Sense.begin(), Result.Sense.end());
    }
    Answer.push_back(std::move(R));
  }

  Fault F;
  // Drop is looked for before delay, so a dropped command does not use up a delay armed for the
  // same opcode.
  if (T_.Faults().Take(FaultKind::kDrop, Op, &F)) {
    T_.Log("fault: connection " + Peer_ + " dropped in the middle of opcode " + Hex(Op) + " (executed, no answer)");
    // Only data is sent in part; an answer that is a lone SCSI Response is withheld altogether.
    if (Answer.size() > 1 || (!Answer.empty() && Answer[0].Opcode() == kOpDataIn)) {
      Pdu Half = Answer[0];
      // Without these flags the PDU is neither final nor carries a status, so the initiator sees
      // the command cut off: of a first PDU of 4096 bytes it gets 2048.
      Half.Bhs[1] = 0;
      Half.Bhs[3] = 0;
      Half.Data.resize(Half.Data.size() / 2);
      Send(Half, Sn::kNone);
    }
    Close();
    return;
  }
  if (T_.Faults().Take(FaultKind::kDelay, Op, &F)) {
    T_.Log("fault: answer to opcode " + Hex(Op) + " held back " + std::to_string(F.Millis) + " ms");
    uint32_t Millis = F.Millis;
    // The thread takes its own copy of the answer, as the local one is gone when Execute returns.
    // It may use this because Run joins Delayed_ before the connection ends. Meanwhile the reading
    // thread goes on, so later commands can be answered first.
    Delayed_.emplace_back([this, Answer, Millis]() mutable {
      auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Millis);
      // Sleeping in steps of 20 ms lets a closed connection end the wait early; otherwise the join
      // in Run could last the whole delay, up to ten minutes.
      while (!Closed_ && std::chrono::steady_clock::now() < Until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      for (Pdu &A : Answer) {
        bool Status = A.Opcode() == kOpScsiResponse || (A.Bhs[1] & 0x01) != 0;
        // StatSN is given out only now, so a delayed answer takes the number that is current when
        // it leaves.
        if (!Send(A, Status ? Sn::kAdvance : Sn::kNone)) return;
      }
    });
    return;
  }
  for (Pdu &A : Answer) {
    // Bit 0 of byte 1 marks a Data-In with status. Data without it must not use up a StatSN.
    bool Status = A.Opcode() == kOpScsiResponse || (A.Bhs[1] & 0x01) != 0;
    if (!Send(A, Status ? Sn::kAdvance : Sn::kNone)) return;
  }
}

// Each function gets a response with its outcome in byte 2, and the connection goes on. The resets
// act on the logical units and leave answers waiting in Delayed_ alone.
bool Connection::HandleTaskManagement(const Pdu &P) {
  TrackCmdSn(P);
  uint8_t Function = P.Bhs[1] & 0x7F;
  uint8_t Response = 0;  // function complete
  uint32_t LunNumber = DecodeLun(P.Bhs + 8);
  switch (Function) {
    case 1:  // ABORT TASK: answers already gone or held back are not recalled
    case 2:  // ABORT TASK SET
    case 3:  // CLEAR ACA
    case 4:  // CLEAR TASK SET
      break;
    case 5:  // LOGICAL UNIT RESET
      if (Lun *L = T_.LunAt(LunNumber)) {
        L->Reset();
      } else {
        Response = 2;  // no such LUN
      }
      T_.Log("lun " + std::to_string(LunNumber) + ": logical unit reset");
      break;
    case 6:  // TARGET WARM RESET
    case 7:  // TARGET COLD RESET
      for (size_t I = 0; I < T_.LunCount(); I++) T_.LunAt(I)->Reset();
      T_.Log("target reset");
      break;
    case 8:
      Response = 4;  // task reassignment not supported
      break;
    default:
      Response = 5;  // not supported
  }
  Pdu R;
  R.Bhs[0] = kOpTaskManagementResponse;
  R.Bhs[1] = 0x80;
  R.Bhs[2] = Response;
  std::memcpy(R.Bhs + 16, P.Bhs + 16, 4);
  return Send(R, Sn::kAdvance);
}

// The response has to go out before Close, since Send refuses once Closed_ is set. For the same
// reason answers still held back are not sent after a logout.
bool Connection::HandleLogout(const Pdu &P) {
  TrackCmdSn(P);
  Pdu R;
  R.Bhs[0] = kOpLogoutResponse;
  R.Bhs[1] = 0x80;
  std::memcpy(R.Bhs + 16, P.Bhs + 16, 4);
  Send(R, Sn::kAdvance);
  T_.Log("connection " + Peer_ + ": logout");
  Close();
  return false;
}

void Connection::Run() {
  sockaddr_in Address{};
  socklen_t Size = sizeof(Address);
  if (getpeername(Fd_, (sockaddr *)&Address, &Size) == 0 && Address.sin_family == AF_INET) {
    Peer_ = "127.0.0.1:" + std::to_string(ntohs(Address.sin_port));
  } else {
    Peer_ = "(local)";
  }
  for (;;) {
    Pdu P;
    bool Eof = false;
    if (!ReadPdu(&P, &Eof)) {
      // ProtocolError logs its reason and sets Closed_, so this line is left for an end that has
      // not been explained yet.
      if (!Closed_) T_.Log("connection " + Peer_ + (Eof ? ": closed by the initiator" : ": read failed"));
      break;
    }
    uint8_t Op = P.Opcode();
    if (!FullFeature_ && Op != kOpLogin) {
      ProtocolError("opcode " + Hex(Op) + " before the login completed");
      break;
    }
    // Discovery_ is set while the login is still going on, so FullFeature_ is tested too;
    // otherwise the remaining login requests would be refused.
    if (Discovery_ && FullFeature_ && Op != kOpText && Op != kOpNopOut && Op != kOpLogout) {
      ProtocolError("opcode " + Hex(Op) + " in a discovery session");
      break;
    }
    bool Go = true;
    switch (Op) {
      case kOpLogin:
        Go = HandleLogin(P);
        break;
      case kOpText:
        Go = HandleText(P);
        break;
      case kOpNopOut:
        Go = HandleNop(P);
        break;
      case kOpScsiCommand:
        Go = HandleCommand(P);
        break;
      case kOpDataOut:
        Go = HandleDataOut(P);
        break;
      case kOpTaskManagement:
        Go = HandleTaskManagement(P);
        break;
      case kOpLogout:
        Go = HandleLogout(P);
        break;
      // The reject returns the refused header as its data, so the initiator can tell which PDU is
      // meant, and the connection stays open.
      default: {  // SNACK: there is no error recovery to do at level 0
        Pdu R;
        R.Bhs[0] = kOpReject;
        R.Bhs[1] = 0x80;
        R.Bhs[2] = 0x04;  // protocol error
        PutBe32(R.Bhs + 16, kReservedTag);
        R.Data.assign(P.Bhs, P.Bhs + kBhsSize);
        Go = Send(R, Sn::kAdvance);
      }
    }
    if (!Go || Closed_) break;
  }
  // The order matters. Close makes the delayed threads give up their wait, the joins make sure
  // none still uses this object or the socket, and only then is the descriptor released; earlier,
  // its number could go to a new connection and receive a stale answer.
  Close();
  for (std::thread &D : Delayed_) D.join();
  close(Fd_);
}

}  // namespace

Target::Target(const TargetOptions &Options) : Options_(Options), Start_(std::chrono::steady_clock::now()) {}

Target::~Target() {
  if (Listen_ >= 0) close(Listen_);
  if (LogFile_ != nullptr) fclose(LogFile_);
}

// The lock keeps lines from different connections whole, and the flush makes each one visible to a
// reader of the log at once. Times are seconds since the target was constructed.
void Target::Log(const std::string &Line) {
  std::lock_guard<std::mutex> Lock(LogMutex_);
  double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start_).count();
  std::fprintf(LogFile_ != nullptr ? LogFile_ : stderr, "[%8.3f] %s\n", Seconds, Line.c_str());
  std::fflush(LogFile_ != nullptr ? LogFile_ : stderr);
}

uint16_t Target::NextTsih() {
  // After 65535 the counter wraps to 0, which in a login means "new session", so the number after
  // it is used.
  uint16_t V = ++Tsih_;
  return V == 0 ? ++Tsih_ : V;
}

void Target::Arm(const Fault &F) {
  switch (F.Kind) {
    case FaultKind::kNotReady:
    case FaultKind::kAttention:
      // Each unit is given the full count: "notready any 2" with three units arms 2 on every one
      // of them. Delay and drop concern the connection, so they go to the shared plan instead.
      for (auto &L : Luns_) {
        if (F.Kind == FaultKind::kNotReady) {
          L->ArmNotReady(F.Opcode, F.Count);
        } else {
          L->ArmUnitAttention(F.Opcode, F.Count);
        }
      }
      break;
    default:
      Faults_.Arm(F);
  }
  Log("fault armed: " + DescribeFault(F));
}

void Target::PollControl() {
  if (Options_.ControlPath.empty()) return;
  // Connection threads come here at the same time; without the lock two of them could read the
  // file before either removed it and arm its faults twice.
  std::lock_guard<std::mutex> Lock(ControlMutex_);
  std::ifstream In(Options_.ControlPath);
  if (!In) return;
  std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  In.close();
  // Removing the file makes its lines count once, and not again at the next command.
  unlink(Options_.ControlPath.c_str());
  std::istringstream Lines(Text);
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.find_first_not_of(" \t\r") == std::string::npos || Line[0] == '#') continue;
    if (Line.rfind("mark ", 0) == 0) {  // a line for whoever reads the log: where a test step began
      Log("mark: " + Line.substr(5));
      continue;
    }
    Fault F;
    std::string Why = ParseFault(Line, &F);
    if (!Why.empty()) {
      Log("control file: \"" + Line + "\" refused: " + Why);
      // A refused line is logged and skipped; the lines after it still apply.
      continue;
    }
    Arm(F);
  }
}

void Target::ReportLun(size_t Index) {
  std::lock_guard<std::mutex> Lock(ReportMutex_);
  Lun *L = LunAt(Index);
  std::string Trace = L->TakeTrace();
  if (Options_.Trace && !Trace.empty()) {
    std::istringstream Lines(Trace);
    for (std::string Line; std::getline(Lines, Line);) Log("lun " + std::to_string(Index) + "| " + Line);
  }
  uint32_t Violations = L->ViolationCount();
  // Violations are logged even when the trace option is off. Remembering the count per unit limits
  // the search to a trace taken after the count has changed.
  if (Violations != ViolationsSeen_[Index]) {
    ViolationsSeen_[Index] = Violations;
    std::istringstream Lines(Trace);
    for (std::string Line; std::getline(Lines, Line);) {
      if (Line.rfind("!! protocol violation", 0) == 0) Log("lun " + std::to_string(Index) + ": " + Line);
    }
  }
}

// The log is opened first so that the lines below reach it, and the port file is written last. On
// failure *Error says why, and what was opened is left to the destructor.
bool Target::Open(std::string *Error) {
  if (!Options_.LogPath.empty()) {
    LogFile_ = std::fopen(Options_.LogPath.c_str(), "a");
    if (LogFile_ == nullptr) {
      *Error = "cannot open the log " + Options_.LogPath;
      return false;
    }
  }
  if (Options_.Luns.empty()) {
    *Error = "no logical unit given";
    return false;
  }
  for (size_t I = 0; I < Options_.Luns.size(); I++) {
    std::unique_ptr<Lun> L = Lun::Open(Options_.Luns[I], (uint32_t)I, Error);
    if (!L) return false;
    Log("lun " + std::to_string(I) + ": " + Options_.Luns[I].ImagePath + ", " + std::to_string(L->Blocks()) +
        " blocks, drive state " + (L->Restored() ? "restored (power cycle)" : "factory"));
    Luns_.push_back(std::move(L));
    // Runs parallel to Luns_: ReportLun uses one index for both.
    ViolationsSeen_.push_back(0);
  }
  // Needs Luns_ filled, because Arm hands notready and attention faults to the units in it.
  for (const Fault &F : Options_.Faults) Arm(F);

  Listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int One = 1;
  setsockopt(Listen_, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only, whatever else is asked
  Address.sin_port = htons(Options_.Port);
  socklen_t Size = sizeof(Address);
  // With port 0 the system picks a free one; getsockname puts the real number into Address for
  // Port_.
  if (Listen_ < 0 || bind(Listen_, (sockaddr *)&Address, sizeof(Address)) != 0 || listen(Listen_, 8) != 0 ||
      getsockname(Listen_, (sockaddr *)&Address, &Size) != 0) {
    *Error = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
    return false;
  }
  Port_ = ntohs(Address.sin_port);
  if (!Options_.PortFile.empty()) {
    // Written under another name and then renamed, so whoever waits for the port file never finds
    // it half written. The socket is already listening by then, so a connection can be made as
    // soon as the file appears.
    std::string Temporary = Options_.PortFile + ".new";
    std::ofstream Out(Temporary);
    Out << Port_ << "\n";
    Out.close();
    if (!Out || rename(Temporary.c_str(), Options_.PortFile.c_str()) != 0) {
      *Error = "cannot write the port file " + Options_.PortFile;
      return false;
    }
  }
  Log("listening on 127.0.0.1:" + std::to_string(Port_) + " as " + Options_.Iqn);
  return true;
}

void Target::Serve(int Fd) {
  int One = 1;
  setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));  // else each answer waits for the peer's ACK
  Connection C(*this, Fd);
  C.Run();
}

// Accepts connections until nobody is left: 0 when the last one ended at least LingerSeconds ago,
// 1 when none came within FirstWaitSeconds.
int Target::Run() {
  auto NowMillis = [this] {
    return (int64_t)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start_)
        .count();
  };
  for (;;) {
    pollfd P{Listen_, POLLIN, 0};
    // The 100 ms limit brings the loop round to the time checks below even when nobody connects.
    int Ready = poll(&P, 1, 100);
    if (Ready > 0 && (P.revents & POLLIN) != 0) {
      int Fd = accept4(Listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (Fd >= 0) {
        if (Active_ >= kMaxConnections) {
          Log("connection refused: already serving 16");
          close(Fd);
        } else {
          HadConnection_ = true;
          // Counted here and not in the new thread, or the test below could still see zero and end
          // the target under a connection just accepted.
          Active_++;
          std::thread([this, Fd, NowMillis] {
            Serve(Fd);
            // The time is stored before the count drops; the other way round the loop could see
            // zero with an old time and skip the linger. The decrement must stay the thread's last
            // use of the target, since Run may return right after it.
            LastEndMillis_ = NowMillis();
            Active_--;
          }).detach();
        }
      }
    }
    if (Active_ == 0) {
      int64_t Now = NowMillis();
      // A LingerSeconds of 2 means 2000 ms with no connection; one that arrives in between makes
      // Active_ nonzero, and its end starts the time afresh.
      if (HadConnection_ && Now - LastEndMillis_ >= (int64_t)(Options_.LingerSeconds * 1000)) {
        Log("no initiator left: target ends");
        return 0;
      }
      if (!HadConnection_ && Now >= (int64_t)(Options_.FirstWaitSeconds * 1000)) {
        Log("no initiator came: target ends");
        return 1;
      }
    }
  }
}

}  // namespace iscsi
