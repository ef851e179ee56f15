// sedtarget: an iSCSI target on 127.0.0.1 whose logical units are
// self-encrypting disks (the drive model and a disk image each), for QEMU's
// iSCSI initiator and the firmware behind it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "sim/iscsi/IscsiTarget.h"

namespace {

const char kUsage[] =
    "usage: sedtarget --lun IMAGE[,ssc=SSC][,psid=PSID][,state=FILE][,serial=TEXT] [--lun ...]\n"
    "                 [--iqn IQN] [--port N] [--port-file FILE] [--control FILE] [--fault 'KIND OPCODE COUNT [MS]']\n"
    "                 [--linger SECONDS] [--first-wait SECONDS] [--log FILE] [--trace] [--verbose]\n"
    "  Serves each LUN (numbered from 0 in order) on 127.0.0.1 (port 0: a free one, written to the port file).\n"
    "  SSC: opal2 (default), opalite, pyrite1, pyrite2, enterprise. The drive state is kept in IMAGE.state\n"
    "  unless state= names another file. Faults (also read from the control file, which is then removed):\n"
    "    delay OPCODE COUNT MS | drop OPCODE COUNT | notready OPCODE COUNT | attention OPCODE COUNT\n"
    "  OPCODE: 0xNN or any. The target ends once its last connection has been gone --linger seconds (5).\n";

bool ParseLun(const std::string &Spec, iscsi::LunOptions *Out, std::string *Error) {
  std::istringstream In(Spec);
  std::string Part;
  // The image path is everything up to the first comma, so it cannot contain one itself.
  std::getline(In, Out->ImagePath, ',');
  if (Out->ImagePath.empty()) return *Error = "--lun needs an image", false;
  while (std::getline(In, Part, ',')) {
    size_t Equals = Part.find('=');
    // Splits at the first '=', so later ones stay in the value: "state=a=b" gives the path "a=b".
    // Without '=' the whole part becomes the key and the value is empty.
    std::string Key = Part.substr(0, Equals), Value = Equals == std::string::npos ? "" : Part.substr(Equals + 1);
    if (Key == "ssc") {
      if (!iscsi::ParseSscName(Value, &Out->Ssc)) return *Error = "unknown SSC " + Value, false;
    } else if (Key == "psid") {
      if (Value.size() != 32) return *Error = "a PSID is 32 characters", false;
      Out->Psid = Value;
    } else if (Key == "state") {
      Out->StatePath = Value;
    } else if (Key == "serial") {
      if (Value.empty() || Value.size() > 32) return *Error = "a serial is 1 to 32 characters", false;
      Out->Serial = Value;
    } else {
      return *Error = "unknown LUN setting " + Key, false;
    }
  }
  return true;
}

// Out is written only on success, so a refused text leaves the option at its earlier value. The
// whole text must be a number: "1.5" passes, "5s" does not.
bool ParseSeconds(const char *Text, double *Out) {
  char *End = nullptr;
  double V = std::strtod(Text, &End);
  // Written as a negated range so that NaN, which strtod accepts and which fails every comparison,
  // is refused too.
  if (*Text == 0 || *End != 0 || !(V >= 0 && V <= 86400)) return false;
  *Out = V;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  iscsi::TargetOptions Options;
  std::string Error;
  for (int I = 1; I < argc; I++) {
    std::string Arg = argv[I];
    bool HasValue = I + 1 < argc;
    const char *Value = HasValue ? argv[I + 1] : "";
    if (Arg == "--help" || Arg == "-h") {
      std::fputs(kUsage, stdout);
      // Options take effect in order, so a bad option before --help still ends with status 2.
      return 0;
    } else if (Arg == "--trace") {
      Options.Trace = true;
      continue;
    } else if (Arg == "--verbose") {
      Options.Verbose = true;
      continue;
    }
    // The options without a value have been dealt with by now; whatever remains needs one, and an
    // unknown option in last place is reported as lacking its value.
    if (!HasValue) {
      std::fprintf(stderr, "sedtarget: %s needs a value\n%s", Arg.c_str(), kUsage);
      return 2;
    }
    I++;
    bool Ok = true;
    if (Arg == "--lun") {
      iscsi::LunOptions Lun;
      Ok = ParseLun(Value, &Lun, &Error);
      // Added even when parsing failed, which does no harm because the Ok test below ends the
      // program before the list is used. The order of --lun options gives the LUN numbers.
      Options.Luns.push_back(Lun);
    } else if (Arg == "--iqn") {
      Options.Iqn = Value;
      Ok = !Options.Iqn.empty() && Options.Iqn.size() <= 223;
      // Set whether or not the value was good; Error is printed only when Ok is false. The same
      // goes for the options below that set it unconditionally.
      Error = "an IQN is 1 to 223 characters";
    } else if (Arg == "--port") {
      char *End = nullptr;
      long Port = std::strtol(Value, &End, 10);
      // Checked on the long, before the narrowing can hide an excess: 65536 would become port 0.
      // Text with trailing characters, such as "80x", fails on End.
      Ok = *Value != 0 && *End == 0 && Port >= 0 && Port <= 65535;
      Options.Port = (uint16_t)Port;
      Error = "a port is 0 to 65535";
    } else if (Arg == "--port-file") {
      Options.PortFile = Value;
    } else if (Arg == "--control") {
      Options.ControlPath = Value;
    } else if (Arg == "--fault") {
      iscsi::Fault F;
      Error = iscsi::ParseFault(Value, &F);
      // ParseFault reports through its text, and an empty one means the fault was understood.
      Ok = Error.empty();
      Options.Faults.push_back(F);
    } else if (Arg == "--linger") {
      Ok = ParseSeconds(Value, &Options.LingerSeconds);
      Error = "--linger takes seconds";
    } else if (Arg == "--first-wait") {
      Ok = ParseSeconds(Value, &Options.FirstWaitSeconds);
      Error = "--first-wait takes seconds";
    } else if (Arg == "--log") {
      Options.LogPath = Value;
    } else {
      Ok = false;
      Error = "unknown option " + Arg;
    }
    if (!Ok) {
      std::fprintf(stderr, "sedtarget: %s\n%s", Error.c_str(), kUsage);
      return 2;
    }
  }
  // Nothing is opened until the whole line has parsed. The exit status is 2 for a bad line, 1 when
  // Open fails, and otherwise what Run returns.
  iscsi::Target Target(Options);
  if (!Target.Open(&Error)) {
    std::fprintf(stderr, "sedtarget: %s\n", Error.c_str());
    return 1;
  }
  return Target.Run();
}
