// Quick selection on its reduced grid: what one press keeps, marking seed cells under the round
// brush, and collecting new seeds into boxes for the graph cut to relabel, so that the selection
// clings to colour edges close to the painted area. Also the two little row-parallel passes the
// brush and its canvas tool have in common: a 3 x 3 mean of the colour cells and a 3 x 3 box blur
// of a float plane.
//
// One press's record has one owner at a time: the canvas tool's "quick-select" thread builds it,
// paints the seeds into it and cuts them, the record going back and forth whole between that
// thread and the UI thread (everything runs on the UI thread when that thread does not start),
// so no two threads touch it at once. The
// row passes and the cuts' link weights run on the pool of the thread that calls them. Nothing
// here can fail.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "select/graphcut.hpp"

namespace quickselect {

using Colour = std::array<float, 3>;

// The longest side of the grid and the most cells the brush radius may span.
inline constexpr float MAX_GRID_SIDE = 2048.0f;
inline constexpr float MAX_RADIUS_CELLS = 48.0f;
// The smallest largest side of a cut box, in cells.
inline constexpr std::int64_t MIN_BOX_SIDE = 384;

// Cells per document pixel for a brush radius and a picture of width x height (each taken as at
// least 1): min(48 / max(radius, 0.5), 2048 / longer side, 1).
float grid_scale(float radius, std::uint64_t width, std::uint64_t height);

// The contrast constant of the neighbour weights: 1 / (2 max(m, 0.000001)), m the mean squared
// colour distance of the pairs (x, x + 1) at even x on even rows, summed in double; 50 when the
// grid has no such pair.
float beta(std::span<const Colour> colours, std::uint64_t width, std::uint64_t height);

// The boxes a cut of the seed cells (indexes into a width-wide grid, in painting order) goes
// through for a brush of `radius` cells, in order: a running box takes each cell until its width
// or height would exceed max(4h + 8, 384), h = ceil(max(0.9 radius, 4)); each box is grown by
// h + 2 on every side and clamped to the grid.
std::vector<graphcut::Box> cut_boxes(std::span<const std::uint64_t> cells, std::uint64_t width,
                                     std::uint64_t height, float radius);
// The seed distance limit of the cuts for a brush of `radius` cells: max(0.9 radius, 4).
float distance_limit(float radius);

// One press of the brush.
struct QuickSelect {
  std::vector<Colour> colours;         // smoothed premultiplied colour per cell, row-major
  std::vector<std::uint8_t> labels;    // 1 selected, 0 not
  std::vector<std::uint8_t> initial;   // the labels at the press
  std::vector<std::uint8_t> seeded;    // 1 where this press painted a seed
  std::vector<std::uint64_t> pending;  // seeds painted since the last cut, in painting order
  std::uint64_t width = 0, height = 0;
  float scale = 1.0f;  // cells per document pixel
  float beta = 50.0f;
  float radius = 1.0f;  // brush radius in cells
  std::uint8_t label = 1;
  graphcut::Workspace workspace;  // the cuts' memory, reused while the button is down
  graphcut::Residual residual;    // the last cut's flow, which the next cut starts from

  // Seeds the cells whose centres lie in the brush disc around the document point (x, y), or
  // the cell under it when no centre does; cells seeded before are left alone.
  void paint_seeds(float x, float y);
  // Cuts boxes around the pending seeds, which it empties: true when there were any.
  bool run_cuts();
  // The grid as the cut reads and writes it.
  graphcut::Grid grid();
};

// The mean of the colour cells of row y's 3 by 3 neighbourhoods inside the grid, into `out`
// (one row).
void smooth_colors(std::span<const Colour> in, std::uint64_t width, std::uint64_t height,
                   std::uint64_t y, std::span<Colour> out);
// The smoothed colour plane, rows in parallel.
std::vector<Colour> colour_plane(std::span<const Colour> in, std::uint64_t width,
                                 std::uint64_t height);

// Row y of the 3-wide mean along rows, the edge cell standing in for the missing neighbour.
void row_pass(std::span<const float> in, std::uint64_t width, std::uint64_t y,
              std::span<float> out);
// Row y of the 3-tall mean along columns, likewise.
void column_pass(std::span<const float> in, std::uint64_t width, std::uint64_t height,
                 std::uint64_t y, std::span<float> out);
// The 3 by 3 box blur of a plane: the row pass, then the column pass, rows in parallel.
std::vector<float> box3(std::span<const float> plane, std::uint64_t width, std::uint64_t height);

}  // namespace quickselect
