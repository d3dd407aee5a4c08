// Processor time of the whole process, the GPU driver's threads included. On a shared machine
// wall time mostly measures the other programs; this measures the work itself.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace bench_time {

inline double process_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Processor time of the calling thread alone, in milliseconds: an interface thread's own share.
inline double thread_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Sets the counter "load": the machine's one-minute load average as the run ends, beside its
// figures, since on a shared machine they mean little without it.
inline void count_load(benchmark::State& state) {
  double load[1] = {0.0};
  if (getloadavg(load, 1) == 1) state.counters["load"] = load[0];
}

// Sets counter `name` to the median of `samples` (left sorted); nothing when there are none.
inline void count_median(benchmark::State& state, const char* name, std::vector<double>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters[name] = samples[samples.size() / 2];
}

// Sets the counter "cpu_ms": processor milliseconds of all threads per iteration since `start`.
inline void count_process_ms(benchmark::State& state, double start) {
  const double per = (process_seconds() - start) * 1e3 /
                     double(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["cpu_ms"] = benchmark::Counter(per);
}

// Runs `pass` once untimed (a GPU driver's compile and the first touch of fresh memory), then
// times it once per iteration with the counter "cpu_ms".
template <class Pass>
void time_passes(benchmark::State& state, Pass&& pass) {
  pass();
  const double start = process_seconds();
  for (auto _ : state) pass();
  count_process_ms(state, start);
}

}  // namespace bench_time
