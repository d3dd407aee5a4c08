// Little document operations used by the job poller and the command handlers: recording which photo
// file a tab was opened from, updating the file state once a save is done, and working out whether
// the crop frame would crop anything and to what.
//
// They change the open document and so run on the UI thread; the crop-frame helpers are pure.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "document/mod.hpp"

namespace document {

// Points the document at its new source file and records the develop settings of the RAW layer
// built from that file (if any) as they stand, so a later check can see whether the photo was
// developed further after it was opened.
void set_source_path(Document& doc, std::filesystem::path path);

// The tab name after a save: the path's final element if it is an ordinary name (so not "." or
// ".."), with broken UTF-8 repaired; empty text otherwise.
std::string saved_name(const std::filesystem::path& path);

// Brings the document up to date after a save of the state with `saved_serial` (the change
// serial when the save started) to `path`. When nothing changed while saving, the document is
// clean and its recovery copy is taken out of it and returned for deleting; otherwise nothing is
// returned and the copy stays.
std::optional<std::filesystem::path> after_save(Document& doc, std::uint64_t saved_serial,
                                                const std::filesystem::path& path);

// The crop tool's frame in image pixels and radians.
struct CropFrame {
  float cx = 0.0f, cy = 0.0f, width = 0.0f, height = 0.0f, angle = 0.0f;

  friend bool operator==(const CropFrame&, const CropFrame&) = default;

  // Whether cropping to the frame would keep the image as it is: no rotation, and the frame
  // snapped to whole pixels is exactly the image.
  bool covers_image(std::uint64_t image_width, std::uint64_t image_height) const;

  // The frame a crop uses. An unturned frame gets whole-pixel sides (rounded half away from
  // zero, never negative) and its left and top edges moved onto pixel edges, so that the crop
  // copies pixels instead of blending neighbours. A turned frame (a NaN angle counts as turned)
  // is used as it is.
  CropFrame normalised() const;
};

// What a crop to a frame produces, from the normalised frame: the new size, the frame centre in
// the old image, and the turn that maps old positions into the new image: x' = cos·dx −
// neg_sin·dy + width / 2 and y' = neg_sin·dx + cos·dy + height / 2 with (dx, dy) the offset
// from the centre.
struct CropTarget {
  std::uint64_t width = 1, height = 1;
  float cx = 0.0f, cy = 0.0f;
  float cos = 1.0f, neg_sin = 0.0f;

  // The position in the cropped image of a position in the old one (pen paths follow it).
  std::array<float, 2> map(std::array<float, 2> p) const;
};

// Sides of at least 1, saturating, from the normalised frame.
CropTarget crop_target(const CropFrame& frame);

}  // namespace document
