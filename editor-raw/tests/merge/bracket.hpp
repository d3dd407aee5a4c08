// A synthetic exposure bracket made from the Canon CR2 sample: its linear camera RGB times each
// gain, clipped at 1, written as the program's own linear DNGs with the camera's make, model,
// colour matrix and neutral, and an exposure time to match each gain. Shared by the merge tests
// and the merge benchmark.
#pragma once

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "merge/job.hpp"

namespace merge_bracket {

inline const char* const CR2 = "/usr/share/doc/rawtran/IMG_5952.CR2";

inline std::vector<std::uint8_t> file_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The CR2 as the HDR job sees it: its prepared decode and its frame.
struct Photo {
  highlights::Prepared prepared;
  merge::Pixels frame;
  std::uint64_t width = 0, height = 0;
};

inline const Photo* cr2_photo() {
  static const std::optional<Photo> photo = []() -> std::optional<Photo> {
    const std::vector<std::uint8_t> bytes = file_bytes(CR2);
    if (bytes.empty()) return std::nullopt;
    auto p = merge::load_raw(bytes, false);
    if (!p || !p->decoded.profile) return std::nullopt;
    Photo out{std::move(*p), {}, 0, 0};
    out.frame = merge::frame_pixels(
        out.prepared.decoded, merge::white_gains(out.prepared.decoded.profile->color.white_gains));
    out.width = out.prepared.decoded.width;
    out.height = out.prepared.decoded.height;
    return out;
  }();
  return photo ? &*photo : nullptr;
}

// One DNG of the bracket: the frame's centre w x h pixels (all of it for 0) times `gain`, clipped
// at 1, shot `gain` times as long.
inline std::vector<std::uint8_t> bracket_dng(const Photo& p, float gain, std::uint64_t w = 0,
                                             std::uint64_t h = 0) {
  if (w == 0 || h == 0 || w > p.width || h > p.height) {
    w = p.width;
    h = p.height;
  }
  const std::uint64_t x0 = (p.width - w) / 2, y0 = (p.height - h) / 2;
  merge::Pixels px(w * h);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        px[y * w + x][c] = std::min(p.frame[(y0 + y) * p.width + x0 + x][c] * gain, 1.0f);
  camcolor::AsShot shot = p.prepared.shot;
  shot.shutter *= gain;
  auto bytes =
      merge::encode_dng(p.prepared.decoded.profile->color, shot, 1.0f, "", px, w, h, nullptr);
  return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

}  // namespace merge_bracket
