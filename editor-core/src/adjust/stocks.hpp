// The film stocks a film adjustment can emulate, with their built-in constants, and the
// preparation of a film record for an image of a given size (density and print tables, grain,
// spread, adjacency and halation sizes in pixels, the references that undo the standard
// rendering). Constant data and pure functions; callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "adjust/mod.hpp"
#include "adjust/prepared.hpp"
#include "film.hpp"

namespace adjust {

enum class Stock : std::uint8_t {
  Portra400,
  Portra800,
  Gold200,
  CineStill800T,
  Velvia50,
  Provia100F,
  TMax100,
  TriX400,
  SuperiaXtra400,
  Pro160NS,
  TMax400,
  TMaxP3200,
  DoubleX,
  Acros100II,
  HP5Plus,
  FP4Plus,
  Delta3200,
  XP2Super,
  Ektar100,
  Portra160,
  UltraMax400,
  Vision3_50D,
  Vision3_250D,
  Vision3_200T,
};
inline constexpr std::size_t STOCK_COUNT = 24;

enum class FilmFormat : std::uint8_t { Small, Medium, Large };
enum class FilmFilter : std::uint8_t { None, Yellow, Orange, Red, Green };

// The frame's long side of a format in micrometres (35 mm, 6x7, 4x5).
float frame_long_side_um(FilmFormat f);

// Where a stock's characteristic curves come from: a formula, measured point lists, or the
// smooth model through the stock's published range and end densities (a stand-in until
// digitised curves replace it, row by row).
enum class CurveSource : std::uint8_t { Formula, Points, Model };

struct CurveData {
  CurveSource source = CurveSource::Model;
  std::uint8_t count = 0;                         // model points per layer
  float lo = 0.0f, hi = 0.0f;                     // model log10 exposure range
  std::array<float, 3> first{}, last{};           // model densities at the ends, per layer
  std::array<std::array<float, 4>, 3> formula{};  // dmin, gamma, toe, sharpness per layer
};

// One stock's built-in constants (one row of the stock table).
struct StockData {
  std::string_view key, name;
  FilmKind kind = FilmKind::Negative;
  CurveData curves;
  float gray_log_exposure = 0.0f;
  std::array<float, 3> gamma{};
  float interimage_s = 0.0f, interimage_t = 0.0f;
  std::array<float, 3> offsets{};
  float paper_contrast = 1.0f;
  std::array<float, 9> sensitivity{};             // colour stocks: rows of layers 0..2
  std::array<std::array<float, 3>, 5> filters{};  // black and white: a row per filter
  float granularity = 0.0f;                       // RMS x 1000 at a 48 um aperture
  std::array<float, 3> grain_weights{};
  float grain_shared = 0.0f;
  float grain_cell_um = 0.0f;
  std::array<float, 3> spread_um{}, adjacency{}, adjacency_reach_um{}, halation{};
  std::array<float, 2> daylight{};  // log10 exposure added to layers 0 and 2 in daylight
};

const StockData& stock_data(Stock s);

// A characteristic curve: density against log10 exposure.
struct FilmCurve {
  std::vector<film::CurvePoint> points;  // empty for a formula
  std::array<float, 4> formula{};        // dmin, gamma, toe, sharpness

  float at(float x) const;
  // Base-plus-fog: the density at the first point (the last for a falling slide curve), or
  // the formula's dmin.
  float dmin(FilmKind kind) const;
};

// The three curves of a stock, layers 0, 1, 2 (a black-and-white stock's one curve thrice).
std::array<FilmCurve, 3> stock_curves(Stock s);

// The film prepared for an image of width x height pixels; none without a stock or with
// strength not above 0 (a stock number beyond the table also gives none).
std::shared_ptr<const PreparedFilm> prepare_film(const Film& f, std::uint64_t width,
                                                 std::uint64_t height);

// The standard rendering in the form the film table carries, built once per process.
std::shared_ptr<const FilmRendering> film_rendering();

}  // namespace adjust
