// The quick selection's grid graph cut: its neighbour weights, its terminal links, the minimum
// cut's capacity against an independent maximum flow (Boost.Graph's Boykov–Kolmogorov, when
// its headers are installed), and what a cut does to the labels of a box.
#include "select/graphcut.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#ifdef EDITOR_BOOST_GRAPH
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>
#endif

namespace {

using graphcut::Box;
using graphcut::Colour;
using graphcut::Graph;

// A grid of colours with its labels and seeds, held for a cut.
struct Cells {
  std::uint64_t width = 0, height = 0;
  std::vector<Colour> colours;
  std::vector<std::uint8_t> labels, seeded;
  graphcut::Grid grid(float beta = 50.0f, std::uint8_t label = 1) {
    return {width, height, colours, labels, seeded, beta, label};
  }
};

Cells uniform(std::uint64_t w, std::uint64_t h, Colour c = {0.5f, 0.5f, 0.5f}) {
  return {w, h, std::vector<Colour>(w * h, c), std::vector<std::uint8_t>(w * h, 0),
          std::vector<std::uint8_t>(w * h, 0)};
}

// The capacity of the cut between the source side and the rest, in the graph as built.
double cut_capacity(const Graph& g, const std::vector<std::uint8_t>& source_side) {
  double sum = 0.0;
  for (std::size_t i = 0; i < g.nodes(); ++i) {
    const float t = g.terminal[i];
    if (source_side[i] && t < 0.0f) sum += -t;
    if (!source_side[i] && t > 0.0f) sum += t;
    if (!source_side[i]) continue;
    const auto x = static_cast<int>(i % g.width), y = static_cast<int>(i / g.width);
    for (int k = 0; k < 8; ++k) {
      const int nx = x + graphcut::DX[k], ny = y + graphcut::DY[k];
      if (nx < 0 || ny < 0 || nx >= static_cast<int>(g.width) || ny >= static_cast<int>(g.height))
        continue;
      if (!source_side[static_cast<std::size_t>(ny) * g.width + static_cast<std::size_t>(nx)])
        sum += g.capacity[i * 8 + static_cast<std::size_t>(k)];
    }
  }
  return sum;
}

// A graph of random terminal links (a third without one) and random, unequal capacities
// between neighbours.
Graph random_graph(std::mt19937& rng) {
  std::uniform_int_distribution<std::uint32_t> side(1, 9);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Graph g;
  g.width = side(rng);
  g.height = side(rng);
  const std::size_t n = std::size_t{g.width} * g.height;
  g.terminal.resize(n);
  g.capacity.assign(n * 8, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const float r = unit(rng);
    g.terminal[i] = r < 0.33f ? 0.0f : (r < 0.66f ? 3.0f : -3.0f) * unit(rng);
    const auto x = static_cast<int>(i % g.width), y = static_cast<int>(i / g.width);
    for (int k = 0; k < 8; ++k) {
      const int nx = x + graphcut::DX[k], ny = y + graphcut::DY[k];
      if (nx >= 0 && ny >= 0 && nx < static_cast<int>(g.width) && ny < static_cast<int>(g.height))
        g.capacity[i * 8 + static_cast<std::size_t>(k)] = unit(rng) < 0.1f ? 0.0f : unit(rng);
    }
  }
  return g;
}

// A random colour grid with a few seeds and labels, built into a box's graph.
Graph random_box_graph(std::mt19937& rng) {
  std::uniform_int_distribution<std::uint64_t> side(3, 14);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Cells c = uniform(side(rng), side(rng));
  for (auto& col : c.colours) col = {unit(rng), unit(rng), unit(rng)};
  for (std::size_t i = 0; i < c.labels.size(); ++i) {
    c.seeded[i] = unit(rng) < 0.08f;
    c.labels[i] = c.seeded[i] || unit(rng) < 0.1f;
  }
  std::uniform_int_distribution<std::uint64_t> cut(0, 1);
  const Box b{cut(rng), cut(rng), c.width - cut(rng), c.height - cut(rng)};
  return graphcut::build(c.grid(unit(rng) * 20.0f), b, 1.0f + 4.0f * unit(rng));
}

#ifdef EDITOR_BOOST_GRAPH
double boost_max_flow(const Graph& g) {
  using Traits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
  using BoostGraph = boost::adjacency_list<
      boost::vecS, boost::vecS, boost::directedS,
      boost::property<boost::vertex_index_t, long,
                      boost::property<boost::vertex_color_t, boost::default_color_type,
                                      boost::property<boost::vertex_distance_t, long,
                                                      boost::property<boost::vertex_predecessor_t,
                                                                      Traits::edge_descriptor>>>>,
      boost::property<
          boost::edge_capacity_t, double,
          boost::property<boost::edge_residual_capacity_t, double,
                          boost::property<boost::edge_reverse_t, Traits::edge_descriptor>>>>;
  const std::size_t n = g.nodes();
  BoostGraph bg(n + 2);
  const std::size_t s = n, t = n + 1;
  auto cap = boost::get(boost::edge_capacity, bg);
  auto rev = boost::get(boost::edge_reverse, bg);
  const auto pair = [&](std::size_t u, std::size_t v, double uv, double vu) {
    const auto e = boost::add_edge(u, v, bg).first;
    const auto r = boost::add_edge(v, u, bg).first;
    cap[e] = uv;
    cap[r] = vu;
    rev[e] = r;
    rev[r] = e;
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (g.terminal[i] > 0.0f) pair(s, i, g.terminal[i], 0.0);
    if (g.terminal[i] < 0.0f) pair(i, t, -g.terminal[i], 0.0);
    const auto x = static_cast<int>(i % g.width), y = static_cast<int>(i / g.width);
    // Each neighbour pair once: right, down-left, down and down-right.
    for (int k = 4; k < 8; ++k) {
      const int nx = x + graphcut::DX[k], ny = y + graphcut::DY[k];
      if (nx < 0 || nx >= static_cast<int>(g.width) || ny >= static_cast<int>(g.height)) continue;
      const std::size_t q = static_cast<std::size_t>(ny) * g.width + static_cast<std::size_t>(nx);
      pair(i, q, g.capacity[i * 8 + static_cast<std::size_t>(k)],
           g.capacity[q * 8 + static_cast<std::size_t>(7 - k)]);
    }
  }
  return boost::boykov_kolmogorov_max_flow(bg, s, t);
}
#endif

TEST(GraphCut, NeighbourWeights) {
  const Colour a{0.2f, 0.4f, 0.6f};
  EXPECT_FLOAT_EQ(graphcut::weight(a, a, 50.0f, false), 1.002f);
  EXPECT_NEAR(graphcut::weight(a, a, 50.0f, true), 0.708521f, 1e-6f);
  EXPECT_NEAR(graphcut::weight({0, 0, 0}, {1, 1, 1}, 50.0f, false), 0.002f, 1e-9f);
  // The cut's graph holds the weight in both directions.
  Cells c = uniform(3, 3);
  c.colours[4] = {1, 1, 1};
  const Graph g = graphcut::build(c.grid(), {0, 0, 3, 3}, 10.0f);
  EXPECT_FLOAT_EQ(g.capacity[0 * 8 + 4], 1.002f);  // (0,0) to its right
  EXPECT_FLOAT_EQ(g.capacity[1 * 8 + 3], 1.002f);  // and back
  EXPECT_FLOAT_EQ(g.capacity[0 * 8 + 7], graphcut::weight(c.colours[0], c.colours[4], 50, true));
  EXPECT_FLOAT_EQ(g.capacity[4 * 8 + 0], g.capacity[0 * 8 + 7]);
  EXPECT_EQ(g.capacity[0 * 8 + 0], 0.0f);  // nothing leaves the box
}

TEST(GraphCut, TerminalLinks) {
  // A 6 x 5 grid, box (1,1)-(6,4): its left and top sides lie inside the grid (sinks), its
  // right side on the grid's edge, its bottom row above the grid's last row (sink).
  Cells c = uniform(6, 5);
  c.labels[2 * 6 + 3] = 1;  // (3, 2) already painted
  c.seeded[2 * 6 + 3] = 1;
  const Graph g = graphcut::build(c.grid(), {1, 1, 6, 4}, 1.5f);
  const auto at = [&](int x, int y) { return g.terminal[(y - 1) * 5 + (x - 1)]; };
  EXPECT_EQ(at(3, 2), graphcut::TERMINAL);
  EXPECT_EQ(at(1, 2), -graphcut::TERMINAL);  // left side
  EXPECT_EQ(at(4, 1), -graphcut::TERMINAL);  // top side
  EXPECT_EQ(at(4, 3), -graphcut::TERMINAL);  // bottom side
  EXPECT_EQ(at(4, 2), 0.0f);                 // within 1.5 of the seed
  EXPECT_EQ(at(5, 2), -graphcut::TERMINAL);  // 2 away, on the grid's edge
  // No border sink anywhere on this grid; cells reach the sink only through the distance limit.
  const Graph whole = graphcut::build(c.grid(), {0, 0, 6, 5}, 10.0f);
  for (std::size_t i = 0; i < whole.nodes(); ++i)
    EXPECT_EQ(whole.terminal[i], i == 2 * 6 + 3 ? graphcut::TERMINAL : 0.0f) << i;
}

TEST(GraphCut, SeedDistanceIsAChamferTransform) {
  Cells c = uniform(5, 4);
  c.seeded[1 * 5 + 1] = 1;
  const auto d = graphcut::seed_distance(c.grid(), {0, 0, 5, 4});
  EXPECT_EQ(d[1 * 5 + 1], 0.0f);
  EXPECT_EQ(d[1 * 5 + 4], 3.0f);
  EXPECT_FLOAT_EQ(d[3 * 5 + 3], 2.0f * graphcut::DIAGONAL);
  EXPECT_FLOAT_EQ(d[3 * 5 + 4], 2.0f * graphcut::DIAGONAL + 1.0f);
  const auto none = graphcut::seed_distance(uniform(3, 3).grid(), {0, 0, 3, 3});
  for (float v : none) EXPECT_TRUE(std::isinf(v));
}

TEST(GraphCut, SeedDistanceIsTheShortestEightNeighbourPath) {
  // Random seeds in boxes of every shape a cut may take, down to a single cell, row or column:
  // each cell's distance is the shortest path to a seed in the box with steps of 1 along an axis
  // and DIAGONAL across, or infinite without one.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Cells c = uniform(17, 11);
  const std::vector<Box> boxes = {{0, 0, 17, 11}, {3, 2, 4, 3}, {5, 0, 6, 11},
                                  {0, 7, 17, 8},  {2, 3, 4, 5}, {1, 1, 16, 10}};
  for (int round = 0; round < 20; ++round) {
    for (auto& s : c.seeded) s = unit(rng) < (round % 2 ? 0.02f : 0.2f);
    for (const Box& b : boxes) {
      const auto d = graphcut::seed_distance(c.grid(), b);
      const std::uint64_t bw = b.x1 - b.x0;
      for (std::uint64_t y = b.y0; y < b.y1; ++y)
        for (std::uint64_t x = b.x0; x < b.x1; ++x) {
          float best = INFINITY;
          for (std::uint64_t sy = b.y0; sy < b.y1; ++sy)
            for (std::uint64_t sx = b.x0; sx < b.x1; ++sx) {
              if (!c.seeded[sy * c.width + sx]) continue;
              const auto dx = static_cast<float>(x > sx ? x - sx : sx - x);
              const auto dy = static_cast<float>(y > sy ? y - sy : sy - y);
              best = std::min(best, std::fabs(dx - dy) + std::min(dx, dy) * graphcut::DIAGONAL);
            }
          const float got = d[(y - b.y0) * bw + (x - b.x0)];
          if (std::isinf(best))
            EXPECT_TRUE(std::isinf(got)) << round << ": " << x << "," << y;
          else
            EXPECT_NEAR(got, best, 1e-4f) << round << ": " << x << "," << y;
        }
    }
  }
}

TEST(GraphCut, MinimumCutMatchesAnIndependentMaximumFlow) {
#ifndef EDITOR_BOOST_GRAPH
  GTEST_SKIP() << "Boost.Graph's headers are not installed";
#else
  std::mt19937 rng(20261217);
  for (int round = 0; round < 300; ++round) {
    const Graph g = round % 2 ? random_graph(rng) : random_box_graph(rng);
    const double expected = boost_max_flow(g);
    const graphcut::Flow f = graphcut::max_flow(g);
    const double tolerance = 1e-4 * std::max(1.0, expected);
    EXPECT_NEAR(cut_capacity(g, f.source_side), expected, tolerance) << "round " << round;
    EXPECT_NEAR(f.value, expected, tolerance) << "round " << round;
  }
#endif
}

TEST(GraphCut, ACutStartedFromTheLastCutsFlowTakesTheSameCells) {
  // Random boxes cut in turn on random colours, with the labels and seeds changed in between as
  // no stroke changes them (cells unlabelled, seeds taken away, as well as painted): each cut
  // after the first, started from the flow of the one before, labels the cells a cut from
  // nothing labels.
  std::mt19937 rng(20261231);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<std::uint64_t> side(4, 24);
  for (int round = 0; round < 400; ++round) {
    Cells c = uniform(side(rng), side(rng));
    for (auto& col : c.colours) col = {unit(rng), unit(rng), unit(rng)};
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      c.seeded[i] = unit(rng) < 0.06f;
      c.labels[i] = c.seeded[i] || unit(rng) < 0.1f;
    }
    const auto box = [&] {
      std::uniform_int_distribution<std::uint64_t> x(0, c.width - 1), y(0, c.height - 1);
      std::uint64_t x0 = x(rng), x1 = x(rng), y0 = y(rng), y1 = y(rng);
      if (x0 > x1) std::swap(x0, x1);
      if (y0 > y1) std::swap(y0, y1);
      return Box{x0, y0, x1 + 1, y1 + 1};
    };
    const float beta = 1.0f + unit(rng) * 20.0f, limit = 1.0f + 4.0f * unit(rng);
    const std::uint8_t label = round % 3 == 0 ? 0 : 1;
    graphcut::Workspace w;
    graphcut::Residual flow;
    graphcut::cut_box(c.grid(beta, label), box(), limit, w, flow);
    // Three cuts more, each from the flow of the one before.
    for (int cut = 1; cut <= 3; ++cut) {
      for (std::size_t i = 0; i < c.labels.size(); ++i) {
        const float r = unit(rng);
        if (r < 0.05f) c.labels[i] = label;
        if (r > 0.95f) c.labels[i] = label ^ 1;
        if (unit(rng) < 0.05f) c.seeded[i] ^= 1;
      }
      const Box next = box();
      Cells cold = c;
      graphcut::cut_box(c.grid(beta, label), next, limit, w, flow);
      graphcut::cut_box(cold.grid(beta, label), next, limit);
      ASSERT_EQ(c.labels, cold.labels) << "round " << round << ", cut " << cut;
    }
  }
}

TEST(GraphCut, CutsFollowColourEdges) {
  // A dark square in a bright grid, seeded at its middle, all within reach of the seeds: the
  // cut takes the square and none of the bright cells around it.
  Cells c = uniform(20, 20, {0.9f, 0.9f, 0.9f});
  for (std::uint64_t y = 7; y < 13; ++y)
    for (std::uint64_t x = 7; x < 13; ++x) c.colours[y * 20 + x] = {0.1f, 0.1f, 0.1f};
  for (const std::uint64_t i : {9 * 20 + 9, 10 * 20 + 10}) c.seeded[i] = c.labels[i] = 1;
  graphcut::cut_box(c.grid(), {0, 0, 20, 20}, 6.0f);
  for (std::uint64_t y = 0; y < 20; ++y)
    for (std::uint64_t x = 0; x < 20; ++x) {
      const bool square = x >= 7 && x < 13 && y >= 7 && y < 13;
      EXPECT_EQ(c.labels[y * 20 + x], square ? 1 : 0) << x << "," << y;
    }
}

TEST(GraphCut, BoxesThatChangeNothing) {
  struct Case {
    const char* name;
    Cells cells;
    Box box;
  };
  Cells painted = uniform(6, 6);
  std::fill(painted.labels.begin(), painted.labels.end(), 1);
  painted.seeded[14] = 1;
  Cells unseeded = uniform(6, 6);
  unseeded.labels[14] = 1;  // painted before, but no seed of this press
  Cells far = uniform(30, 4);
  far.seeded[0] = far.labels[0] = 1;
  const Case cases[] = {
      {"every cell already painted", painted, {0, 0, 6, 6}},
      {"no seed in the box", unseeded, {1, 1, 5, 5}},
      {"an empty box", uniform(6, 6), {3, 3, 3, 5}},
  };
  for (Case c : cases) {
    const auto before = c.cells.labels;
    graphcut::cut_box(c.cells.grid(), c.box, 4.0f);
    EXPECT_EQ(c.cells.labels, before) << c.name;
  }
  // Cells beyond the distance limit never join the source side.
  graphcut::cut_box(far.grid(), {0, 0, 30, 4}, 4.0f);
  for (std::uint64_t x = 6; x < 30; ++x) EXPECT_EQ(far.labels[x], 0) << x;
}

}  // namespace
