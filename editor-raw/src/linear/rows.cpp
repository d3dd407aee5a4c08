/*
 * Turns uncompressed 8- or 16-bit strip samples into scaled float RGB, plus a 16-bit plane when
 * there is a fourth sample. read_rows cuts the output into runs of whole rows and gives each to a
 * thread, which finds its stored rows, converts each pixel and, at half size, averages 2 x 2
 * source pixels. The job is shared read-only and the runs do not overlap, so no locks are needed.
 * Offsets are not checked here: the job must be valid before it arrives.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <exception>
#include <thread>

#include "job.hpp"
#include "linear/mod.hpp"

namespace editor_raw::linear {

namespace {

// Built byte by byte, so the pointer needs no alignment and the host's byte order does not matter:
// bytes 0x12 0x34 give 0x3412 when little, 0x1234 otherwise.
std::uint32_t sample_at(const RowJob& job, const std::uint8_t* p) {
  if (job.bits == 8) return p[0];
  return job.little ? static_cast<std::uint32_t>(p[0] | p[1] << 8)
                    : static_cast<std::uint32_t>(p[0] << 8 | p[1]);
}

const std::uint8_t* source_row(const RowJob& job, std::uint64_t r) {
  // With 4 rows per strip, row 10 is row 2 of strip 2.
  const std::uint64_t strip = r / job.rows_per_strip;
  const auto at = static_cast<std::uint64_t>(job.strip_offsets[strip]) +
                  (r % job.rows_per_strip) * job.row_bytes;
  return job.file.data() + at;
}

// The fourth sample of pixel x, black-subtracted, scaled and clamped to 0..1.
double extra_value(const RowJob& job, const std::uint8_t* row, std::uint64_t x) {
  const std::uint64_t bytes = job.bits / 8;
  const double s = sample_at(job, row + (x * job.spp + 3) * bytes);
  const double v = (s - job.black[3]) * job.extra_gain;
  // NaN is tested first because clamp would let it through, and to_u16 cannot convert it to an
  // integer.
  return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

// Levels and white balance come from the file: extreme or damaged ones must not put NaN or
// infinity into the image, which every later stage would spread.
float finite_level(double v) {
  // Infinity becomes 0 here too; the clamp alone would make it FLT_MAX.
  if (!std::isfinite(v)) return 0.0f;
  return static_cast<float>(std::clamp(v, 0.0, double{FLT_MAX}));
}

std::uint16_t to_u16(double v) {
  return static_cast<std::uint16_t>(std::clamp(std::round(v * 65535.0), 0.0, 65535.0));
}

}  // namespace

std::uint64_t rows_per_run(std::uint64_t rows, std::uint64_t workers) {
  workers = std::max<std::uint64_t>(workers, 1);
  // 10 rows for 4 workers give 3 per run, so runs of 3, 3, 3 and 1.
  return std::max<std::uint64_t>(1, (rows + workers - 1) / workers);
}

Rgb sample_rgb(const RowJob& job, const std::uint8_t* row, std::uint64_t x) {
  const std::uint64_t bytes = job.bits / 8;
  const std::uint8_t* p = row + x * job.spp * bytes;
  Rgb out{};
  for (int c = 0; c < 3; ++c) {
    // The black level is a double, so a sample below it goes negative instead of wrapping, and
    // finite_level raises it to 0.
    const double v = (sample_at(job, p + c * bytes) - job.black[c]) * job.gains[c];
    out[c] = finite_level(v);
  }
  return out;
}

void unpack_rows(const RowJob& job, std::uint64_t first_row, std::span<Rgb> rgb,
                 std::span<std::uint16_t> extra) {
  const std::uint64_t w = job.out_width;
  // out_width must not be 0.
  const std::uint64_t rows = rgb.size() / w;
  const bool fourth = !extra.empty();
  for (std::uint64_t k = 0; k < rows; ++k) {
    const std::uint64_t y = first_row + k;
    Rgb* out = rgb.data() + k * w;
    std::uint16_t* plane = fourth ? extra.data() + k * w : nullptr;
    if (!job.half) {
      const std::uint8_t* row = source_row(job, y);
      for (std::uint64_t x = 0; x < w; ++x) {
        out[x] = sample_rgb(job, row, x);
        if (fourth) plane[x] = to_u16(extra_value(job, row, x));
      }
      continue;
    }
    const std::uint8_t* r0 = source_row(job, 2 * y);
    const std::uint8_t* r1 = source_row(job, std::min(2 * y + 1, job.height - 1));
    for (std::uint64_t x = 0; x < w; ++x) {
      // The min matters for a source one pixel wide: x1 falls back to 0 and the pixel is averaged
      // with itself.
      const std::uint64_t x0 = 2 * x, x1 = std::min(2 * x + 1, job.width - 1);
      const Rgb a = sample_rgb(job, r0, x0), b = sample_rgb(job, r0, x1);
      const Rgb c = sample_rgb(job, r1, x0), d = sample_rgb(job, r1, x1);
      // Summed in double: four values near the largest float would overflow to infinity.
      for (int i = 0; i < 3; ++i)
        out[x][i] = static_cast<float>(0.25 * (double{a[i]} + b[i] + c[i] + d[i]));
      if (fourth) {
        const double sum = extra_value(job, r0, x0) + extra_value(job, r0, x1) +
                           extra_value(job, r1, x0) + extra_value(job, r1, x1);
        // Each value was clamped before the sum, so one overbright sample counts as 1 at most.
        plane[x] = to_u16(0.25 * sum);
      }
    }
  }
}

void read_rows(const RowJob& job) {
  const std::uint64_t workers = job::available_processors().value_or(4);
  const std::uint64_t per_run = rows_per_run(job.out_height, workers);
  // Declared outside the try so that the handler can still join the threads; on a normal return
  // its destructor joins them, which keeps the captured job reference valid.
  std::vector<std::jthread> threads;
  try {
    for (std::uint64_t first = 0; first < job.out_height; first += per_run) {
      const std::uint64_t rows = std::min(per_run, job.out_height - first);
      const std::uint64_t at = first * job.out_width, n = rows * job.out_width;
      auto rgb = job.rgb.subspan(at, n);
      auto extra =
          job.extra_plane.empty() ? std::span<std::uint16_t>{} : job.extra_plane.subspan(at, n);
      threads.emplace_back([&job, first, rgb, extra] { unpack_rows(job, first, rgb, extra); });
    }
  } catch (const std::exception& e) {
    // Rows left unwritten would pass for an image: stop once the started workers have ended.
    for (auto& t : threads) t.join();
    std::fprintf(stderr, "linear DNG rows: cannot start a worker thread: %s\n", e.what());
    std::terminate();
  }
}

}  // namespace editor_raw::linear
