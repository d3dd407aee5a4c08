/*
 * Finds the pixels of a box that belong to a label by a minimum cut on an 8-connected grid, one
 * node per pixel. cut_box has build turn labels, colours and seed distances into capacities,
 * max_flow runs a Solver over a copy of them, and the nodes left in the source tree get the label.
 * Until no node is active, the solver grows two trees, pushes flow along the path where they meet
 * and repairs the branches which that push cut off. Throughout, direction 7 - k is the reverse of
 * k.
 */
#include "graphcut.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "job.hpp"

namespace graphcut {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr std::uint8_t FREE = 0, SOURCE = 1, SINK = 2;
// The largest index value, so a distance found by origin compares below it in adopt.
constexpr std::uint32_t NO_ORIGIN = std::numeric_limits<std::uint32_t>::max();

// A double-ended queue of node indexes in a ring that never grows: each node is in it at most
// once at a time, so the node count bounds it.
class Ring {
 public:
  // A power-of-two size lets mask_ wrap an index: n = 5 gives 8 slots and mask 7.
  explicit Ring(std::size_t n) : buf_(std::bit_ceil(n + 1)), mask_(buf_.size() - 1) {}
  bool empty() const { return size_ == 0; }
  void push_back(std::uint32_t v) {
    buf_[(head_ + size_) & mask_] = v;
    ++size_;
  }
  void push_front(std::uint32_t v) {
    // Adding the mask steps back by one modulo the size: from head 0 with mask 7 it lands on slot
    // 7.
    head_ = (head_ + mask_) & mask_;
    buf_[head_] = v;
    ++size_;
  }
  std::uint32_t pop_front() {
    // Callers check empty() first; on an empty ring size_ would wrap below zero.
    const std::uint32_t v = buf_[head_];
    head_ = (head_ + 1) & mask_;
    --size_;
    return v;
  }

 private:
  std::vector<std::uint32_t> buf_;
  std::size_t mask_;
  std::size_t head_ = 0, size_ = 0;
};

float squared_distance(const Colour& a, const Colour& b) {
  const float dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return dr * dr + dg * dg + db * db;
}

// One node's residual capacities and search-tree state, kept together so that a walk along
// parents touches one cache line per node.
struct Node {
  std::array<float, 8> cap;  // residual capacity of the edge leaving in direction k
  float terminal;            // positive from the source, negative (minus) to the sink
  // depth counts the nodes up to the terminal, 1 for a node attached to it; stamp is the time_
  // value that depth dates from.
  std::uint32_t stamp = 0, depth = 0;
  // parent is the direction from the node to its parent, bit k of inside says that the neighbour
  // in direction k lies in the box, and queued mirrors membership in active_.
  std::uint8_t tree = FREE, parent = PARENT_NONE, inside = 0, queued = 0;
};

// The search trees of the Boykov–Kolmogorov method over a copy of one graph.
class Solver {
 public:
  explicit Solver(const Graph& g)
      : n_(static_cast<std::uint32_t>(g.nodes())),
        bw_(g.width),
        bh_(g.height),
        nodes_(n_),
        active_(n_),
        orphans_(n_) {
    // Signed index offsets: in a box 10 wide, one up and one left is -11.
    for (std::size_t k = 0; k < 8; ++k)
      off_[k] = static_cast<std::int64_t>(DY[k]) * bw_ + static_cast<std::int64_t>(DX[k]);
    for (std::uint32_t y = 0; y < bh_; ++y)
      for (std::uint32_t x = 0; x < bw_; ++x) {
        const std::size_t i = std::size_t{y} * bw_ + x;
        Node& nd = nodes_[i];
        std::uint8_t bits = 0;
        for (std::size_t k = 0; k < 8; ++k) {
          const std::int64_t nx = std::int64_t{x} + DX[k], ny = std::int64_t{y} + DY[k];
          // Without this bit, step would run from the end of one row into the next, or out of the
          // array.
          if (nx >= 0 && ny >= 0 && nx < std::int64_t{bw_} && ny < std::int64_t{bh_})
            bits = static_cast<std::uint8_t>(bits | (1u << k));
          nd.cap[k] = g.capacity[i * 8 + k];
        }
        nd.inside = bits;
        nd.terminal = g.terminal[i];
      }
  }

  Flow run() {
    for (std::uint32_t i = 0; i < n_; ++i) {
      Node& nd = nodes_[i];
      // Nodes with no terminal link start free and join a tree only through grow.
      if (nd.terminal == 0.0f) continue;
      nd.tree = nd.terminal > 0.0f ? SOURCE : SINK;
      nd.parent = PARENT_TERMINAL;
      nd.depth = 1;
      nd.queued = 1;
      active_.push_back(i);
    }
    while (!active_.empty()) {
      const std::uint32_t p = active_.pop_front();
      nodes_[p].queued = 0;
      // adopt may have freed the node while it waited in the queue.
      if (nodes_[p].tree == FREE) continue;
      const int k = grow(p);
      if (k < 0) continue;
      // The node goes on with its scan after the augmentation.
      active_.push_front(p);
      // The flag must match the queue again, or adopt could push p a second time and break the
      // ring's bound.
      nodes_[p].queued = 1;
      // A new time makes the depths of earlier rounds stale, so adopt checks a path anew before
      // relying on it.
      ++time_;
      augment(p, k);
      adopt();
    }
    Flow f;
    f.value = flow_;
    f.source_side.resize(n_);
    // Nodes that are free at the end count as the sink side.
    for (std::uint32_t i = 0; i < n_; ++i) f.source_side[i] = nodes_[i].tree == SOURCE ? 1 : 0;
    return f;
  }

 private:
  float& cap(std::uint32_t node, int k) { return nodes_[node].cap[static_cast<std::size_t>(k)]; }
  std::uint32_t step(std::uint32_t node, int k) const {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(node) + off_[k]);
  }
  // The residual capacity along the tree's direction between a node of `tree` and its
  // neighbour in direction k: away from the node in the source tree, towards it in the sink's.
  float tree_cap(std::uint8_t tree, std::uint32_t node, std::uint32_t q, int k) {
    return tree == SOURCE ? cap(node, k) : cap(q, 7 - k);
  }

  // Scans p's neighbours: grows its tree over free ones and shortens paths through it; the
  // direction of a neighbour in the other tree when a path is found, else -1.
  int grow(std::uint32_t p) {
    Node& np = nodes_[p];
    const std::uint8_t tp = np.tree;
    for (int k = 0; k < 8; ++k) {
      if (!(np.inside & (1u << k))) continue;
      const std::uint32_t q = step(p, k);
      if (tree_cap(tp, p, q, k) <= 0.0f) continue;
      Node& nq = nodes_[q];
      if (nq.tree == FREE) {
        nq.tree = tp;
        // The parent direction points back: a q reached from p by k = 4 stores 3, and step(q, 3)
        // is p.
        nq.parent = static_cast<std::uint8_t>(7 - k);
        nq.stamp = np.stamp;
        nq.depth = np.depth + 1;
        // A node freed by adopt may still be waiting in the queue.
        if (!nq.queued) {
          nq.queued = 1;
          active_.push_back(q);
        }
      } else if (nq.tree != tp) {
        return k;
      } else if (np.stamp >= nq.stamp && np.depth < nq.depth) {
        // Rehangs q under p when p's depth is smaller and at least as recent, which keeps later
        // paths short.
        nq.parent = static_cast<std::uint8_t>(7 - k);
        nq.stamp = np.stamp;
        nq.depth = np.depth + 1;
      }
    }
    return -1;
  }

  void make_orphan(std::uint32_t v) {
    // The node keeps its tree for now; the cleared parent is what ends origin's walks here.
    nodes_[v].parent = PARENT_NONE;
    orphans_.push_back(v);
  }

  // Pushes the bottleneck along the path through p and its neighbour in direction k.
  void augment(std::uint32_t p, int k) {
    const std::uint32_t q = step(p, k);
    // s becomes the end in the source tree, t the end in the sink tree, and ks leads from s to t.
    // If p is in the sink tree and k = 4, then s = q and ks = 3.
    std::uint32_t s = p, t = q;
    int ks = k;
    if (nodes_[p].tree != SOURCE) {
      s = q;
      t = p;
      ks = 7 - k;
    }
    // Tree edges are used from parent to child on the source side and from child to parent on the
    // sink side. With 0.5 on the joining edge, 0.3 left at the source and -0.8 at the sink, f is
    // 0.3 and the sink's link becomes -0.5.
    float f = cap(s, ks);
    std::uint32_t v = s;
    while (nodes_[v].parent != PARENT_TERMINAL) {
      const int pv = nodes_[v].parent;
      const std::uint32_t u = step(v, pv);
      f = std::min(f, cap(u, 7 - pv));
      v = u;
    }
    f = std::min(f, nodes_[v].terminal);
    v = t;
    while (nodes_[v].parent != PARENT_TERMINAL) {
      const int pv = nodes_[v].parent;
      f = std::min(f, cap(v, pv));
      v = step(v, pv);
    }
    f = std::min(f, -nodes_[v].terminal);

    // What an edge loses its reverse gains, so later flow can undo it. If only this joining edge
    // runs out, no orphan arises and adopt has nothing to do.
    cap(s, ks) -= f;
    cap(t, 7 - ks) += f;
    v = s;
    for (;;) {
      Node& nv = nodes_[v];
      // Read before make_orphan clears it, since the walk still has to go on to the parent.
      const int pv = nv.parent;
      if (pv == PARENT_TERMINAL) {
        nv.terminal -= f;
        // Subtracting f from the capacity that set the minimum gives exactly 0, so these tests
        // need no tolerance.
        if (nv.terminal <= 0.0f) make_orphan(v);
        break;
      }
      const std::uint32_t u = step(v, pv);
      float& down = cap(u, 7 - pv);
      down -= f;
      nv.cap[static_cast<std::size_t>(pv)] += f;
      if (down <= 0.0f) make_orphan(v);
      v = u;
    }
    v = t;
    for (;;) {
      Node& nv = nodes_[v];
      const int pv = nv.parent;
      if (pv == PARENT_TERMINAL) {
        nv.terminal += f;
        if (nv.terminal >= 0.0f) make_orphan(v);
        break;
      }
      const std::uint32_t u = step(v, pv);
      float& up = nv.cap[static_cast<std::size_t>(pv)];
      up -= f;
      cap(u, 7 - pv) += f;
      if (up <= 0.0f) make_orphan(v);
      v = u;
    }
    flow_ += f;
  }

  // The distance of q from its tree's terminal along parents, stamping the walk with the
  // current time; NO_ORIGIN when the walk meets an orphan.
  std::uint32_t origin(std::uint32_t q) {
    std::uint32_t steps = 0;
    std::uint32_t v = q;
    for (;;) {
      Node& nv = nodes_[v];
      // This node was already verified in the current round, so the rest of the walk is known to
      // reach the terminal.
      if (nv.stamp == time_) return steps + nv.depth;
      const int pv = nv.parent;
      ++steps;
      if (pv == PARENT_TERMINAL) {
        nv.stamp = time_;
        nv.depth = 1;
        return steps;
      }
      if (pv == PARENT_NONE) return NO_ORIGIN;
      v = step(v, pv);
    }
  }

  // Hangs each orphan under the neighbour of its own tree that is nearest to the terminal, or
  // frees it. Freeing a node orphans its children, so the queue can grow while it is drained.
  void adopt() {
    while (!orphans_.empty()) {
      const std::uint32_t o = orphans_.pop_front();
      Node& no = nodes_[o];
      const std::uint8_t to = no.tree;
      std::uint32_t best = NO_ORIGIN;
      int best_k = -1;
      for (int k = 0; k < 8; ++k) {
        if (!(no.inside & (1u << k))) continue;
        const std::uint32_t q = step(o, k);
        if (nodes_[q].tree != to) continue;
        // The residual capacity towards o in the source tree, away from it in the sink's.
        if ((to == SOURCE ? cap(q, 7 - k) : no.cap[static_cast<std::size_t>(k)]) <= 0.0f) continue;
        std::uint32_t d = origin(q);
        if (d == NO_ORIGIN) continue;
        if (d < best) {
          best = d;
          best_k = k;
        }
        // Stamps the nodes origin passed, so later walks stop at them; the stamped node where
        // origin ended also ends this loop. With d = 3, q gets 3 and its parent 2, while the node
        // at the terminal already holds 1.
        for (std::uint32_t v = q; nodes_[v].stamp != time_; v = step(v, nodes_[v].parent)) {
          nodes_[v].stamp = time_;
          nodes_[v].depth = d;
          d = d > 0 ? d - 1 : 0;
        }
      }
      if (best_k >= 0) {
        no.parent = static_cast<std::uint8_t>(best_k);
        no.stamp = time_;
        no.depth = best + 1;
        continue;
      }
      for (int k = 0; k < 8; ++k) {
        if (!(no.inside & (1u << k))) continue;
        const std::uint32_t q = step(o, k);
        Node& nq = nodes_[q];
        if (nq.tree != to) continue;
        // A neighbour with capacity left on the edge to o becomes active again, because o is about
        // to be free for it to grow into.
        if ((to == SOURCE ? nq.cap[static_cast<std::size_t>(7 - k)]
                          : no.cap[static_cast<std::size_t>(k)]) > 0.0f &&
            !nq.queued) {
          nq.queued = 1;
          active_.push_back(q);
        }
        // q is a child of o when its parent direction leads back to o.
        if (nq.parent == 7 - k) make_orphan(q);
      }
      no.tree = FREE;
    }
  }

  std::uint32_t n_, bw_, bh_;
  std::array<std::int64_t, 8> off_{};
  std::vector<Node> nodes_;
  Ring active_, orphans_;
  std::uint32_t time_ = 0;
  // A double, so that small pushes are not lost against a large total.
  double flow_ = 0.0;
};

}  // namespace

// Equal colours give 1 + WEIGHT_FLOOR; with a positive beta the weight falls towards WEIGHT_FLOOR
// as the colours part, so the cut prefers to run along strong colour edges.
float weight(const Colour& a, const Colour& b, float beta, bool diagonal) {
  const float w = std::exp(-beta * squared_distance(a, b)) + WEIGHT_FLOOR;
  return diagonal ? w / DIAGONAL : w;
}

// Two sweeps approximate the distance to the nearest seeded pixel inside the box; seeds outside it
// don't count. From a seed at (0, 0), the pixel (2, 1) gets the smaller of 1 + DIAGONAL and 3.
// With no seed in the box the result stays infinite.
std::vector<float> seed_distance(const Grid& g, const Box& b) {
  const std::size_t bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  std::vector<float> d(bw * bh, INF);
  for (std::size_t y = 0; y < bh; ++y)
    for (std::size_t x = 0; x < bw; ++x)
      if (g.seeded[(b.y0 + y) * g.width + b.x0 + x]) d[y * bw + x] = 0.0f;
  for (std::size_t y = 0; y < bh; ++y)
    for (std::size_t x = 0; x < bw; ++x) {
      const std::size_t i = y * bw + x;
      float v = d[i];
      if (x > 0) v = std::min(v, d[i - 1] + 1.0f);
      if (y > 0) {
        v = std::min(v, d[i - bw] + 1.0f);
        if (x > 0) v = std::min(v, d[i - bw - 1] + DIAGONAL);
        if (x + 1 < bw) v = std::min(v, d[i - bw + 1] + DIAGONAL);
      }
      d[i] = v;
    }
  // The sweep back brings in seeds to the right and below, which the first one could not see. The
  // indexes are unsigned, hence the test before the decrement.
  for (std::size_t y = bh; y-- > 0;)
    for (std::size_t x = bw; x-- > 0;) {
      const std::size_t i = y * bw + x;
      float v = d[i];
      if (x + 1 < bw) v = std::min(v, d[i + 1] + 1.0f);
      if (y + 1 < bh) {
        v = std::min(v, d[i + bw] + 1.0f);
        if (x + 1 < bw) v = std::min(v, d[i + bw + 1] + DIAGONAL);
        if (x > 0) v = std::min(v, d[i + bw - 1] + DIAGONAL);
      }
      d[i] = v;
    }
  return d;
}

// Needs x1 >= x0 and y1 >= y0, since the sizes are unsigned differences; cut_box checks this
// before calling.
Graph build(const Grid& g, const Box& b, float limit) {
  Graph gr;
  const std::size_t bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  gr.width = static_cast<std::uint32_t>(bw);
  gr.height = static_cast<std::uint32_t>(bh);
  gr.terminal.assign(bw * bh, 0.0f);
  gr.capacity.assign(bw * bh * 8, 0.0f);
  if (bw == 0 || bh == 0) return gr;
  const std::vector<float> dist = seed_distance(g, b);
  // True for sides with image beyond them. A box over columns 10 to 19 of a 20-wide image has left
  // set and right clear, so only its first column is tied to the sink by this rule.
  const bool left = b.x0 > 0, top = b.y0 > 0, right = b.x1 < g.width, bottom = b.y1 < g.height;
  float* cap = gr.capacity.data();
  // Each row writes its own nodes' slots 3..7 and the slots 0..2 of the row below, which no
  // other row writes.
  job::parallel_for(bh, [&](std::size_t y) {
    for (std::size_t x = 0; x < bw; ++x) {
      const std::size_t i = y * bw + x;
      const std::size_t cell = (b.y0 + y) * g.width + b.x0 + x;
      float t = 0.0f;
      // The label wins over the border and distance rules, so a labelled pixel on the box's edge
      // is still tied to the source. Pixels matching neither case keep 0 and are decided by the
      // cut alone.
      if (g.labels[cell] == g.label)
        t = TERMINAL;
      else if ((x == 0 && left) || (y == 0 && top) || (x + 1 == bw && right) ||
               (y + 1 == bh && bottom) || dist[i] > limit)
        t = -TERMINAL;
      gr.terminal[i] = t;
      const Colour& c = g.colours[cell];
      // Only the forward directions are visited, so each pair is weighed once and stored in both
      // slots. Slots that lead out of the box keep capacity 0.
      for (int k = 4; k < 8; ++k) {
        const std::int64_t nx = static_cast<std::int64_t>(x) + DX[k];
        if (nx < 0 || nx >= static_cast<std::int64_t>(bw) || y + DY[k] >= bh) continue;
        const std::size_t q = (y + DY[k]) * bw + static_cast<std::size_t>(nx);
        const std::size_t qcell =
            (b.y0 + y + DY[k]) * g.width + b.x0 + static_cast<std::size_t>(nx);
        const float w = weight(c, g.colours[qcell], g.beta, DX[k] != 0 && DY[k] != 0);
        cap[i * 8 + k] = w;
        cap[q * 8 + (7 - k)] = w;
      }
    }
  });
  return gr;
}

Flow max_flow(const Graph& g) {
  if (g.nodes() == 0) return {};
  Solver s(g);
  return s.run();
}

void cut_box(const Grid& g, const Box& b, float limit) {
  if (b.x1 <= b.x0 || b.y1 <= b.y0) return;
  const Flow f = max_flow(build(g, b, limit));
  const std::size_t bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  // Only source-side pixels are written, through the view that g holds; the others keep their
  // label, even those that already had g.label.
  for (std::size_t y = 0; y < bh; ++y)
    for (std::size_t x = 0; x < bw; ++x)
      if (f.source_side[y * bw + x]) g.labels[(b.y0 + y) * g.width + b.x0 + x] = g.label;
}

}  // namespace graphcut
