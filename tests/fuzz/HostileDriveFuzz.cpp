// The whole driver against a drive whose every answer comes from the input,
// called the way the input's head chooses (plan and caller bytes).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fuzz/HostileChunks.h"
#include "tests/support/DriverScenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  testsupport::ScenarioOptions Options;
  size_t Head = testsupport::TakeInputHead(Data, Size, &Options);
  testsupport::ChunkedResponder Drive(Data + Head, Size - Head);
  Options.Responder = &Drive;
  std::string Failure = testsupport::RunScenario(Options);
  if (!Failure.empty()) {
    std::fprintf(stderr, "hostile drive: %s\n", Failure.c_str());
    std::abort();
  }
  return 0;
}
