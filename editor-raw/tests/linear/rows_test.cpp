#include <gtest/gtest.h>

#include "linear/mod.hpp"

namespace {

using editor_raw::Rgb;
using editor_raw::linear::RowJob;

TEST(LinearRows, RunsOfRows) {
  struct Case {
    std::uint64_t rows, workers, per_run;
  };
  for (const Case& c : {Case{8, 4, 2}, Case{9, 4, 3}, Case{1, 8, 1}, Case{0, 4, 1}, Case{5, 0, 5},
                        Case{1000, 3, 334}})
    EXPECT_EQ(editor_raw::linear::rows_per_run(c.rows, c.workers), c.per_run)
        << c.rows << " rows, " << c.workers << " workers";
}

// One stored row of two 16-bit pixels with four samples, in either byte order.
TEST(LinearRows, SamplesInTheFilesByteOrder) {
  // Samples (0x0100, 0x8000, 0xFFFF, 0) and (0x0010, 0x2000, 0x3000, 0), most significant first.
  const std::vector<std::uint8_t> big = {0x01, 0x00, 0x80, 0x00, 0xFF, 0xFF, 0, 0,
                                         0x00, 0x10, 0x20, 0x00, 0x30, 0x00, 0, 0};
  for (bool little : {false, true}) {
    RowJob job;
    job.little = little;
    job.spp = 4;
    job.bits = 16;
    job.black = {256, 0, 0, 0};
    job.gains = {1.0 / 1024, 1.0 / 65536, 1.0 / 65535};
    std::vector<std::uint8_t> row = big;
    if (little)
      for (std::size_t i = 0; i < row.size(); i += 2) std::swap(row[i], row[i + 1]);
    const Rgb a = editor_raw::linear::sample_rgb(job, row.data(), 0);
    EXPECT_FLOAT_EQ(a[0], 0.0f);  // 256 less the black level of 256
    EXPECT_FLOAT_EQ(a[1], 0.5f);
    EXPECT_FLOAT_EQ(a[2], 1.0f);
    const Rgb b = editor_raw::linear::sample_rgb(job, row.data(), 1);
    EXPECT_FLOAT_EQ(b[0], 0.0f);  // below black
    EXPECT_FLOAT_EQ(b[1], 0x2000 / 65536.0f);
  }
}

}  // namespace
