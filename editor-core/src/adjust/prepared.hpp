// An adjustment record prepared for rendering: the tone values, tables and shared parts the
// pixel loops and the GPU forms read, and the film emulation's prepared data with its GPU table
// and spatial reach. Also the one text form of the adjustment and scan records that caches of
// prepared forms are keyed by.
//
// Prepared records are immutable once made and shared read-only between threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adjust/mod.hpp"
#include "color.hpp"
#include "scan/mod.hpp"

namespace adjust {

inline constexpr std::size_t TONE_LEN = 4097;   // entries of each tone table, over 0..1
inline constexpr std::size_t CURVE_LEN = 1025;  // entries of each curve table, over 0..1

// The standard rendering a film undoes: its tone curve with slopes and inverse, and its colour
// rendering.
struct FilmRendering {
  std::vector<float> tone, slopes, inverse;
  std::array<float, 108> hues{};         // three values per hue, every 10 degrees from 0
  std::array<float, 11> chroma_gains{};  // at lightness 0, 0.1, .. 1
  float knee_start = 0.0f, knee_end = 0.0f, lightness = 0.0f;
  std::array<float, 9> to_lms{}, from_lms{};  // linear ProPhoto <-> Oklab's LMS, rows
};

enum class FilmKind : std::uint8_t { Negative = 0, Slide = 1, BlackAndWhite = 2 };

// How far a film's blurs reach and how they are reduced: what cutting a document into parts
// must allow for.
struct FilmSpatial {
  std::uint32_t layers = 3;
  std::array<float, 3> spread{}, adjacency{}, adjacency_reach{}, halation{};
  float halo_near = 0.0f, halo_wide = 0.0f;
  float area_sigma = 0.0f, area_eps = 0.1f;
};

// The film's float table, read by the film kernels as `flm`.
struct FilmGpu {
  std::vector<float> table;
  FilmSpatial spatial;
};

inline constexpr std::size_t FILM_HEAD = 128;

struct PreparedFilm {
  std::array<std::vector<float>, 3> densities, outputs;
  std::shared_ptr<const FilmRendering> rendering;
  float strength = 1.0f;
  float exposure_scale = 1.0f;
  std::array<float, 9> shown{}, scene{};
  float area_sigma = 0.0f, area_eps = 0.1f;
  std::array<float, 9> sensitivity{}, interlayer{};
  float gray_log_exposure = 0.0f;
  std::array<float, 3> offsets{}, dmin{}, gamma{}, gray{}, grain_sigma{};
  float grain_shared = 0.0f, grain_cell = 1.0f;
  std::array<float, 3> spread{}, adjacency{}, adjacency_reach{}, halation{};
  float halo_near = 0.0f, halo_wide = 0.0f;
  FilmKind kind = FilmKind::Negative;

  // The head of 128 floats, then the hue, density, output, tone, slope and inverse tables.
  FilmGpu gpu() const;
  // Pixels the film's spatial effects read beyond any output pixel, decided on the whole
  // image's size so that every part of a document reduces alike.
  static std::uint64_t reach(const FilmSpatial& s, std::uint64_t width, std::uint64_t height);
  // The largest power-of-two factor by which any of the film's blurs is computed reduced.
  static std::uint64_t reduction(const FilmSpatial& s, std::uint64_t width, std::uint64_t height);
};

// A grade baked into a lattice of size^3 RGB triples (red fastest, the .cube order) with the
// mix it is applied at; the lattice itself is baked at mix 1 and shared with the lattice cache.
struct PreparedGrade {
  std::shared_ptr<const std::vector<float>> lattice;
  std::uint32_t size = 0;
  float mix = 1.0f;

  // The colour (encoded in the working space) graded by tetrahedral interpolation of the
  // lattice, then mixed in: below mix 1 from the unclamped colour, clamped to 0..1.
  color::Rgb apply(const color::Rgb& c) const;
};

// What `kind` says of a prepared adjustment.
inline constexpr std::uint8_t RENDERS = 0, NEUTRAL = 1, RENDERS_NOTHING = 2;

// The interpolated entry of a table of n + 1 entries over 0..1 (n = size - 1): the value is
// clamped to 0..1 first, so out-of-range colours read the end entries.
float lut(std::span<const float> table, float v);

// sRGB-encodes a linear RGB colour using the common 4097-entry encode table.
color::Rgb encode_srgb(const color::Rgb& linear);

struct Prepared {
  std::uint8_t kind = RENDERS;
  bool matte = false;  // shows what the grade's qualifier selects
  // The contrast slope (1: none) and the other tone values divided by 100.
  float contrast = 1.0f;
  float highlights = 0.0f, shadows = 0.0f, whites = 0.0f, blacks = 0.0f, vibrance = 0.0f,
        saturation = 0.0f;
  // Exposure, temperature and tint as three tables of TONE_LEN entries back to back (R, G, B)
  // over encoded values, or none when all three controls are 0.
  std::shared_ptr<const std::vector<float>> exposure;
  // Curve tables of CURVE_LEN entries: all channels, the mode's three channels, the black ink;
  // an absent table is the identity.
  std::array<std::shared_ptr<const std::vector<float>>, 5> curves;
  std::optional<PreparedGrade> grade;
  std::shared_ptr<const scan::PreparedScan> scan;
  Qualifier qualifier;
  std::shared_ptr<const PreparedFilm> film;
  color::WorkingSpace space = color::WorkingSpace::Srgb;  // what the tables were built for

  bool neutral() const { return kind == NEUTRAL; }
  // No exposure tables and every tone value neutral: the tone steps pass colours unclamped.
  bool tones_neutral() const;
  bool any_curve() const;

  // One colour encoded in the working space through everything but the curves.
  color::Rgb apply(const color::Rgb& c) const;
  // The same up to the clamp before the grade: what the grade receives and its qualifier keys on.
  color::Rgb toned(const color::Rgb& c) const;
  // A colour in the document mode's stored encoding through the curve tables of that mode
  // (CMYK values are light, 1 - ink).
  color::Rgb apply_curves(const color::Rgb& c, color::ColorMode mode) const;
  // How a document composite adjusts a backdrop colour stored in `mode`: RGB and CMYK directly,
  // Gray and Lab through RGB of the working space only when more than the curves are on; then
  // the curves.
  color::Rgb in_mode(const color::Rgb& c, color::ColorMode mode) const;
  // The K plane of a CMYK document (stored as 1 - K) through the tone part and the black curve.
  float adjust_k(float v) const;
  // How much the grade's qualifier selects the toned colour (1 with the qualifier off).
  float matte_key(const color::Rgb& c) const;
};

// The adjustment prepared for a document of that size, working space and colour mode: exposure
// and curve tables, the scaled tone values, the grade's lattice (through the lattice cache), the
// scan conversion and the film's prepared data.
Prepared prepare(const Adjustments& a, std::uint64_t width, std::uint64_t height,
                 color::WorkingSpace space, color::ColorMode mode);

// The contrast slope of a contrast control: 1 at 0, 0 at -100, 20 at +100 and beyond.
float contrast_slope(float contrast);

// One canonical text of every field of the record, floats by their exact bits, so that two
// records give the same text exactly when they render alike bit for bit.
std::string key_text(const Adjustments& a);
std::string key_text(const scan::Scan& s);

}  // namespace adjust
