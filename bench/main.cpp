// The benchmarks' entry: the program's own scheduling choice first, so that a step measured here
// waits for its threads as it does in the window.
#include <benchmark/benchmark.h>

#include "job.hpp"

int main(int argc, char** argv) {
  job::ask_short_slices();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
