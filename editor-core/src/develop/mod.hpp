// Records for RAW layers: `Develop`, the develop settings with their local masks and optional
// black-and-white block; `GeomOp`, a geometry step recorded on a RAW layer; and `DevelopDocument`,
// what a develop file holds for one photo.
//
// All are plain values. Copying a `Develop` shares the mask list and each brush's stroke list, and
// an edit first takes its own copy (copy on write), so copies held by the history or by a running
// develop job never change under them. Copies can go to any thread; one record is only edited by
// one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bw/mod.hpp"

namespace rawmask {

using Point = std::array<float, 2>;  // (x, y) in shares of the photo's longer side

// One painted stroke of a brush mask.
struct Stroke {
  std::vector<Point> points;
  float r = 0.0f;  // radius, 0 < r <= 10 once read from text
  float feather = 0.5f;
  float flow = 1.0f;
  float density = 1.0f;
  bool erase = false;  // takes coverage away instead of adding it
  bool auto_ = false;  // covers only light like the light under the path ("auto" in the text)
  friend bool operator==(const Stroke&, const Stroke&) = default;
};

// Full effect at `a`, fading to none at `b`.
struct Linear {
  Point a{}, b{};
  friend bool operator==(const Linear&, const Linear&) = default;
};

// An ellipse turned by `angle` radians, fading over the outer `feather` share of its radius.
struct Radial {
  Point center{};
  std::array<float, 2> radii{0.0001f, 0.0001f};
  float angle = 0.0f;
  float feather = 0.5f;
  friend bool operator==(const Radial&, const Radial&) = default;
};

// Painted strokes. The list is shared between copies of the record and copied before a write.
class Brush {
 public:
  std::span<const Stroke> strokes() const;
  std::size_t size() const { return strokes_ ? strokes_->size() : 0; }
  // The list for writing; copies it first when another record still shares it. The reference
  // is for the edit at hand: once the record is copied or written as text the list may be
  // shared again, and the next edit must ask anew.
  std::vector<Stroke>& strokes_mut();
  // The shared list itself (none while the brush has never had strokes), for memoising work
  // on it: a list that more than one holder references is never written in place.
  std::shared_ptr<const std::vector<Stroke>> shared_list() const { return strokes_; }
  // Whether two brushes hold the very same list (for tests of the sharing).
  bool shares_with(const Brush& o) const { return strokes_ && strokes_ == o.strokes_; }
  // Equal when the strokes are equal, wherever they are held.
  friend bool operator==(const Brush& a, const Brush& b);

 private:
  std::shared_ptr<std::vector<Stroke>> strokes_;
};

using Shape = std::variant<Linear, Radial, Brush>;

enum class MaskMode : std::uint8_t { Add, Subtract, Intersect };

struct Part {
  Shape shape;
  MaskMode mode = MaskMode::Add;
  bool invert = false;
  friend bool operator==(const Part&, const Part&) = default;
};

// Indices into Mask::local.
inline constexpr std::size_t LOCAL_COUNT = 15;
inline constexpr std::size_t LOCAL_EXPOSURE = 2;

struct Mask {
  std::string name;
  bool on = true;
  float amount = 1.0f;  // 0..1
  std::vector<Part> parts;
  // Adjustments local to this mask (temperature, tint, exposure, contrast, highlights, shadows,
  // whites, blacks, texture, clarity, saturation, sharpness, noise, dehaze, filter).
  std::array<float, LOCAL_COUNT> local{};
  friend bool operator==(const Mask&, const Mask&) = default;
};

// The text names of the local adjustments, in index order.
std::string_view local_name(std::size_t i);

}  // namespace rawmask

namespace develop {

// Limits of what the text reader accepts.
inline constexpr std::size_t MAX_MASKS = 64;
inline constexpr std::size_t MAX_PARTS = 32;
inline constexpr std::size_t MAX_STROKES = 4096;
inline constexpr std::size_t MAX_POINTS = 20000;

// The shared, copy-on-write list of local masks.
class Masks {
 public:
  std::span<const rawmask::Mask> list() const;
  std::size_t size() const { return masks_ ? masks_->size() : 0; }
  bool empty() const { return size() == 0; }
  // The list for writing; copies it first when another record still shares it.
  std::vector<rawmask::Mask>& edit();
  bool shares_with(const Masks& o) const { return masks_ && masks_ == o.masks_; }
  friend bool operator==(const Masks& a, const Masks& b);

 private:
  std::shared_ptr<std::vector<rawmask::Mask>> masks_;
};

enum class Look : std::uint8_t { Neutral, Standard, Vivid, Portrait, Landscape, Monochrome };
inline constexpr std::size_t LOOK_COUNT = 6;
// "neutral", "standard", "vivid", "portrait", "landscape", "mono".
std::string_view look_name(Look look);

struct Fringe {
  float amount = 0.0f;  // 0..100
  float hue = 0.0f;     // degrees, 0 <= hue < 360
  float range = 60.0f;  // 10..180 degrees
  friend bool operator==(const Fringe&, const Fringe&) = default;
};

struct Defringe {
  Fringe purple{0.0f, 305.0f, 70.0f};
  Fringe green{0.0f, 145.0f, 60.0f};
  float reach = 4.0f;  // full-size pixels a fringe may reach from an edge, 1..12
  bool view = false;   // show what the fringe stage finds; never stored in text
  friend bool operator==(const Defringe&, const Defringe&) = default;
};

// Colour-mixer bands, in the order of Develop::hsl and the text keys.
inline constexpr std::array<std::string_view, 8> BANDS = {"red",  "orange", "yellow", "green",
                                                          "aqua", "blue",   "purple", "magenta"};

// What the settings of a new raw are made from: the facts of the photo's prepared decode.
struct RawFacts {
  bool has_profile = false;     // a camera profile was found
  std::array<float, 3> clip{};  // per-channel clip levels of that profile
  bool pano = false;            // the file is a merged panorama
  std::optional<bw::Bw> bw;     // the photo's own black-and-white settings (a b&w negative)
};

// How one raw photo is developed. Member initialisers are the text defaults: the values of
// keys missing from a develop text.
struct Develop {
  float temperature = 0.0f;  // kelvin; not above 0 means as shot
  float tint = 0.0f;
  float exposure = 0.0f;
  float contrast = 0.0f;
  float highlights = 0.0f;  // stops of recovery ("highlights_ev")
  float shadows = 0.0f;     // stops ("shadows_ev")
  float whites = 0.0f;
  float blacks = 0.0f;
  float texture = 0.0f;
  float clarity = 0.0f;
  float dehaze = 0.0f;
  float noise_luma = 0.0f;
  float noise_color = 0.25f;
  float sharpen = 0.75f;
  float sharpen_radius = 1.0f;
  float capture = 0.0f;
  float capture_radius = 0.0f;  // 0: the blur measured on the photo
  float vignette = 0.0f;
  float distortion = 0.0f;
  bool ca_auto = false;
  float ca_red = 0.0f;
  float ca_blue = 0.0f;
  Defringe defringe;
  bool lens_profile = false;
  std::uint64_t lens_id = 0;  // 0: recognise the lens
  float lens_distortion = 1.0f;
  float lens_vignetting = 1.0f;
  float lens_ca = 1.0f;
  Look look = Look::Standard;
  float vibrance = 0.0f;
  float saturation = 0.0f;
  std::array<std::array<float, 3>, 8> hsl{};  // per band: hue, saturation, lightness
  bool scan = false;
  bool dust = false;
  std::uint8_t process = 1;  // 1..4; 4 is the current process
  Masks masks;
  std::optional<bw::Bw> bw;

  // Field by field, floats as IEEE numbers: -0 equals 0, a NaN never equals anything (so a
  // record holding one is unequal to itself). Masks compare by content.
  bool eq(const Develop& o) const;
  friend bool operator==(const Develop& a, const Develop& b) { return a.eq(b); }

  // The settings of a raw photo opened for the first time. Never fails.
  static Develop defaults_for_raw(const RawFacts& facts);
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Geometry steps, replayed in order after every development of a raw layer

struct Rotate {
  bool clockwise = true;  // a quarter turn
  friend bool operator==(const Rotate&, const Rotate&) = default;
};
struct Flip {
  bool horizontal = true;  // left-right mirror; top-bottom when clear
  friend bool operator==(const Flip&, const Flip&) = default;
};
struct Crop {
  std::uint64_t x = 0, y = 0, width = 0, height = 0;  // each at most 1,000,000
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

struct GeomOp : std::variant<Rotate, Flip, Crop, CropTo, Shift, Warp, Scale> {
  using variant::variant;

  // "rotate 1", "crop 0 0 10 20", "warp 1 0 0 0 1 0 0 0 1"... (without "geom=").
  std::string to_text() const;
  // The text after "geom="; nothing for an unknown name, a wrong count or a number that does
  // not read as a finite float.
  static std::optional<GeomOp> parse(std::string_view text);
};

// Lines of a develop document this program does not read, kept so that rewriting a document
// another (newer) program wrote does not lose what that program put in it. Each text is whole
// lines, each ended by a line feed.
struct ForeignLines {
  std::uint32_t version = 0;  // the document's version when later than this program's, else 0
  std::string header;         // unknown keys before the first section
  std::string develop;        // unknown keys of "[develop]"
  std::string geometry;       // lines of "[geometry]" other than "geom="
  std::string sections;       // unknown sections, each with its heading line
  bool empty() const {
    return header.empty() && develop.empty() && geometry.empty() && sections.empty();
  }
  friend bool operator==(const ForeignLines&, const ForeignLines&) = default;
};

// What a develop document (sidecar, catalogue text) carries for one photo.
struct DevelopDocument {
  std::string fingerprint;
  std::vector<GeomOp> geometry;
  std::string label;
  Develop develop;
  std::pair<std::uint64_t, std::uint64_t> size{0, 0};  // developed width and height; 0, 0 unknown
  std::uint8_t rating = 0;                             // 0..5
  bool has_develop = false;  // set by the reader: the text had a "[develop]" heading
  ForeignLines foreign;      // set by the reader, written back by the writers
  friend bool operator==(const DevelopDocument&, const DevelopDocument&) = default;
};

// The record with its white balance set from a measured or picked white point (x, y): the
// temperature rounded into 2000..15000 K, the tint less the camera's as-shot tint, in -150..150.
Develop with_white_balance(const Develop& d, float tint_offset, double x, double y);

// Debug forms: the record's name, then its fields in declaration order inside braces.
std::string debug_text(const Develop& d);
std::string debug_text(const GeomOp& op);
std::string debug_text(const DevelopDocument& doc);

}  // namespace develop
