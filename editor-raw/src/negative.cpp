#include "negative.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "develop/text.hpp"
#include "gpu/develop/full.hpp"

namespace gpu::develop {

std::expected<void, io::FileError> negative_check(const ::develop::Develop& d) {
  if (!d.bw)
    return std::unexpected(io::FileError{"not in black and white", io::FileErrorKind::RawDevelop});
  if (d.scan) return std::unexpected(io::FileError{"a film scan", io::FileErrorKind::RawDevelop});
  return {};
}

std::expected<std::pair<std::uint64_t, std::uint64_t>, GpuError> negative_grid(
    std::uint64_t width, std::uint64_t height, std::uint64_t side, std::uint64_t margin) {
  (void)height;
  const auto room = [&]() -> std::uint64_t {
    const std::uint64_t used = 2 * margin + 64;
    return side > used ? side - used : 0;
  };
  std::uint64_t cw = width;
  if (width > side) {
    const std::uint64_t a = room();
    if (a < std::min<std::uint64_t>(512, width)) return std::unexpected(GpuError::TooLarge);
    cw = std::min<std::uint64_t>(a, 8192);
  }
  // Cells of about 16,777,216 pixels with their margins, never fewer than 64 or 4m rows.
  const std::uint64_t t = std::min(width, cw + 2 * margin);
  const std::uint64_t per = t > 0 ? 16'777'216 / t : 0;
  const std::uint64_t r =
      std::max({std::uint64_t{64}, 4 * margin, per > 2 * margin ? per - 2 * margin : 0});
  const std::uint64_t rh = std::max<std::uint64_t>(1, std::min(room(), r));
  return std::pair{cw, rh};
}

std::uint64_t fringe_margin(bool on, float reach) {
  if (!on) return 0;
  const float r = std::isnan(reach) ? 1.0f : std::clamp(reach, 1.0f, 12.0f);
  const auto n = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::round(r)));
  return 6 * n - n / 2 + 1;
}

std::uint64_t brush_margin(bool auto_brush, std::uint64_t width, std::uint64_t height) {
  if (!auto_brush) return 0;
  const double k = std::round(static_cast<double>(std::max(width, height)) * 0.0004);
  return 2 + 2 * std::max<std::uint64_t>(1, static_cast<std::uint64_t>(k));
}

float negative_gain(float baseline_ev, float exposure, std::optional<float> least_white) {
  const float b = baseline_ev == 0.0f ? 0.0f : std::clamp(baseline_ev - 0.5f, -1.0f, 3.0f);
  // The same headroom limit as the light stage: a camera whose whites lie above 1 may be pushed
  // further.
  float limit = 5.0f;
  if (least_white && std::clamp(*least_white, 1.0f, 1'000'000.0f) > 1.001f) limit = 10.0f;
  const float e = std::isnan(exposure) ? 0.0f : std::clamp(exposure, -limit, limit);
  return std::exp2(b + e);
}

float negative_gray(float red, float gain) {
  const float g = red / gain;
  return std::isfinite(g) && g > 0.0f ? g : 0.0f;
}

float negative_baseline(float gain) {
  return std::log2(gain) + 0.5f;
}

std::string negative_private_text(const bw::Bw& b) {
  return "negative=bw\n" + develop_text::write_bw(b);
}

std::expected<std::vector<std::uint8_t>, io::FileError> negative_bytes(
    const NegativeInfo& info, std::uint32_t width, std::uint32_t height,
    std::span<const float> gray, const dngwrite::DngPreview* preview) {
  if (width == 0 || height == 0 || gray.size() != static_cast<std::size_t>(width) * height)
    return std::unexpected(io::gpu_error(GpuError::Failed));
  dngwrite::LinearDng d;
  d.make = info.make;
  d.model = info.model;
  d.lens = info.lens;
  d.software = std::string(NEGATIVE_SOFTWARE);
  d.private_text = negative_private_text(info.bw);
  d.width = width;
  d.height = height;
  d.preview = preview;
  d.baseline_exposure = negative_baseline(info.gain);
  d.iso = info.iso;
  d.exposure_time = info.shutter;
  d.f_number = info.aperture;
  d.focal_length = info.focal;
  return dngwrite::write(d, dngwrite::DngPixels::from_mono(gray), std::nullopt);
}

std::expected<void, io::FileError> negative_write(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes,
                                                  bool cancelled) {
  if (cancelled) return std::unexpected(io::FileError{"cancelled", io::FileErrorKind::Cancelled});
  return io::write_atomic(path, bytes);
}

std::string negative_file_name(std::string_view stem, std::string_view suffix) {
  return fmt::format("{}-{}.dng", stem, suffix);
}

std::filesystem::path with_dng_extension(const std::filesystem::path& chosen) {
  std::string ext = chosen.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".dng") return chosen;
  std::filesystem::path out = chosen;
  out += ".dng";
  return out;
}

}  // namespace gpu::develop
