// A small iSCSI initiator for the target's tests: it serves one end of a
// socket pair with the target and speaks to the other end, PDU by PDU or a
// whole SCSI command at a time (R2Ts answered, Data-In gathered). Also a
// scratch directory holding a disk image for the target's LUNs.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/iscsi/IscsiPdu.h"
#include "sim/iscsi/IscsiTarget.h"

namespace iscsitest {

using iscsi::Be32;
using iscsi::Pdu;
using iscsi::PutBe32;

constexpr const char *kIqn = "iqn.2027-01.dev.drivesec:test";

// A directory of its own under the system's temporary one, removed at the end.
struct ScratchDir {
  ScratchDir() {
    std::string Template = (std::filesystem::temp_directory_path() / "sedtarget-test-XXXXXX").string();
    Path = mkdtemp(Template.data());
  }
  ~ScratchDir() { std::filesystem::remove_all(Path); }
  std::string File(const std::string &Name) const { return Path + "/" + Name; }
  // A disk image of Blocks 512-byte blocks, block N filled with the byte N.
  std::string Image(const std::string &Name, uint32_t Blocks) const {
    std::ofstream Out(File(Name), std::ios::binary);
    for (uint32_t B = 0; B < Blocks; B++) Out << std::string(512, (char)B);
    return File(Name);
  }
  std::string Read(const std::string &Name) const {
    std::ifstream In(File(Name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  }
  std::string Path;
};

struct Reply {
  bool Complete = false;  // a status arrived
  uint8_t Status = 0xFF;
  uint8_t Flags = 0;      // of the PDU that carried the status
  uint32_t Residual = 0;
  std::vector<uint8_t> Data;
  std::vector<uint8_t> Sense;
  uint8_t Key() const { return Sense.size() > 2 ? Sense[2] & 0x0F : 0xFF; }
  uint8_t Asc() const { return Sense.size() > 12 ? Sense[12] : 0xFF; }
  uint8_t Ascq() const { return Sense.size() > 13 ? Sense[13] : 0xFF; }
};

class TestInitiator {
 public:
  explicit TestInitiator(iscsi::Target &Target) {
    int Pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair);
    Fd_ = Pair[0];
    Server_ = std::thread([&Target, Fd = Pair[1]] { Target.Serve(Fd); });
  }
  ~TestInitiator() {
    shutdown(Fd_, SHUT_RDWR);
    Server_.join();
    close(Fd_);
  }

  void SendBytes(const std::vector<uint8_t> &Bytes) {
    size_t At = 0;
    while (At < Bytes.size()) {
      ssize_t Put = send(Fd_, Bytes.data() + At, Bytes.size() - At, MSG_NOSIGNAL);
      if (Put <= 0) return;
      At += (size_t)Put;
    }
  }
  void SendPdu(const Pdu &P) { SendBytes(iscsi::Serialize(P)); }

  // The next PDU within Millis; false when none came or the target closed.
  bool ReadPdu(Pdu *Out, int Millis = 3000) {
    std::vector<uint8_t> Header(iscsi::kBhsSize);
    if (!ReadBytes(Header.data(), Header.size(), Millis)) return false;
    uint32_t Rest = Header[4] * 4u + ((iscsi::Be24(&Header[5]) + 3) & ~3u);
    Header.resize(iscsi::kBhsSize + Rest);
    if (!ReadBytes(Header.data() + iscsi::kBhsSize, Rest, Millis)) return false;
    std::memcpy(Out->Bhs, Header.data(), iscsi::kBhsSize);
    Out->Ahs.clear();
    Out->Data.assign(Header.begin() + iscsi::kBhsSize, Header.begin() + iscsi::kBhsSize + iscsi::Be24(&Header[5]));
    return true;
  }

  // True once the target has closed its end (nothing more to read).
  bool ClosedByTarget(int Millis = 3000) {
    pollfd P{Fd_, POLLIN, 0};
    if (poll(&P, 1, Millis) <= 0) return false;
    uint8_t Byte;
    return recv(Fd_, &Byte, 1, MSG_PEEK) == 0;
  }

  // One operational-stage login PDU that goes straight to the full feature
  // phase, as QEMU's initiator logs in. Returns the response.
  Pdu LoginRequest(const iscsi::TextKeys &Keys) {
    Pdu P;
    P.Bhs[0] = 0x40 | iscsi::kOpLogin;
    P.Bhs[1] = 0x80 | 1 << 2 | 3;  // transit, operational stage to full feature
    P.Bhs[8] = 0x80;              // ISID, random qualifier form
    P.Bhs[13] = 1;
    PutBe32(P.Bhs + 16, NextItt_++);
    PutBe32(P.Bhs + 24, CmdSn_);
    for (const auto &[Key, Value] : Keys) iscsi::AppendTextKey(&P.Data, Key, Value);
    SendPdu(P);
    Pdu R;
    if (!ReadPdu(&R)) R.Bhs[0] = 0xFF;
    return R;
  }
  static iscsi::TextKeys DefaultKeys(const std::string &Target = kIqn) {
    return {{"InitiatorName", "iqn.2027-01.dev.drivesec:tester"}, {"TargetName", Target},
            {"SessionType", "Normal"},                            {"HeaderDigest", "None"},
            {"DataDigest", "None"},                               {"MaxRecvDataSegmentLength", "8192"},
            {"InitialR2T", "Yes"},                                {"ImmediateData", "Yes"},
            {"MaxBurstLength", "16384"},                          {"FirstBurstLength", "4096"}};
  }
  bool Login() {
    Pdu R = LoginRequest(DefaultKeys());
    return R.Opcode() == iscsi::kOpLoginResponse && R.Bhs[36] == 0 && (R.Bhs[1] & 3) == 3;
  }

  // A whole SCSI command. Data goes as immediate data up to Immediate bytes,
  // the rest as the target asks for it.
  Reply Command(std::vector<uint8_t> Cdb, uint32_t Expected, bool Read, const std::vector<uint8_t> &Out = {},
                uint32_t Lun = 0, size_t Immediate = 0) {
    Cdb.resize(16, 0);
    Pdu P;
    P.Bhs[0] = iscsi::kOpScsiCommand;
    P.Bhs[1] = (uint8_t)(0x80 | (Read ? 0x40 : 0) | (!Out.empty() ? 0x20 : 0));
    P.Bhs[9] = (uint8_t)Lun;
    uint32_t Itt = NextItt_++;
    PutBe32(P.Bhs + 16, Itt);
    PutBe32(P.Bhs + 20, Expected);
    PutBe32(P.Bhs + 24, CmdSn_++);
    std::memcpy(P.Bhs + 32, Cdb.data(), 16);
    P.Data.assign(Out.begin(), Out.begin() + (long)std::min(Immediate, Out.size()));
    SendPdu(P);
    Reply R;
    for (Pdu In; ReadPdu(&In);) {
      if (In.Opcode() == iscsi::kOpR2t) {
        uint32_t Offset = Be32(In.Bhs + 40), Length = Be32(In.Bhs + 44);
        for (uint32_t At = 0; At < Length; At += 4096) {
          Pdu D;
          D.Bhs[0] = iscsi::kOpDataOut;
          uint32_t Piece = std::min<uint32_t>(4096, Length - At);
          D.Bhs[1] = At + Piece == Length ? 0x80 : 0;
          std::memcpy(D.Bhs + 16, In.Bhs + 16, 8);  // ITT and TTT
          PutBe32(D.Bhs + 40, Offset + At);
          D.Data.assign(Out.begin() + Offset + At, Out.begin() + Offset + At + Piece);
          SendPdu(D);
        }
      } else if (In.Opcode() == iscsi::kOpDataIn) {
        uint32_t Offset = Be32(In.Bhs + 40);
        if (R.Data.size() < Offset + In.Data.size()) R.Data.resize(Offset + In.Data.size());
        std::copy(In.Data.begin(), In.Data.end(), R.Data.begin() + Offset);
        if ((In.Bhs[1] & 0x01) != 0) return Finish(R, In);
      } else if (In.Opcode() == iscsi::kOpScsiResponse) {
        if (In.Data.size() >= 2) R.Sense.assign(In.Data.begin() + 2, In.Data.end());
        return Finish(R, In);
      } else {
        break;
      }
    }
    return R;
  }

  uint32_t NextItt() { return NextItt_++; }
  uint32_t CmdSn() const { return CmdSn_; }

 private:
  static Reply Finish(Reply R, const Pdu &In) {
    R.Complete = true;
    R.Status = In.Bhs[3];
    R.Flags = In.Bhs[1];
    R.Residual = Be32(In.Bhs + 44);
    return R;
  }
  bool ReadBytes(uint8_t *Out, size_t Size, int Millis) {
    size_t At = 0;
    while (At < Size) {
      pollfd P{Fd_, POLLIN, 0};
      if (poll(&P, 1, Millis) <= 0) return false;
      ssize_t Got = recv(Fd_, Out + At, Size - At, 0);
      if (Got <= 0) return false;
      At += (size_t)Got;
    }
    return true;
  }

  int Fd_ = -1;
  std::thread Server_;
  uint32_t NextItt_ = 0x100;
  uint32_t CmdSn_ = 7;
};

// A target with LUNs on the images given, logging to a file of the scratch
// directory.
struct TargetFixture {
  TargetFixture(const ScratchDir &Dir, const std::vector<std::string> &Images, const std::string &Control = {}) {
    Options.Iqn = kIqn;
    for (const std::string &Image : Images) {
      iscsi::LunOptions Lun;
      Lun.ImagePath = Image;
      Options.Luns.push_back(Lun);
    }
    Options.LogPath = Dir.File("target.log");
    Options.ControlPath = Control;
    Options.Verbose = true;
    LogPath = Options.LogPath;
  }
  bool Open() {
    Target = std::make_unique<iscsi::Target>(Options);
    std::string Error;
    return Target->Open(&Error);
  }
  std::string Log() const {
    std::ifstream In(LogPath);
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  }
  iscsi::TargetOptions Options;
  std::unique_ptr<iscsi::Target> Target;
  std::string LogPath;
};

}  // namespace iscsitest
