/*
 * Records where a document was opened from or saved to, and turns the crop tool's frame into a
 * pixel crop. Opening stores the path and the RAW develop as it stands; saving sets title, paths
 * and saved serial, then decides whether the recovery copy is given up. For a crop, the frame is
 * normalised first, the target's size, centre and turn are derived from that, and old positions
 * are then mapped with the same values.
 */
#include "document/ops.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "notation.hpp"
#include "num.hpp"

namespace document {

void set_source_path(Document& doc, std::filesystem::path path) {
  doc.file_path = std::move(path);
  const auto own = own_raw_develop(doc);
  if (own)
    doc.stored_develop = StoredDevelop{own->develop, own->width, own->height, own->geometry};
  else
    doc.stored_develop.reset();
}

std::string saved_name(const std::filesystem::path& path) {
  // A path ending in a separator or in "." / ".." names a folder, not a file.
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return {};
  return notation::lossy_utf8(name.native());
}

std::optional<std::filesystem::path> after_save(Document& doc, std::uint64_t saved_serial,
                                                const std::filesystem::path& path) {
  doc.title = saved_name(path);
  doc.file_path = path;
  doc.save_path = path;
  // The saved serial marks the state written; an edit made while saving keeps the document
  // changed because the current serial has moved past it.
  doc.saved_serial = saved_serial;
  if (saved_serial != doc.history.current_serial) return std::nullopt;
  // The exchange empties recovery_path while handing the path out, so the document no longer
  // refers to a copy the caller is to delete.
  return std::exchange(doc.recovery_path, std::nullopt);
}

bool CropFrame::covers_image(std::uint64_t image_width, std::uint64_t image_height) const {
  if (angle != 0.0f) return false;
  const auto whole = [](float v) {
    return std::max<std::int64_t>(num::sat_cast<std::int64_t>(num::round_half_away(v)), 1);
  };
  const std::int64_t w = whole(width), h = whole(height);
  const float wf = static_cast<float>(w), hf = static_cast<float>(h);
  const float left = num::round_half_away(cx - wf / 2.0f);
  const float top = num::round_half_away(cy - hf / 2.0f);
  const float iw = static_cast<float>(image_width), ih = static_cast<float>(image_height);
  // A frame 100.3 wide centred at 50.2 on a 100-pixel image snaps to width 100 and left edge 0, so
  // its centre is 50 and it matches; centred at 50.6 its left edge becomes 1 and it does not.
  return wf == iw && hf == ih && left + wf / 2.0f == iw / 2.0f && top + hf / 2.0f == ih / 2.0f;
}

CropFrame CropFrame::normalised() const {
  if (angle != 0.0f) return *this;  // NaN included
  CropFrame f = *this;
  const auto whole = [](float v) {
    return static_cast<float>(num::sat_cast<std::uint64_t>(num::round_half_away(v)));
  };
  f.width = whole(width);
  f.height = whole(height);
  // The centre is rebuilt from the snapped left edge: width 101 at centre 50 gives an edge of
  // -0.5, rounded to -1, and so a centre of 49.5.
  f.cx = num::round_half_away(cx - f.width / 2.0f) + f.width / 2.0f;
  f.cy = num::round_half_away(cy - f.height / 2.0f) + f.height / 2.0f;
  return f;
}

CropTarget crop_target(const CropFrame& frame) {
  const CropFrame f = frame.normalised();
  const auto side = [](float v) {
    // Turned frames arrive here unrounded and unturned ones may have a side of 0, so sides are
    // rounded again and raised to 1.
    return std::max<std::uint64_t>(num::sat_cast<std::uint64_t>(num::round_half_away(v)), 1);
  };
  return CropTarget{side(f.width), side(f.height),    f.cx,
                    f.cy,          std::cos(f.angle), -std::sin(f.angle)};
}

std::array<float, 2> CropTarget::map(std::array<float, 2> p) const {
  const float dx = p[0] - cx, dy = p[1] - cy;
  return {cos * dx - neg_sin * dy + static_cast<float>(width) / 2.0f,
          neg_sin * dx + cos * dy + static_cast<float>(height) / 2.0f};
}

}  // namespace document
