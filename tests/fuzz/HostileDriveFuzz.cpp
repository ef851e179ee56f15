// The whole driver against a drive whose every answer comes from the input.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fuzz/HostileChunks.h"
#include "tests/support/DriverScenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  testsupport::ChunkedResponder Drive(Data + 1, Size - 1);
  testsupport::ScenarioOptions Options;
  Options.Plan = Data[0];
  Options.Responder = &Drive;
  std::string Failure = testsupport::RunScenario(Options);
  if (!Failure.empty()) {
    std::fprintf(stderr, "hostile drive: %s\n", Failure.c_str());
    std::abort();
  }
  return 0;
}
