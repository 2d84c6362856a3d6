// The memory verdict of a soak run, from the driver's log (see
// soak_verdict.h): prints the figures and exits 0 when the memory passed,
// 1 when it did not, 2 when the log cannot be read.
//
//   korvo_soak_verdict LOG
#include <cstdio>
#include <fstream>

#include "soak_verdict.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvo_soak_verdict LOG\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "soak: cannot read %s\n", argv[1]);
    return 2;
  }
  const korvo::soak::SoakLog log = korvo::soak::ParseSoakLog(in);
  const korvo::soak::MemoryVerdict verdict = korvo::soak::JudgeMemory(log, korvo::soak::VerdictLimits{});
  for (const std::string& line : verdict.lines) std::printf("%s\n", line.c_str());
  for (const std::string& why : verdict.failures) std::printf("soak: memory: %s\n", why.c_str());
  std::printf("soak: memory %s\n", verdict.pass ? "passes: no upward trend, peak within the limit" : "FAILS");
  return verdict.pass ? 0 : 1;
}
