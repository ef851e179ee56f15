// sedstate: prepares or reads the drive state file of an iSCSI
// self-encrypting disk with the driver itself, run on the host's simulated
// platform against a drive taken from the file. "provision" sets the
// administrator password read from standard input (one line; never from the
// command line), so the disk comes up locked at the target's next start;
// "status" prints the driver's status word.
// usage: sedstate STATE_FILE provision|status [SSC]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "records/DriveSecurityProtocol.h"
#include "sim/SimPlatform.h"

namespace {

constexpr size_t kSlot = 33;  // a password slot: 32 characters and the NUL

bool SscOf(const std::string &Name, sim::Ssc *Out) {
  static const std::pair<const char *, sim::Ssc> kNames[] = {{"opal2", sim::Ssc::Opal2},
                                                             {"opalite", sim::Ssc::Opalite},
                                                             {"pyrite1", sim::Ssc::Pyrite1},
                                                             {"pyrite2", sim::Ssc::Pyrite2},
                                                             {"enterprise", sim::Ssc::Enterprise}};
  for (const auto &[Text, Ssc] : kNames) {
    if (Name == Text) return *Out = Ssc, true;
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4 || (std::string(argv[2]) != "provision" && std::string(argv[2]) != "status")) {
    std::fprintf(stderr, "usage: sedstate STATE_FILE provision|status [SSC]\n");
    return 2;
  }
  std::string Path = argv[1], Action = argv[2];
  sim::DriveConfig Config;
  if (argc == 4 && !SscOf(argv[3], &Config.ssc)) {
    std::fprintf(stderr, "sedstate: unknown SSC %s\n", argv[3]);
    return 2;
  }
  sim::SimPlatform Platform;
  size_t Index = Platform.AddDirectDrive(Config);
  std::ifstream In(Path, std::ios::binary);
  if (In) {
    std::vector<uint8_t> Image((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (!Platform.Drive(Index).RestoreState(Image)) {
      std::fprintf(stderr, "sedstate: %s is not a state of this drive\n", Path.c_str());
      return 1;
    }
    Platform.Drive(Index).PowerCycle();
  }
  if (Platform.Boot() != EFI_SUCCESS || Platform.Storage().Attach(Index) != EFI_SUCCESS) {
    std::fprintf(stderr, "sedstate: the driver did not take the drive\n%s", Platform.Problems().c_str());
    return 1;
  }
  DriveSecurityProtocol *Security = Platform.Security(Index);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Action == "provision") {
    std::string Password;
    std::getline(std::cin, Password);
    if (Password.empty() || Password.size() >= kSlot) {
      std::fprintf(stderr, "sedstate: a password is 1 to 32 characters\n");
      return 2;
    }
    CHAR8 Slot[kSlot] = {};
    for (size_t I = 0; I < Password.size(); I++) Slot[I] = Password[I];
    Status = Security->SetPassword(Security, DRIVE_PASSWORD_ADMIN, Slot);
    for (CHAR8 &C : Slot) *(volatile CHAR8 *)&C = 0;
    for (char &C : Password) *(volatile char *)&C = 0;
  }
  UINT16 Word = 0;
  if (Status == EFI_SUCCESS) Status = Security->GetStatus(Security, &Word);
  std::string Problems = Platform.Problems();
  if (Status != EFI_SUCCESS || !Problems.empty()) {
    std::fprintf(stderr, "sedstate: %s failed: status 0x%llx\n%s", Action.c_str(), (unsigned long long)Status,
                 Problems.c_str());
    return 1;
  }
  std::printf("status 0x%x\n", Word);
  std::vector<uint8_t> Salt(16);
  std::random_device Random;
  for (uint8_t &B : Salt) B = (uint8_t)Random();
  std::vector<uint8_t> Image = Platform.Drive(Index).SealAndSaveState(Salt);
  std::string Temporary = Path + ".new";
  std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
  Out.write((const char *)Image.data(), (std::streamsize)Image.size());
  Out.close();
  if (!Out || std::rename(Temporary.c_str(), Path.c_str()) != 0) {
    std::fprintf(stderr, "sedstate: cannot write %s\n", Path.c_str());
    return 1;
  }
  return 0;
}
