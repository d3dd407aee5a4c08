/*
 * Decides how much of a photo to decode before anything shows, and fits stored edits to the photo
 * at hand. The functions share no state and need no call order. round_side turns fractional sides
 * into whole pixels for both half_preview_size and fitted_geometry, so the two round alike.
 */
#include "session/open.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>

namespace session {

namespace {

// Sides above this are refused everywhere a picture is made.
constexpr std::uint64_t SIDE_LIMIT = 30000;

}  // namespace

bool staged_open(std::uint64_t width, std::uint64_t height, std::uint64_t preview_size) {
  // Ten times a 64-bit size can pass 64 bits, so both products are formed in 128 bits and the
  // comparison stays exact.
  const unsigned __int128 longest = std::max(width, height);
  return 3 * longest >= 10 * static_cast<unsigned __int128>(preview_size);
}

std::uint8_t open_process(std::optional<std::uint8_t> stored) {
  if (!stored) return 4;
  return std::clamp<std::uint8_t>(*stored, 1, 4);
}

std::uint64_t round_side(double v) {
  // The negated test also catches NaN, for which every ordering comparison is false.
  if (!(v > 0.0)) return 0;
  const double r = std::round(v);
  // As a double this literal is 2^64, the first value the cast below could not hold.
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> half_preview_size(std::uint64_t w,
                                                                         std::uint64_t h,
                                                                         std::uint64_t preview_size,
                                                                         std::uint64_t half_w,
                                                                         std::uint64_t half_h) {
  const std::uint64_t longest = std::max(w, h);
  if (longest <= preview_size || longest == 0) return std::nullopt;
  const double s = static_cast<double>(preview_size) / static_cast<double>(longest);
  // A 6000 x 4000 photo with a 2560 preview gives 2560 x 1707, which a 3000 x 2000 half image can
  // serve. The floor of 1 keeps a very thin photo from rounding to a zero side.
  const std::uint64_t pw = std::max<std::uint64_t>(1, round_side(static_cast<double>(w) * s));
  const std::uint64_t ph = std::max<std::uint64_t>(1, round_side(static_cast<double>(h) * s));
  if (pw > half_w || ph > half_h) return std::nullopt;
  return std::pair{pw, ph};
}

std::vector<develop::GeomOp> fitted_geometry(std::span<const develop::GeomOp> edits,
                                             std::pair<std::uint64_t, std::uint64_t>& size) {
  std::vector<develop::GeomOp> out;
  for (const develop::GeomOp& op : edits) {
    auto& [w, h] = size;
    // Rotated crops may not grow the picture beyond four times its area: a stored edit is
    // untrusted text, and a huge crop would allocate before anyone sees it.
    const unsigned __int128 allowance =
        4 * static_cast<unsigned __int128>(std::max<std::uint64_t>(w * h, 1));
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, develop::Crop>) {
            // On a side of 100, a crop at 90 with width 30 keeps 90 to 100, and one starting at
            // 150 keeps the last pixel, 99 to 100.
            const std::uint64_t x0 = std::min(e.x, w > 0 ? w - 1 : 0);
            const std::uint64_t y0 = std::min(e.y, h > 0 ? h - 1 : 0);
            const std::uint64_t x1 = std::max(std::min(e.x + e.width, w), x0 + 1);
            const std::uint64_t y1 = std::max(std::min(e.y + e.height, h), y0 + 1);
            out.push_back(develop::Crop{x0, y0, x1 - x0, y1 - y0});
            size = {x1 - x0, y1 - y0};
          } else if constexpr (std::is_same_v<E, develop::CropTo>) {
            develop::CropTo c = e;
            const std::uint64_t W = std::max<std::uint64_t>(round_side(c.width), 1);
            const std::uint64_t H = std::max<std::uint64_t>(round_side(c.height), 1);
            if (c.angle == 0.0f) {
              c.width = static_cast<float>(W);
              c.height = static_cast<float>(H);
            }
            // Returning leaves just the visitor: this edit is dropped and later edits are fitted
            // to the unchanged size.
            if (W > SIDE_LIMIT || H > SIDE_LIMIT) return;
            if (c.angle != 0.0f && static_cast<unsigned __int128>(W) * H > allowance) return;
            out.push_back(c);
            size = {W, H};
          } else if constexpr (std::is_same_v<E, develop::Scale>) {
            if (e.width > SIDE_LIMIT || e.height > SIDE_LIMIT) return;
            const develop::Scale s{std::max<std::uint64_t>(e.width, 1),
                                   std::max<std::uint64_t>(e.height, 1)};
            out.push_back(s);
            size = {s.width, s.height};
          } else if constexpr (std::is_same_v<E, develop::Rotate>) {
            out.push_back(e);
            // w and h refer into size; the braces build a new pair first, so both are read before
            // either is overwritten.
            size = {h, w};
          } else {
            out.push_back(e);
          }
        },
        static_cast<const develop::GeomOp::variant&>(op));
  }
  return out;
}

}  // namespace session
