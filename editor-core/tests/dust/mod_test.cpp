#include "dust/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "dust_scan.hpp"
#include "job.hpp"

namespace {

struct Measured {
  double mean_error = 0.0;  // repaired against the film under the defect
  double rim_step = 0.0;    // repaired rim pixel against its unrepaired neighbour
  double film_step = 0.0;   // the same neighbour pairs on the defect-free film
};

// Compares the repaired scan with the film it was made from.
Measured measure(const scanfix::Scan& scan, const std::vector<raw::RepairedPixel>& list) {
  std::vector<dust::Rgb> out = scan.rgb;
  std::vector<std::uint8_t> repaired(out.size(), 0);
  for (const auto& r : list) {
    out[r.index] = r.rgb;
    repaired[r.index] = 1;
  }
  auto diff = [](const dust::Rgb& a, const dust::Rgb& b) {
    return (std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2])) / 3.0;
  };
  Measured m;
  std::size_t defects = 0, rims = 0;
  for (std::size_t p = 0; p < out.size(); ++p) {
    if (scan.visible_defect[p] != 0) {
      m.mean_error += diff(out[p], scan.truth[p]);
      ++defects;
    }
    if (repaired[p] == 0) continue;
    const std::uint64_t x = p % scan.w;
    for (const std::size_t q : {p - 1, p + 1}) {
      if ((q == p - 1 && x == 0) || (q == p + 1 && x + 1 == scan.w) || repaired[q] != 0) continue;
      m.rim_step += diff(out[p], out[q]);
      m.film_step += diff(scan.truth[p], scan.truth[q]);
      ++rims;
    }
  }
  m.mean_error /= static_cast<double>(std::max<std::size_t>(defects, 1));
  m.rim_step /= static_cast<double>(std::max<std::size_t>(rims, 1));
  m.film_step /= static_cast<double>(std::max<std::size_t>(rims, 1));
  return m;
}

TEST(DustRepair, HealsTheDefectsWithinTheirWeightsAndWithoutASeam) {
  // In register and with the visible pass moved by (3, -2).
  for (const auto& [ox, oy] : {std::pair{0, 0}, {3, -2}}) {
    const auto scan = scanfix::usual(ox, oy);
    const auto list = dust::repair(scan.rgb, scan.ir, scan.w, scan.h);
    ASSERT_FALSE(list.empty());
    // Sorted, each pixel once, and only near a visible defect: detection's smoothing widens a
    // defect by up to 2 pixels and the weights by 4 more.
    for (std::size_t i = 1; i < list.size(); ++i) ASSERT_LT(list[i - 1].index, list[i].index);
    std::vector<std::uint8_t> repaired(scan.w * scan.h, 0);
    for (const auto& r : list) {
      repaired[r.index] = 1;
      const auto x = static_cast<std::int64_t>(r.index % scan.w);
      const auto y = static_cast<std::int64_t>(r.index / scan.w);
      bool near = false;
      for (std::int64_t dy = -6; dy <= 6 && !near; ++dy)
        for (std::int64_t dx = -6; dx <= 6 && !near; ++dx) {
          const std::int64_t qx = x + dx, qy = y + dy;
          if (qx < 0 || qy < 0 || qx >= 256 || qy >= 256) continue;
          near = scan.visible_defect[static_cast<std::size_t>(qy * 256 + qx)] != 0;
        }
      ASSERT_TRUE(near) << x << "," << y;
    }
    for (std::size_t p = 0; p < repaired.size(); ++p)
      if (scan.visible_defect[p] != 0) {
        ASSERT_EQ(repaired[p], 1) << p;
      }
    const Measured m = measure(scan, list);
    // The defects darkened the film by 65 %, about 0.2; the repair brings them within the
    // film's own grain and gradient.
    EXPECT_LT(m.mean_error, 0.03) << ox;
    // No seam: at the rim the repaired pixels step to their neighbours about as the film does.
    EXPECT_LT(m.rim_step, m.film_step + 0.015) << ox;
  }
}

TEST(DustRepair, CleanOrUnusableScansGiveNothing) {
  const auto clean = scanfix::make(128, 96, {}, {});
  EXPECT_TRUE(dust::repair(clean.rgb, clean.ir, clean.w, clean.h).empty());
  const auto narrow = scanfix::make(31, 1000, {{15, 500, 3}}, {});
  EXPECT_TRUE(dust::repair(narrow.rgb, narrow.ir, narrow.w, narrow.h).empty());
  const auto scan = scanfix::usual();
  const std::span<const std::uint16_t> short_ir(scan.ir.data(), scan.ir.size() - 1);
  EXPECT_TRUE(dust::repair(scan.rgb, short_ir, scan.w, scan.h).empty());
}

TEST(DustRepair, SameListOnOneAndEightThreads) {
  const auto scan = scanfix::usual(1, 1);
  auto run = [&](unsigned threads) {
    return job::run_on(nullptr, threads,
                       [&] { return dust::repair(scan.rgb, scan.ir, scan.w, scan.h); })
        .value;
  };
  const auto one = run(1), eight = run(8);
  ASSERT_EQ(one.size(), eight.size());
  ASSERT_FALSE(one.empty());
  for (std::size_t i = 0; i < one.size(); ++i) {
    ASSERT_EQ(one[i].index, eight[i].index);
    ASSERT_EQ(one[i].rgb, eight[i].rgb) << one[i].index;
  }
}

TEST(DustRepair, RepairScanReadsTheLightPlane) {
  // The camera-raw side hands the infrared plane as light values 0..1.
  const auto scan = scanfix::usual();
  std::vector<float> plane(scan.ir.size());
  for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = scan.ir[i] / 65535.0f;
  const auto direct = dust::repair(scan.rgb, scan.ir, scan.w, scan.h);
  const auto through = dust::repair_scan(scan.rgb, plane, scan.w, scan.h);
  ASSERT_EQ(direct.size(), through.size());
  for (std::size_t i = 0; i < direct.size(); ++i) EXPECT_EQ(direct[i].index, through[i].index);
}

TEST(DustRepair, NoPixelBrighterThanTheScan) {
  const auto scan = scanfix::usual();
  const float vmax = dust::max_channel(scan.rgb);
  for (const auto& r : dust::repair(scan.rgb, scan.ir, scan.w, scan.h))
    for (const float c : r.rgb) EXPECT_LE(c, vmax * 1.0001f);
  std::vector<dust::Rgb> with_nan{{0.1f, NAN, 0.3f}, {0.2f, 0.05f, 0.0f}};
  EXPECT_FLOAT_EQ(dust::max_channel(with_nan), 0.3f);
}

}  // namespace
