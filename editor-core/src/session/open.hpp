// What the open worker hands the develop session with a freshly opened camera file, and the
// rules the open worker follows to decide how much to decode before the window shows anything:
// the staged-open threshold, the demosaic choice of a stored process, the size of a preview made
// from a half-size decode, and the geometry edits of stored settings that still fit the photo.
// Pure values and functions; callable from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "chan.hpp"
#include "develop/mod.hpp"
#include "job.hpp"
#include "raw/decoded.hpp"
#include "session/decode.hpp"

namespace session {

struct ReducedInput;

// A half-size decode first pays off once the long side is at least 10/3 of the preview size, i.e. 3
// x max(width, height) >= 10 x preview_size (8,534 pixels for a 2560 preview).
bool staged_open(std::uint64_t width, std::uint64_t height, std::uint64_t preview_size);

// The process a file is decoded with: a stored 0 counts as 1, anything above 4 as 4, and a file
// without stored settings takes 4, the current process.
std::uint8_t open_process(std::optional<std::uint8_t> stored);

// Rounds half away from zero and saturates to the unsigned range (negative and NaN give 0).
std::uint64_t round_side(double v);

// The preview a half-size decode can serve for a photo of w x h: with s = preview_size / max(w,
// h) when that is below 1, the size (max(1, round(w s)), max(1, round(h s))). Nothing when the
// photo fits the preview already or the half image is smaller than the preview.
std::optional<std::pair<std::uint64_t, std::uint64_t>> half_preview_size(std::uint64_t w,
                                                                         std::uint64_t h,
                                                                         std::uint64_t preview_size,
                                                                         std::uint64_t half_w,
                                                                         std::uint64_t half_h);

// The stored geometry edits replayed from a photo of w x h: crops clamped into the image (at
// least one pixel kept), oversized scales and crops dropped; `size` ends as the edited size.
std::vector<develop::GeomOp> fitted_geometry(std::span<const develop::GeomOp> edits,
                                             std::pair<std::uint64_t, std::uint64_t>& size);

// A reduced copy of the decoded samples, kept with the decode so that later previews need not
// resample the whole image again.
struct OpenReduced {
  std::uint64_t width = 0, height = 0;
  bool dust = false;
  std::shared_ptr<const ReducedInput> input;
};

// The decode an open made. With `running`, `decoded` is a half-size decode that stands for the
// photo of full_width x full_height until the "raw" thread delivers the whole light on `running`.
struct OpenDecode {
  std::shared_ptr<const raw::Decoded> decoded;
  std::uint64_t full_width = 0, full_height = 0;
  std::optional<OpenReduced> reduced;
  std::optional<chan::Receiver<DecodeAnswer>> running;
  job::JobPtr job;
};

}  // namespace session
