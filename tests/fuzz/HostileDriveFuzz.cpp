// The whole driver against a drive whose every answer comes from the input,
// called the way the input's head chooses (plan, caller and platform bytes).
// The head is a few bytes in front of kilobytes of drive answers, where
// mutations would seldom land: one mutation in four changes the head alone,
// the others the drive's answers alone.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "tests/fuzz/HostileChunks.h"
#include "tests/support/DriverScenario.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t *Data, size_t Size, size_t MaxSize);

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

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *Data, size_t Size, size_t MaxSize, unsigned int Seed) {
  constexpr size_t kHead = testsupport::kInputHeadSize;
  if (Size < kHead || MaxSize <= kHead) {
    return LLVMFuzzerMutate(Data, Size, MaxSize);
  }
  std::minstd_rand Random(Seed);
  if (Random() % 4 == 0) {
    // One or two of the head's bytes: a bit flipped, or a new value.
    for (unsigned Changes = 1 + Random() % 2; Changes > 0; Changes--) {
      size_t At = Random() % kHead;
      if (Random() % 2 == 0) {
        Data[At] ^= (uint8_t)(1u << (Random() % 8));
      } else {
        Data[At] = (uint8_t)Random();
      }
    }
    return Size;
  }
  return kHead + LLVMFuzzerMutate(Data + kHead, Size - kHead, MaxSize - kHead);
}
