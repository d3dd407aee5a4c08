// ICC profiles: the profiles of the four working spaces and of the Gray mode's curve as the
// colour engine (LittleCMS) builds them, their ICC bytes for files we write, the parsing of
// profiles embedded in files we read, recognising such a profile as a working space, the gamut
// test between two RGB profiles and the 1,025-entry gray table of a Gray profile.
//
// A Profile is an immutable shared handle; make transforms from one profile on one thread at a
// time (the engine reads tags lazily). A Transform may run on several threads at once.
// Embedded profiles are outside input: the engine parses them and every refusal comes back as
// a value, never as a crash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "color.hpp"

namespace icc {

struct Error {
  std::string message;
};

// The data colour space of a profile as far as this program tells them apart.
enum class DataSpace : std::uint8_t { Rgb = 0, Gray = 1, Other = 2 };

// D50-adapted XYZ of the three colorants, in the order red X, Y, Z, green X, Y, Z, blue X, Y, Z;
// zeros if the profile has no colorants.
using Colorants = std::array<double, 9>;

class Profile {
 public:
  // Parses ICC bytes; an error for anything the engine rejects.
  static std::expected<Profile, Error> parse(std::span<const std::uint8_t> bytes);
  // The matrix-shaper profile of a working space, made from the colour module's colorants and
  // transfer curve, with its English description and the copyright "Public Domain".
  static std::optional<Profile> working_space(color::WorkingSpace space);
  // The profile of the Gray mode: D50 white, tone curve the power 563/256.
  static std::optional<Profile> gray();

  DataSpace data_space() const;
  Colorants colorants() const;
  // The profile as ICC bytes.
  std::expected<std::vector<std::uint8_t>, Error> encode() const;
  // The engine's handle (a cmsHPROFILE), valid while this profile lives.
  void* handle() const;

  struct Handles;

 private:
  explicit Profile(std::shared_ptr<const Handles> h) : h_(std::move(h)) {}
  std::shared_ptr<const Handles> h_;
};

// Pixel layouts of a transform, the same on both sides: RGB (3 floats), RGBA (4 floats, alpha
// not converted) or gray (1 float).
enum class Layout : std::uint8_t { Rgb = 0, Rgba = 1, Gray = 2 };

// A floating-point transform between two profiles with the engine's default intent.
//
// Between two plain matrix-shaper RGB profiles (three curves and three colorants, no lookup-table
// tags, black at zero so that no black point compensation applies) the transform does not call
// the engine per pixel: it decodes each channel through the source curve, applies one 3 x 3
// matrix (source colorants, then the inverse of the destination's, as the engine joins them) and
// encodes through the destination's inverse curve. The curves are the engine's own: a parametric
// one sampled at 256 points per octave of magnitude from 2^-40 to 4 on either sign and read by
// linear interpolation (within about 1e-5 of the engine's value; zero exact, every other input -
// tiny, large, infinite, NaN - through the engine's curve itself), a 16-bit table sampled at each
// of its inputs and read at the nearest one, as the engine reads it.
class Transform {
 public:
  // None when the engine refuses the pair (for instance a profile of another colour space).
  static std::optional<Transform> make(const Profile& from, const Profile& to, Layout layout);
  // Converts `pixels` pixels; false (and `out` untouched) when a buffer is too short. `in` and
  // `out` may be the same buffer. The alpha lane of `out` is left alone.
  bool run(std::span<const float> in, std::span<float> out, std::size_t pixels) const;
  // The RGBA forms the raster conversions use, in one pass: R, G and B converted and clamped to
  // 0..1 and alpha copied from `in`. Float: a NaN colour stays NaN. 16-bit: samples read as
  // v / 65535 and written back through num::quant16, so alpha comes back exactly. `in` and `out`
  // may be the same buffer. False (and `out` untouched) when a buffer is too short or the layout
  // is not RGBA.
  bool run_clamped(std::span<const float> in, std::span<float> out, std::size_t pixels) const;
  bool run_clamped(std::span<const std::uint16_t> in, std::span<std::uint16_t> out,
                   std::size_t pixels) const;
  // Whether the pair runs on the matrix-shaper path above rather than through the engine.
  bool fast() const;

  struct Handles;

 private:
  Transform(std::shared_ptr<const Handles> h, std::size_t channels)
      : h_(std::move(h)), channels_(channels) {}
  std::shared_ptr<const Handles> h_;
  std::size_t channels_ = 0;
};

// The ICC bytes (version 4) of a working space by number (0 sRGB, 1 Adobe RGB, 2 ProPhoto,
// 3 Display P3, anything else sRGB); empty when the engine cannot encode it, which writers take
// as "no profile".
std::vector<std::uint8_t> icc_profile(std::uint8_t space);

// The working space an RGB profile is, tried in the order sRGB, Adobe RGB, ProPhoto, Display
// P3: colorants within 0.004 of the space's and four greys (0.05, 0.2, 0.5, 0.85) reproduced
// within 0.01 through a transform into the space. None for other colour spaces or no match.
std::optional<color::WorkingSpace> match_builtin_space(const Profile& profile);

// Whether every primary of `embedded` lies in the chromaticity triangle of `candidate`'s
// primaries (edges count as inside, with a 0.002 cross-product margin).
bool gamut_contains(const Profile& candidate, const Profile& embedded);

// Where a file's RGB profile takes its pixels: the first of sRGB and Adobe RGB whose gamut
// contains it, else ProPhoto (never Display P3).
color::WorkingSpace conversion_target(const Profile& embedded);

// Samples a Gray profile at i / 1024 for i = 0..1024 and returns the Gray mode values, clamped to
// 0..1. Returns none if the bytes are not a valid profile, the profile is not Gray, the transform
// cannot be built, or no value differs from its input by more than 0.004 (the profile is the Gray
// mode's own curve already).
inline constexpr std::size_t GRAY_TABLE_LEN = 1025;
std::optional<std::vector<float>> gray_profile_table(std::span<const std::uint8_t> bytes);

}  // namespace icc
