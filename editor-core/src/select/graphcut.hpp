// Segmentation for the quick-selection brush. Within one box of the reduced grid it builds an
// 8-connected graph: the pixels painted by the current press are tied to the source, pixels far
// from those seeds or on the box's inner edge are tied to the sink, and neighbours are joined by
// links that are strong where colours are alike and weak across colour edges. The minimum cut comes
// from a Boykov–Kolmogorov max-flow (search trees); cells that end up with the source get the
// press's label, and cells outside the box are left alone.
//
// The graph never exceeds a single box. Its arrays sit in a `Workspace` that the press reuses
// between cuts, so dragging does not keep touching fresh memory for every box, and the press frees
// it when it ends. A press's cuts also hand on their flow (`Residual`): a dab's box overlaps the
// last one, and most of the flow across the band they share is pushed already. Capacities and flows
// are floats. Everything runs on the caller's thread. No cancellation checks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace graphcut {

using Colour = std::array<float, 3>;

// Cells x0..x1 by y0..y1, ends exclusive.
struct Box {
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

// What a cut reads of the selection grid, and the labels it writes.
struct Grid {
  std::uint64_t width = 0, height = 0;
  std::span<const Colour> colours;  // smoothed premultiplied colour per cell, row-major
  std::span<std::uint8_t> labels;   // 1 selected, 0 not
  std::span<const std::uint8_t> seeded;
  float beta = 50.0f;
  std::uint8_t label = 1;  // the label the press paints
};

// A terminal link that no cut crosses.
inline constexpr float TERMINAL = 1e9f;
// Diagonal steps, in the seed distance and the neighbour weights.
inline constexpr float DIAGONAL = 1.4142135f;
// The least weight between neighbours, however different their colours.
inline constexpr float WEIGHT_FLOOR = 0.002f;

// Directions 0..7: up-left, up, up-right, left, right, down-left, down, down-right. The reverse
// of direction k is 7 - k.
inline constexpr std::array<int, 8> DX{-1, 0, 1, -1, 1, -1, 0, 1};
inline constexpr std::array<int, 8> DY{-1, -1, -1, 0, 0, 1, 1, 1};

// Parent marks besides the directions 0..7.
inline constexpr std::uint8_t PARENT_TERMINAL = 254, PARENT_NONE = 255;

// The weight between neighbouring cells of colours a and b: exp(-beta |a - b|^2) + 0.002,
// divided by 1.4142135 on a diagonal.
float weight(const Colour& a, const Colour& b, float beta, bool diagonal);

// The graph of a box of width x height nodes, numbered row-major.
struct Graph {
  std::uint32_t width = 0, height = 0;
  // Positive: capacity from the source; negative: minus the capacity to the sink; 0: no link.
  std::vector<float> terminal;
  // The capacity of the edge leaving node i in direction k at i * 8 + k (0 where the neighbour
  // lies outside the box).
  std::vector<float> capacity;
  std::size_t nodes() const { return terminal.size(); }
};

// The chamfer distance in cells from each cell of the box to the nearest seeded cell of the
// box (steps 1 and 1.4142135; +infinity without a seed), box row-major.
std::vector<float> seed_distance(const Grid& g, const Box& b);

// The box's graph: cells with the press label tied to the source, cells on a side of the box
// that does not reach the grid's edge and cells farther than `limit` from the seeds tied to the
// sink, neighbours joined by `weight` in both directions.
Graph build(const Grid& g, const Box& b, float limit);

// The maximum flow of a graph: its value (the sum of the pushed amounts) and, per node, 1 when
// the node is left on the source side of the minimum cut (in the source search tree).
struct Flow {
  double value = 0.0;
  std::vector<std::uint8_t> source_side;
};
Flow max_flow(const Graph& g);

// The working memory of the cuts, grown to the largest box seen and reused. A copy starts empty:
// it holds no state, only memory.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&);
  Workspace(Workspace&&) noexcept;
  Workspace& operator=(const Workspace&);
  Workspace& operator=(Workspace&&) noexcept;

  struct Arrays;
  Arrays& arrays();

 private:
  std::unique_ptr<Arrays> arrays_;
};

// The flow a cut leaves in its box: the residual capacities of its links and its terminals. The
// next cut of the same grid starts from it where the boxes overlap, rather than pushing again the
// flow across the part of the band the two boxes share. The flow is one of the graph's whatever
// the labels and seeds became in between: a link keeps its flow, a cell tied to a terminal in the
// new box takes in any excess, and a cell that lost its tie keeps the flow that went through it as
// equal links from both terminals (which moves every cut's capacity by the same amount, so the
// least cut is the same set of cells). A copy holds the same flow.
class Residual {
 public:
  Residual();
  ~Residual();
  Residual(const Residual&);
  Residual(Residual&&) noexcept;
  Residual& operator=(const Residual&);
  Residual& operator=(Residual&&) noexcept;

  struct State;
  State* state() { return state_.get(); }

 private:
  std::unique_ptr<State> state_;
};

// Runs the whole cut of one box with the seed distance limit `limit`: cells on the source side
// take the press label. An empty box changes nothing. The first form works in `w`, the second in
// memory of its own; the third starts from the flow in `r` where it belongs to the same grid, its
// box overlapping this one, and leaves this cut's flow there.
void cut_box(const Grid& g, const Box& b, float limit, Workspace& w);
void cut_box(const Grid& g, const Box& b, float limit);
void cut_box(const Grid& g, const Box& b, float limit, Workspace& w, Residual& r);

}  // namespace graphcut
