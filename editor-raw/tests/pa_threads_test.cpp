/*
 * Checks how image rows are divided into bands and how the bands are run on threads. The split
 * tests compare exact half-open ranges; X-Trans bands also carry a source range wider than the
 * rows they write. The runner test feeds a split to the band runner and looks at the thread used
 * for band 0 and at the effect of a throwing band. The budget test changes the global thread
 * override and clears it with 0 at the end.
 */
#include "pa_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using pa::Band;
using pa::XtransBand;

TEST(Bands, EvenAndAlignedSplits) {
  EXPECT_TRUE(pa::even_split(0, 8).empty());
  // Each band gets ceil(10 / 4) = 3 rows, and the last takes the single row left over.
  EXPECT_EQ(pa::even_split(10, 4), (std::vector<Band>{{0, 3}, {3, 6}, {6, 9}, {9, 10}}));
  EXPECT_EQ(pa::even_split(5, 1), (std::vector<Band>{{0, 5}}));
  // Half-size copy over 1,001 rows on 7 threads: per = ceil(ceil(1001 / 7) / 2) x 2 = 144.
  const auto half = pa::aligned_split(1001, 2, 7);
  ASSERT_EQ(half.size(), 7u);
  EXPECT_EQ(half[0], (Band{0, 144}));
  // Six full bands end at 6 x 144 = 864, leaving 137 rows; only the image's end may fall on an odd
  // row.
  EXPECT_EQ(half.back(), (Band{864, 1001}));
  for (const auto& b : half) EXPECT_EQ(b.start % 2, 0u);
}

TEST(Bands, XtransSplitFollowsTheTileGrid) {
  EXPECT_TRUE(pa::xtrans_split(518, 8).empty());  // one block
  EXPECT_TRUE(pa::xtrans_split(22, 8).empty());
  EXPECT_EQ(pa::xtrans_split(1000, 8).size(), 1u);  // the first band already reaches the end
  EXPECT_EQ(pa::xtrans_split(2000, 8),
            (std::vector<XtransBand>{
                {0, 1035, 0, 1003}, {496, 1531, 1003, 1499}, {992, 2000, 1499, 2000}}));
  EXPECT_EQ(pa::xtrans_split(4000, 8).size(), 8u);
  const std::vector<XtransBand> six = {{0, 1531, 0, 1499},       {992, 2523, 1499, 2491},
                                       {1984, 3515, 2491, 3483}, {2976, 4507, 3483, 4475},
                                       {3968, 5499, 4475, 5467}, {4960, 6000, 5467, 6000}};
  EXPECT_EQ(pa::xtrans_split(6000, 8), six);
  EXPECT_TRUE(pa::xtrans_split(6000, 1).empty());
  // Output rows tile the image; every band reads 507 rows before and 32 after what it writes.
  for (int h : {1100, 2000, 4000, 6000, 9999}) {
    const auto bands = pa::xtrans_split(h, 8);
    int row = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
      EXPECT_EQ(bands[i].out_start, row);
      row = bands[i].out_end;
      // Band 0 starts at the top of the image and has no rows above it to read.
      if (i > 0) {
        EXPECT_EQ(bands[i].out_start - bands[i].src_start, 507);
      }
      if (i + 1 < bands.size()) {
        // The margin is clamped to the image: at height 2000, band 1 writes up to 1499 and reads
        // up to 1531.
        EXPECT_EQ(bands[i].src_end, std::min(bands[i].out_end + 32, h));
      }
    }
    // An empty result means the height is not split, and row would still be 0.
    if (!bands.empty()) {
      EXPECT_EQ(row, h);
    }
  }
}

TEST(Bands, RunnerRunsEveryBandOnceAndBandZeroHere) {
  const auto bands = pa::even_split(100, 8);
  std::vector<std::atomic<int>> runs(bands.size());
  std::thread::id band0_thread;
  pa::run_bands(bands, [&](std::size_t b, std::size_t start, std::size_t end) {
    EXPECT_EQ(start, bands[b].start);
    EXPECT_EQ(end, bands[b].end);
    ++runs[b];
    if (b == 0) band0_thread = std::this_thread::get_id();
  });
  for (auto& r : runs) EXPECT_EQ(r.load(), 1);
  EXPECT_EQ(band0_thread, std::this_thread::get_id());
  // A failing band is reported after every band ran.
  std::atomic<int> done{0};
  EXPECT_THROW(pa::run_bands(bands,
                             [&](std::size_t b, std::size_t, std::size_t) {
                               ++done;
                               if (b == 2) throw std::runtime_error("band");
                             }),
               std::runtime_error);
  EXPECT_EQ(done.load(), static_cast<int>(bands.size()));
}

TEST(Bands, ThreadBudget) {
  pa::override_hardware_threads(1);
  EXPECT_EQ(pa::thread_budget(), 1u);
  EXPECT_EQ(pa::even_split(1000, pa::thread_budget()).size(), 1u);
  pa::override_hardware_threads(64);
  // The budget stops at 8 even though the reported hardware count stays 64.
  EXPECT_EQ(pa::thread_budget(), 8u);
  EXPECT_EQ(pa::hardware_threads(), 64u);
  pa::override_hardware_threads(0);
  EXPECT_GE(pa::hardware_threads(), 1u);
}
