// The develop record of a raw layer, the local-mask entries of its settings and the geometry
// steps recorded on a raw layer. Only what the document model carries is here: all are plain
// values, copied with the layer.
#pragma once

#include <array>
#include <cstdint>
#include <variant>

namespace develop {

struct Develop {
  friend bool operator==(const Develop&, const Develop&) = default;
};

// One local-mask entry of the develop settings.
struct LocalMask {
  friend bool operator==(const LocalMask&, const LocalMask&) = default;
};

// Geometry steps, replayed in order on every development of a raw layer.
struct Rotate {
  bool clockwise = true;  // a quarter turn
  friend bool operator==(const Rotate&, const Rotate&) = default;
};
struct Flip {
  bool horizontal = true;  // left-right mirror; top-bottom when clear
  friend bool operator==(const Flip&, const Flip&) = default;
};
struct Crop {
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // ends exclusive
  friend bool operator==(const Crop&, const Crop&) = default;
};
struct CropTo {
  std::array<float, 2> center{};
  float width = 0.0f, height = 0.0f, angle = 0.0f;
  friend bool operator==(const CropTo&, const CropTo&) = default;
};
struct Shift {
  std::int64_t dx = 0, dy = 0;
  friend bool operator==(const Shift&, const Shift&) = default;
};
struct Warp {
  std::array<double, 9> matrix{};  // 3 x 3 projective matrix, row order
  friend bool operator==(const Warp&, const Warp&) = default;
};
struct Scale {
  std::uint64_t width = 0, height = 0;
  friend bool operator==(const Scale&, const Scale&) = default;
};
using GeomOp = std::variant<Rotate, Flip, Crop, CropTo, Shift, Warp, Scale>;

}  // namespace develop
