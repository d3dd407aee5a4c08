// Measuring a raw layer's white point on the decoded image: automatically, from the neutral
// edges of the whole photo, or at a point the user clicked. The measurement runs on its own
// "white balance" thread and answers with one chromaticity (or a failure) that the application
// turns into the layer's temperature and tint.
//
// The measurement functions are pure and may run on any thread; they only read the image.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "chan.hpp"
#include "document/mod.hpp"
#include "raw/decoded.hpp"
#include "raw/image.hpp"
#include "whitebalance.hpp"

namespace camcolor {
struct CameraColor;
}

// What the panel (automatic) or the canvas (eyedropper) asks to measure.
struct WbRequest {
  std::uint32_t kind = 0;    // 0 automatic, 1 point; anything but 1 measures automatically
  float x = 0.0f, y = 0.0f;  // point: in the developed layer's pixels
  std::uint64_t layer_width = 0, layer_height = 0;  // point: the space x, y are given in
  std::uint64_t document = 0, layer = 0;
  // The layer's white balance when the request was made; a result is applied only while it holds.
  float temperature = 0.0f, tint = 0.0f;
  friend bool operator==(const WbRequest&, const WbRequest&) = default;
};

inline constexpr std::uint32_t WB_AUTO = 0;
inline constexpr std::uint32_t WB_POINT = 1;

// Why a measurement failed.
inline constexpr std::uint8_t WB_OUTSIDE = 0;
inline constexpr std::uint8_t WB_CLIPPED = 1;
inline constexpr std::uint8_t WB_DARK = 2;
inline constexpr std::uint8_t WB_NO_ANSWER = 255;

struct WbResult {
  bool failed = false;
  std::uint8_t reason = 0;   // when failed
  float x = 0.0f, y = 0.0f;  // CIE 1931 chromaticity of the neutral, when not failed
  static WbResult fail(std::uint8_t reason) { return {true, reason, 0.0f, 0.0f}; }
  static WbResult found(whitebalance::Xy xy) { return {false, 0, xy.x, xy.y}; }
  friend bool operator==(const WbResult&, const WbResult&) = default;
};

namespace whitebalance {

// One point of the Planckian locus by reciprocal megakelvin, with its unit normal in (u, v).
struct LocusEntry {
  float mired = 0.0f, u = 0.0f, v = 0.0f, nu = 0.0f, nv = 0.0f;
};
// 418 entries, mired 83..500.
const std::vector<LocusEntry>& locus_table();

// The camera's balance the measurement falls back on: the as-shot white of the decode.
struct Fallback {
  float temperature = 6504.0f, tint = 0.0f;
};

// The white of the photo's neutral edges; with too few of them, the as-shot white. Fails (no
// answer) only for images under 8 pixels on a side or a sum that cannot be placed.
WbResult measure_auto(const raw::RawImage& image, const camcolor::CameraColor* camera,
                      Fallback shot);

// The white of the small window of raw pixels around raw position (x, y).
WbResult measure_window(const raw::RawImage& image, const camcolor::CameraColor* camera,
                        Fallback shot, float x, float y);

// Sends a grid of raw positions, (x·g, g, y·g) per cell with its weight g, through the layer's
// lens corrections, as the develop moves the layer's pixels; none when that fails.
using LensMap = std::function<std::optional<std::vector<raw::Rgb>>(
    std::vector<raw::Rgb> grid, std::uint64_t width, std::uint64_t height)>;

// The white at a clicked point of a layer: the point is looked up in a coarse grid of raw
// positions (fractions of the raw image's sides), passed through `lens` when given and then through
// the layer's geometry edits (whose coordinates are those of a developed frame `full_width` wide; 0
// when unknown), then measured by measure_window.
WbResult measure_point(const raw::RawImage& image, const camcolor::CameraColor* camera,
                       Fallback shot, const WbRequest& request, const LensMap& lens = {},
                       std::span<const develop::GeomOp> geometry = {},
                       std::uint64_t full_width = 0);

// Everything the "white balance" thread owns.
struct MeasureJob {
  chan::Sender<WbResult> reply;
  document::RawSource source;  // a copy: its develop and geometry
  WbRequest request;
  std::shared_ptr<const raw::Decoded> decoded;  // full scale, shared read-only
  std::function<void()> repaint;
};

// The thread body: measures, sends one result, asks for a repaint.
void measure_worker(MeasureJob job);

}  // namespace whitebalance
