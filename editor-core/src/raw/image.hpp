// The light view through which develop stages, previews and exports read a decoded raw image:
// linear RGB triples borrowed from a buffer that the caller keeps alive, with the dust repairs
// written over them on read. It lives in the core so that the GPU develop and the sessions read
// raw pixels without depending on the decoder. May be read by many threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "hugemem.hpp"

namespace raw {

using Rgb = std::array<float, 3>;
using Rgb16 = std::array<std::uint16_t, 3>;

// A whole image's triples, row-major. Sized without zeroing: the decode and the packing write
// every triple, and their parallel loops then take the first touch of the fresh pages instead of
// one thread clearing them first.
using Pixels = std::vector<Rgb, hugemem::DefaultInit<Rgb>>;
using Pixels16 = std::vector<Rgb16, hugemem::DefaultInit<Rgb16>>;

// A value written over one pixel (dust repair), by index y * width + x.
struct RepairedPixel {
  std::uint32_t index = 0;
  Rgb rgb{};
};

// Triples that are either borrowed from an image or owned.
class RgbRun {
 public:
  static RgbRun borrowed(std::span<const Rgb> view) { return RgbRun(view); }
  static RgbRun owned(std::vector<Rgb> values) { return RgbRun(std::move(values)); }
  std::span<const Rgb> span() const { return borrowed_ ? view_ : std::span<const Rgb>(owned_); }
  bool is_borrowed() const { return borrowed_; }
  std::size_t size() const { return span().size(); }
  const Rgb& operator[](std::size_t i) const { return span()[i]; }
  std::vector<Rgb> to_vector() && {
    if (borrowed_) return {view_.begin(), view_.end()};
    return std::move(owned_);
  }

 private:
  explicit RgbRun(std::span<const Rgb> view) : view_(view), borrowed_(true) {}
  explicit RgbRun(std::vector<Rgb> values) : owned_(std::move(values)), borrowed_(false) {}
  std::span<const Rgb> view_;
  std::vector<Rgb> owned_;
  bool borrowed_ = false;
};

struct Rect {
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A read-only view of decoded raw pixels: f32 triples (kind 1) or u16 triples times `scale`
// (kind 0), plus repaired pixels sorted by strictly increasing index.
struct RawImage {
  std::uint32_t kind = 1;
  float scale = 1;
  std::span<const Rgb> samples_f32;
  std::span<const Rgb16> samples_u16;
  std::span<const RepairedPixel> repaired;
  std::uint64_t width = 0, height = 0;

  static RawImage from_f32(std::span<const Rgb> samples, std::uint64_t width, std::uint64_t height,
                           std::span<const RepairedPixel> repaired = {});
  static RawImage from_u16(std::span<const Rgb16> samples, float scale, std::uint64_t width,
                           std::uint64_t height, std::span<const RepairedPixel> repaired = {});

  std::size_t sample_len() const { return kind == 1 ? samples_f32.size() : samples_u16.size(); }
  const void* samples_address() const;
  Rgb pixel(std::size_t i) const;

  // Pixels first..end without repairs; borrowed for float images. first <= end <= sample_len().
  RgbRun rgb_range(std::size_t first, std::size_t end) const;
  // Rows row_start..row_end (each clamped to height) with repairs written over.
  RgbRun rows_rgb(std::uint64_t row_start, std::uint64_t row_end) const;
  // The whole image at w x h: itself with repairs, or area-averaged.
  std::vector<Rgb> rgb_pixels(std::uint64_t w, std::uint64_t h) const;
  // A rectangle (output coordinates) of the image area-averaged to out_w x out_h.
  std::vector<Rgb> scaled_region(std::uint64_t out_w, std::uint64_t out_h, Rect rect) const;
  // Pixels x0..x1 of row y as (R, G, B, 0), at most out.size() of them, repairs written over.
  void row_rgba(std::uint64_t y, std::uint64_t x0, std::uint64_t x1,
                std::span<std::array<float, 4>> out) const;
  // Changes when the buffer is replaced or resized, a sampled pixel changes, or repairs change.
  std::uint64_t content_key() const;
};

}  // namespace raw
