/*
 * Runs the shared stream and the parallel decode runners over synthetic buffers whose byte values
 * equal their offsets modulo 256, so a position can be checked from the data. The runner tests fix
 * the hardware thread count first, then pass lambdas that record what ran, and compare counters,
 * error totals and the stream position once the call returns. Reads inside a task go through one
 * locked seek-and-read helper, because the tasks share a single stream object.
 */
#include "pa_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

#include "pa_threads.hpp"

using pa::PaStream;

namespace {
std::vector<std::uint8_t> numbered(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
  return v;
}

// The destructor runs on every exit from the scope, including the early return of a failed ASSERT,
// so the override cannot leak into later tests.
struct Threads {
  explicit Threads(unsigned n) { pa::override_hardware_threads(n); }
  ~Threads() { pa::override_hardware_threads(0); }
};

// One seek-and-read sequence of a piece, bracketed as LibRaw's decoders bracket theirs.
void read_piece(PaStream& s, std::int64_t offset, std::size_t n) {
  // Callers must keep n at 128 or less; the largest piece read here is 100 bytes.
  std::uint8_t buf[128];
  // The lock spans both calls because another thread could otherwise move the shared position
  // between the seek and the read.
  s.lock();
  s.seek(offset, SEEK_SET);
  s.read(buf, 1, n);
  s.unlock();
}
}  // namespace

TEST(PaStream, BehavesAsLibRawsBufferOutsideParallelRuns) {
  const auto bytes = numbered(100);
  PaStream s(bytes.data(), bytes.size());
  EXPECT_TRUE(s.valid());
  EXPECT_FALSE(s.parallel());
  s.seek(10, SEEK_SET);
  std::uint8_t buf[4];
  EXPECT_EQ(s.read(buf, 1, 4), 4);
  EXPECT_EQ(buf[0], 10);
  EXPECT_EQ(s.tell(), 14);
  EXPECT_EQ(s.get_char(), 14);
  s.seek(0, SEEK_END);
  EXPECT_TRUE(s.eof());
  // Reads were made above, yet nothing is recorded outside a parallel run, so the value is still
  // -1.
  EXPECT_EQ(s.last_read_end(), -1);
}

TEST(PaStream, TaskRunnerRunsEachTaskOnceAndKeepsFailures) {
  const auto bytes = numbered(256);
  PaStream s(bytes.data(), bytes.size());
  Threads t(4);
  std::vector<std::atomic<int>> runs(20);
  std::vector<std::exception_ptr> failures;
  pa::run_tasks(
      s, runs.size(),
      [&](std::size_t i) {
        EXPECT_TRUE(s.parallel());
        EXPECT_EQ(s.last_read_end(), -1);  // reset before every task
        ++runs[i];
        read_piece(s, static_cast<std::int64_t>(i * 8), 8);
        // Other tasks may read at the same moment, but the value must be this task's own: task 3
        // reads bytes 24 to 31 and expects 32.
        EXPECT_EQ(s.last_read_end(), static_cast<std::int64_t>(i * 8 + 8));
        if (i == 7) throw std::runtime_error("piece");
      },
      failures);
  EXPECT_FALSE(s.parallel());
  // An ASSERT, because the loop below indexes failures by task number and needs one slot per task,
  // null where the task succeeded.
  ASSERT_EQ(failures.size(), 20u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].load(), 1);
    EXPECT_EQ(failures[i] != nullptr, i == 7);
  }
}

TEST(PaStream, TellNeverLandsInsideAnotherThreadsSequence) {
  const auto bytes = numbered(4096);
  PaStream s(bytes.data(), bytes.size());
  Threads t(4);
  std::set<std::int64_t> allowed = {0};
  // Pieces start every 64 bytes but read only 48, so an end never equals a seek target. Piece 1
  // seeks to 64 and ends at 112; seeing 64 would mean tell() ran between its seek and its read.
  for (std::size_t i = 0; i < 64; ++i) allowed.insert(static_cast<std::int64_t>(i * 64 + 48));
  std::atomic<bool> stop{false};
  std::set<std::int64_t> seen;
  std::thread watcher([&] {
    while (!stop) seen.insert(s.tell());
  });
  std::vector<std::exception_ptr> failures;
  pa::run_tasks(
      s, 64, [&](std::size_t i) { read_piece(s, static_cast<std::int64_t>(i * 64), 48); },
      failures);
  stop = true;
  // The set has no lock of its own: the watcher alone touches it until this join, and only then is
  // it read here.
  watcher.join();
  for (auto p : seen) EXPECT_TRUE(allowed.count(p)) << p;
}

TEST(ParallelDecoders, FujiStripsFallBackToTheSequentialLoop) {
  const auto bytes = numbered(64);
  PaStream s(bytes.data(), bytes.size());
  Threads t(8);
  unsigned data_errors = 2;
  int sequential_runs = 0;
  std::atomic<int> strips{0};
  pa::decode_strips(
      s, 8, data_errors, [&](std::size_t) { ++strips; }, [&] { ++sequential_runs; });
  EXPECT_EQ(strips.load(), 8);
  EXPECT_EQ(sequential_runs, 0);
  EXPECT_EQ(data_errors, 2u);
  // A corrupt strip raises the count: everything is decoded again, with the sequential count.
  std::mutex m;
  pa::decode_strips(
      s, 8, data_errors,
      [&](std::size_t i) {
        if (i == 3) {
          std::lock_guard g(m);
          data_errors += 5;
        }
      },
      [&] {
        ++sequential_runs;
        // Strip 3 raised the count from 2 to 7; it must be back at 2 before the sequential loop
        // adds its own error, giving 3.
        EXPECT_EQ(data_errors, 2u);
        data_errors += 1;
      });
  EXPECT_EQ(sequential_runs, 1);
  EXPECT_EQ(data_errors, 3u);
  // A strip that throws does the same.
  pa::decode_strips(
      s, 4, data_errors,
      [&](std::size_t i) {
        // An int rather than a std::exception, so the fallback has to work for any thrown type.
        if (i == 0) throw 1;
      },
      [&] { ++sequential_runs; });
  EXPECT_EQ(sequential_runs, 2);
}

TEST(ParallelDecoders, Cr3PlanesCountErrorsAndRestoreThePosition) {
  const auto bytes = numbered(1000);
  PaStream s(bytes.data(), bytes.size());
  Threads t(4);
  s.seek(5, SEEK_SET);
  std::vector<std::int64_t> derror_positions;
  // Plane i reads 100 bytes at 100 i; plane 2 fails, plane 3 reads nothing.
  pa::decode_planes(
      s, 4,
      [&](std::size_t i) {
        if (i == 3) return 0;
        read_piece(s, static_cast<std::int64_t>(100 * i), 100);
        return i == 2 ? 1 : 0;
      },
      [&] { derror_positions.push_back(s.tell()); });
  EXPECT_EQ(derror_positions, (std::vector<std::int64_t>{300}));
  // Plane 3 returned without reading, so the position comes from plane 2, which covers 200 to 299,
  // and not from the 5 set at the start.
  EXPECT_EQ(s.tell(), 300);  // end of the last plane that read
  // A plane's failure surfaces on the calling thread.
  EXPECT_THROW(pa::decode_planes(
                   s, 3,
                   [&](std::size_t i) -> int {
                     if (i == 1) throw std::runtime_error("plane");
                     return 0;
                   },
                   [] {}),
               std::runtime_error);
}

TEST(ParallelDecoders, PanasonicStripes) {
  const auto bytes = numbered(10);
  PaStream s(bytes.data(), bytes.size());
  Threads t(8);
  std::vector<std::atomic<int>> decoded(8);
  int sequential = 0;
  EXPECT_TRUE(pa::decode_stripes(
      s, 7,
      [&](std::size_t i) {
        ++decoded[i];
        return 0;
      },
      [&] { ++sequential; }));
  // An argument of 7 leads to calls for indexes 0 to 4 only; the spare counters would reveal a
  // call for 5, 6 or 7.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(decoded[i].load(), i < 5 ? 1 : 0);
  EXPECT_EQ(sequential, 0);
  // A nonzero result from one stripe triggers the sequential decode, and the call still returns
  // true.
  EXPECT_TRUE(pa::decode_stripes(
      s, 3, [&](std::size_t i) { return i == 1 ? -1 : 0; }, [&] { ++sequential; }));
  EXPECT_EQ(sequential, 1);
  // Here the call returns false without running the fallback, so the count stays at 1.
  EXPECT_FALSE(pa::decode_stripes(
      s, 1, [&](std::size_t) { return 0; }, [&] { ++sequential; }));
  EXPECT_EQ(sequential, 1);
}
