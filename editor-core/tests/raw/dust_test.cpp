/*
 * Checks that a dust repair is computed at most once per DustRepair and that its outcome, good or
 * failed, is kept for later callers. The fixture supplies a 3 x 2 image and a repair function that
 * counts its calls, so the tests can tell a stored result from a new computation.
 */
#include "raw/dust.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "hooks.hpp"

namespace {

// Guards lines, which the log hook appends to and the last test reads.
std::mutex log_lock;
std::vector<std::string> lines;
void record(std::string_view m) {
  std::lock_guard g(log_lock);
  lines.emplace_back(m);
}

struct Fixture {
  // Must stay declared before image, which is built from it and reads these pixels in place.
  std::vector<raw::Rgb> pixels = std::vector<raw::Rgb>(6, raw::Rgb{0.25f, 0.5f, 0.75f});
  raw::RawImage image = raw::RawImage::from_f32(pixels, 3, 2);
  std::atomic<int> calls{0};
  raw::ScanRepair repair = [this](std::span<const raw::Rgb> c, std::span<const float> plane,
                                  std::uint64_t w, std::uint64_t h) {
    ++calls;
    EXPECT_EQ(c.size(), w * h);
    EXPECT_EQ(plane.size(), w * h);
    // One repaired pixel, so a size of 1 marks a successful result.
    return std::vector<raw::RepairedPixel>{{4, {1, 1, 1}}};
  };
};

TEST(DustRepair, MadeOnceAndShared) {
  Fixture f;
  raw::DustRepair d(std::vector<float>(6, 0.0f));
  std::vector<std::thread> askers;
  std::atomic<int> repaired{0};
  for (int i = 0; i < 4; ++i)
    askers.emplace_back([&] {
      if (d.get(f.image, f.repair).size() == 1) ++repaired;
    });
  for (auto& t : askers) t.join();
  EXPECT_EQ(f.calls.load(), 1);
  EXPECT_EQ(repaired.load(), 4);
}

TEST(DustRepair, MissingOrMismatchedPlaneGivesNothingSilently) {
  Fixture f;
  raw::DustRepair none;
  EXPECT_TRUE(none.get(f.image, f.repair).empty());
  // Five values for six pixels: the mismatch is caught before the repair function is called.
  raw::DustRepair short_plane(std::vector<float>(5, 0.0f));
  EXPECT_TRUE(short_plane.get(f.image, f.repair).empty());
  EXPECT_EQ(f.calls.load(), 0);
}

TEST(DustRepair, FaultLogsOnceAndIsNotRetried) {
  hooks::set_log_hook(record);
  Fixture f;
  const raw::ScanRepair failing =
      [](std::span<const raw::Rgb>, std::span<const float>, std::uint64_t,
         std::uint64_t) -> std::vector<raw::RepairedPixel> { throw std::runtime_error("fault"); };
  raw::DustRepair d(std::vector<float>(6, 0.0f));
  EXPECT_TRUE(d.get(f.image, failing).empty());
  // This repair would succeed, so an empty result shows that the earlier failure was remembered.
  EXPECT_TRUE(d.get(f.image, f.repair).empty());
  std::lock_guard g(log_lock);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "dust: the repair could not be made; the scan is shown without it"});
}

}  // namespace
