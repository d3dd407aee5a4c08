// ImageMagick's convert run as the peer of a benchmark: one run of `convert INPUT ARGS null:`
// per iteration, its processor time (and its shell's) counted as `cpu_ms`, so that a peer that
// spreads its work over threads is compared by the work it does, not by the machine's load.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

namespace convert_peer {

inline constexpr const char* PEER = "/usr/local/bin/convert";

// Processor time of the finished child processes (the peer and its shell).
inline double children_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  const auto sec = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

// Skips the benchmark when convert is not installed or fails.
inline void run(benchmark::State& s, const std::filesystem::path& input, const std::string& args) {
  if (!std::filesystem::exists(PEER)) {
    s.SkipWithError("ImageMagick's convert is not installed");
    return;
  }
  const std::string cmd = std::string("MAGICK_THREAD_LIMIT=8 ") + PEER + " " + input.string() +
                          " " + args + " null: > /dev/null 2>&1";
  const double start = children_seconds();
  for (auto _ : s)
    if (std::system(cmd.c_str()) != 0) s.SkipWithError("convert failed");
  s.counters["cpu_ms"] =
      (children_seconds() - start) * 1e3 /
      static_cast<double>(std::max<benchmark::IterationCount>(s.iterations(), 1));
}

}  // namespace convert_peer
