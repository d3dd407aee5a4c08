#include "select/graphcut.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace graphcut {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr std::uint8_t FREE = 0, SOURCE = 1, SINK = 2;
// The solver's arrays cover the box with a frame of one node on every side. Frame nodes belong
// to no tree and every capacity from them is 0, as is every capacity towards them, so no scan
// needs to ask whether a neighbour lies in the box.
constexpr std::uint8_t FRAME = 3;
constexpr std::uint32_t NO_ORIGIN = std::numeric_limits<std::uint32_t>::max();

// Whether a node's terminal capacity is a tie no cut crosses (never used up by any flow the box
// can carry) rather than a finite one left from a carried flow.
bool tied(float t) {
  return std::fabs(t) >= TERMINAL * 0.5f;
}

float squared_distance(const Colour& a, const Colour& b) {
  const float dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return dr * dr + dg * dg + db * db;
}

// Whether the neighbour of box cell (x, y) in direction k lies in a box of bw x bh cells.
bool inside(std::size_t x, std::size_t y, int k, std::size_t bw, std::size_t bh) {
  const std::int64_t nx = static_cast<std::int64_t>(x) + DX[static_cast<std::size_t>(k)];
  const std::int64_t ny = static_cast<std::int64_t>(y) + DY[static_cast<std::size_t>(k)];
  return nx >= 0 && ny >= 0 && nx < static_cast<std::int64_t>(bw) &&
         ny < static_cast<std::int64_t>(bh);
}

// The cells two boxes share, in grid cells (an empty box when none).
Box intersection(const Box& a, const Box& b) {
  const Box c{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
              std::min(a.y1, b.y1)};
  return c.x0 < c.x1 && c.y0 < c.y1 ? c : Box{};
}

// The box's graph: `node(x, y, t)` once per cell with its terminal capacity t; then, once every
// cell has its terminal, `link(x, y, k, w)` for its neighbours to the right and below
// (directions 4 to 7) inside the box with their weight, where `wanted(x, y, k)`.
//
// On the calling thread: a cut runs on a thread of its own, and a parallel loop there waits for
// every worker it handed rows to. On a loaded machine a worker that has lost its core holds the
// whole cut for a scheduler slice or two, longer than these passes take alone.
template <class Node, class Wanted, class Link>
void box_links(const Grid& g, const Box& b, float limit, std::span<const float> dist, Node&& node,
               Wanted&& wanted, Link&& link) {
  const std::size_t bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  const bool left = b.x0 > 0, top = b.y0 > 0, right = b.x1 < g.width, bottom = b.y1 < g.height;
  for (std::size_t y = 0; y < bh; ++y)
    for (std::size_t x = 0; x < bw; ++x) {
      const std::size_t cell = (b.y0 + y) * g.width + b.x0 + x;
      float t = 0.0f;
      if (g.labels[cell] == g.label)
        t = TERMINAL;
      else if ((x == 0 && left) || (y == 0 && top) || (x + 1 == bw && right) ||
               (y + 1 == bh && bottom) || dist[y * bw + x] > limit)
        t = -TERMINAL;
      node(x, y, t);
    }
  for (std::size_t y = 0; y < bh; ++y)
    for (std::size_t x = 0; x < bw; ++x) {
      const Colour& c = g.colours[(b.y0 + y) * g.width + b.x0 + x];
      for (int k = 4; k < 8; ++k) {
        if (!inside(x, y, k, bw, bh) || !wanted(x, y, k)) continue;
        const auto dx = static_cast<std::int64_t>(DX[static_cast<std::size_t>(k)]);
        const auto dy = static_cast<std::size_t>(DY[static_cast<std::size_t>(k)]);
        const std::size_t qcell = static_cast<std::size_t>(
            static_cast<std::int64_t>((b.y0 + y + dy) * g.width + b.x0 + x) + dx);
        link(x, y, k, weight(c, g.colours[qcell], g.beta, dx != 0 && dy != 0));
      }
    }
}

// The two-pass chamfer distance of every box cell to the nearest seeded cell, into d. Each pass
// takes a row's steps from the row before it first, a loop over independent cells, and then the
// steps along the row, the only chain of cell after cell; the least of the same sums is the same
// in any order.
void chamfer(const Grid& g, const Box& b, std::span<float> d) {
  const std::size_t bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  for (std::size_t y = 0; y < bh; ++y)
    for (std::size_t x = 0; x < bw; ++x)
      d[y * bw + x] = g.seeded[(b.y0 + y) * g.width + b.x0 + x] ? 0.0f : INF;
  // From the row before (`from`) into `row`, which are never the same row.
  const auto across = [bw](const float* __restrict from, float* __restrict row) {
    row[0] = std::min(row[0], from[0] + 1.0f);
    if (bw > 1) row[0] = std::min(row[0], from[1] + DIAGONAL);
    for (std::size_t x = 1; x + 1 < bw; ++x)
      row[x] = std::min({row[x], from[x] + 1.0f, from[x - 1] + DIAGONAL, from[x + 1] + DIAGONAL});
    if (bw > 1) row[bw - 1] = std::min({row[bw - 1], from[bw - 1] + 1.0f, from[bw - 2] + DIAGONAL});
  };
  for (std::size_t y = 0; y < bh; ++y) {
    float* row = d.data() + y * bw;
    if (y > 0) across(row - bw, row);
    for (std::size_t x = 1; x < bw; ++x) row[x] = std::min(row[x], row[x - 1] + 1.0f);
  }
  for (std::size_t y = bh; y-- > 0;) {
    float* row = d.data() + y * bw;
    if (y + 1 < bh) across(row + bw, row);
    for (std::size_t x = bw - 1; x-- > 0;) row[x] = std::min(row[x], row[x + 1] + 1.0f);
  }
}

}  // namespace

// The solver's per-node bytes (tree, parent, queued mark) are of a type of their own rather than
// unsigned char: a store through a character type may change any object, so each one made the
// compiler load the solver's array pointers and counters again inside its loops.
enum NodeByte : std::uint8_t {};
constexpr NodeByte node_byte(unsigned v) {
  return static_cast<NodeByte>(v);
}

// The solver's memory. Each array is only grown, never shrunk, and a cut sets every entry it
// reads before reading it.
struct Workspace::Arrays {
  // A node's residual capacities: out[k] leaves the node in direction k.
  struct alignas(32) Caps {
    std::array<float, 8> out;
  };
  // When a node's tree distance was last confirmed, and that distance: read together.
  struct Mark {
    std::uint32_t stamp = 0, depth = 0;
  };

  std::vector<float> distance;  // seed distance, box row-major
  // Whether a cell's links need their weights (box row-major): those the last cut's flow gives
  // their capacities need them only where a cell lost its tie.
  std::vector<NodeByte> weighed;
  // Per node of the framed box, row-major.
  std::vector<Caps> caps;
  std::vector<float> terminal;  // positive from the source, negative (minus) to the sink
  std::vector<Mark> mark;
  // Tree, parent direction or mark, and whether in the active queue: kept apart, a byte each,
  // so that the walks along parents read small arrays; beside them the step from a node to its
  // parent while it has one (a node number's difference, wrapping round).
  std::vector<NodeByte> tree, parent, queued;
  std::vector<std::uint32_t> up;
  // An augmenting path's nodes, its source side (also an adoption's walk) and its sink side.
  std::vector<std::uint32_t> path, path_down;
  std::vector<std::uint32_t> active, orphans;  // the queues' rings
};

Workspace::Workspace() : arrays_(std::make_unique<Arrays>()) {}
Workspace::~Workspace() = default;
Workspace::Workspace(const Workspace&) : Workspace() {}
Workspace::Workspace(Workspace&& o) noexcept = default;
Workspace& Workspace::operator=(const Workspace& o) {
  if (this != &o) arrays_ = std::make_unique<Arrays>();
  return *this;
}
Workspace& Workspace::operator=(Workspace&&) noexcept = default;
Workspace::Arrays& Workspace::arrays() {
  if (!arrays_) arrays_ = std::make_unique<Arrays>();
  return *arrays_;
}

// The flow of the last cut, in its box's framed layout (none before the first), and the grid it
// belongs to.
struct Residual::State {
  Box box;
  std::uint64_t width = 0, height = 0;
  float beta = 0.0f;
  std::uint8_t label = 0;
  std::vector<Workspace::Arrays::Caps> caps;
  std::vector<float> terminal;

  bool of(const Grid& g) const {
    return !terminal.empty() && width == g.width && height == g.height && beta == g.beta &&
           label == g.label;
  }
  // The framed node of grid cell (x, y), one of the box's.
  std::size_t at(std::uint64_t x, std::uint64_t y) const {
    return (y - box.y0 + 1) * (box.x1 - box.x0 + 2) + (x - box.x0 + 1);
  }
};

Residual::Residual() : state_(std::make_unique<State>()) {}
Residual::~Residual() = default;
Residual::Residual(const Residual& o)
    : state_(std::make_unique<State>(o.state_ ? *o.state_ : State{})) {}
Residual::Residual(Residual&&) noexcept = default;
Residual& Residual::operator=(const Residual& o) {
  if (this != &o) state_ = std::make_unique<State>(o.state_ ? *o.state_ : State{});
  return *this;
}
Residual& Residual::operator=(Residual&&) noexcept = default;

namespace {

using Arrays = Workspace::Arrays;

template <class T>
void grow_to(std::vector<T>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

// A double-ended queue of node indexes in a ring that never grows: each node is in it at most
// once at a time, so the node count bounds it.
class Ring {
 public:
  Ring() = default;
  Ring(std::vector<std::uint32_t>& storage, std::size_t n) {
    const std::size_t size = std::bit_ceil(n + 1);
    grow_to(storage, size);
    buf_ = storage.data();
    mask_ = size - 1;
  }
  bool empty() const { return size_ == 0; }
  void push_back(std::uint32_t v) {
    buf_[(head_ + size_) & mask_] = v;
    ++size_;
  }
  void push_front(std::uint32_t v) {
    head_ = (head_ + mask_) & mask_;
    buf_[head_] = v;
    ++size_;
  }
  std::uint32_t pop_front() {
    const std::uint32_t v = buf_[head_];
    head_ = (head_ + 1) & mask_;
    --size_;
    return v;
  }

 private:
  std::uint32_t* buf_ = nullptr;
  std::size_t mask_ = 0;
  std::size_t head_ = 0, size_ = 0;
};

// The search trees of the Boykov–Kolmogorov method over one box's graph in a workspace.
class Solver {
 public:
  // Lays the arrays out for a box of bw x bh nodes and sets up its frame; the caller then gives
  // every node its links with `init` and `link`, in any order, before `run`.
  Solver(Arrays& a, std::uint32_t bw, std::uint32_t bh)
      : bw_(bw), bh_(bh), pw_(bw + 2), n_(static_cast<std::uint32_t>(std::size_t{pw_} * (bh + 2))) {
    for (std::size_t k = 0; k < 8; ++k) off_[k] = DY[k] * std::int64_t{pw_} + DX[k];
    const std::size_t inner = std::size_t{bw} * bh;
    grow_to(a.caps, n_);
    grow_to(a.terminal, n_);
    grow_to(a.mark, n_);
    grow_to(a.tree, n_);
    grow_to(a.parent, n_);
    grow_to(a.up, n_);
    grow_to(a.queued, n_);
    grow_to(a.path, inner);
    grow_to(a.path_down, inner);
    caps_ = a.caps.data();
    terminal_ = a.terminal.data();
    mark_ = a.mark.data();
    tree_ = a.tree.data();
    parent_ = a.parent.data();
    up_ = a.up.data();
    queued_ = a.queued.data();
    path_ = a.path.data();
    path_down_ = a.path_down.data();
    const auto frame = [this](std::uint32_t v) {
      caps_[v].out.fill(0.0f);
      tree_[v] = node_byte(FRAME);
    };
    for (std::uint32_t x = 0; x < pw_; ++x) {
      frame(x);
      frame((bh_ + 1) * pw_ + x);
    }
    for (std::uint32_t y = 1; y <= bh_; ++y) {
      frame(y * pw_);
      frame(y * pw_ + pw_ - 1);
    }
  }

  std::uint32_t node(std::size_t x, std::size_t y) const {
    return static_cast<std::uint32_t>((y + 1) * pw_ + x + 1);
  }
  // A node's terminal capacity and initial state; the capacities towards outside the box 0.
  void init(std::size_t x, std::size_t y, float t) {
    const std::uint32_t v = node(x, y);
    terminal_[v] = t;
    tree_[v] = node_byte(FREE);
    parent_[v] = node_byte(PARENT_NONE);
    mark_[v] = {};
    queued_[v] = node_byte(0);
    // Only the box's edge cells have neighbours outside it.
    if (x == 0 || y == 0 || x + 1 == bw_ || y + 1 == bh_)
      for (int k = 0; k < 8; ++k)
        if (!inside(x, y, k, bw_, bh_)) caps_[v].out[static_cast<std::size_t>(k)] = 0.0f;
  }
  // The capacities from node (x, y) to its neighbour in direction k and back.
  void link(std::size_t x, std::size_t y, int k, float there, float back) {
    const std::uint32_t v = node(x, y);
    caps_[v].out[static_cast<std::size_t>(k)] = there;
    caps_[step(v, k)].out[static_cast<std::size_t>(7 - k)] = back;
  }

  // Starts from the flow `r` left in its box where that box overlaps this one, `to`, once this
  // box's terminals are set, and its links, but for those inside both boxes where neither end
  // lost its tie: a link inside both boxes takes the residual capacities it was left with. A cell
  // free in this box keeps the terminal it had when it was free in the other too, and otherwise is
  // given the flow that now reaches it through the kept links as a terminal (from the source when
  // positive), the rest of its equal links from both terminals.
  void carry(const Residual::State& r, const Box& to) {
    const Box both = intersection(to, r.box);
    const std::uint64_t x0 = both.x0, x1 = both.x1, y0 = both.y0, y1 = both.y1;
    for (std::uint64_t y = y0; y < y1; ++y)
      for (std::uint64_t x = x0; x < x1; ++x) {
        const std::uint32_t v = node(x - to.x0, y - to.y0);
        const std::size_t u = r.at(x, y);
        // A cell tied here takes in any excess; one free in both keeps its terminal.
        const bool free_here = terminal_[v] == 0.0f;
        const float before = r.terminal[u];
        const bool lost_tie = free_here && tied(before);
        float inflow = 0.0f;
        if (x > x0 && y > y0 && x + 1 < x1 && y + 1 < y1) {  // every link kept
          if (lost_tie)
            for (std::size_t k = 0; k < 8; ++k) inflow += r.caps[u].out[k] - caps_[v].out[k];
          caps_[v] = r.caps[u];
        } else {
          for (std::size_t k = 0; k < 8; ++k) {
            if (!inside(x - x0, y - y0, static_cast<int>(k), x1 - x0, y1 - y0)) continue;
            const float rest = r.caps[u].out[k];
            if (lost_tie) inflow += rest - caps_[v].out[k];
            caps_[v].out[k] = rest;
          }
        }
        if (free_here) terminal_[v] = lost_tie ? inflow : before;
      }
  }

  // Whether node v at (x, y) is a root tied without limit whose neighbours in the box are all
  // tied the same way. Such a root stays one (its terminal never runs out) and so do they, so its
  // scan would change nothing, then or later: it is left out of the queue, and the others keep
  // their order.
  bool enclosed(std::uint32_t x, std::uint32_t y, std::uint32_t v) const {
    const float t = terminal_[v];
    if (!tied(t)) return false;
    for (int k = 0; k < 8; ++k) {
      if (!inside(x, y, k, bw_, bh_)) continue;
      const float u = terminal_[step(v, k)];
      if (!tied(u) || (u > 0.0f) != (t > 0.0f)) return false;
    }
    return true;
  }

  void run(Arrays& a) {
    active_ = Ring(a.active, std::size_t{bw_} * bh_);
    orphans_ = Ring(a.orphans, std::size_t{bw_} * bh_);
    for (std::uint32_t y = 0; y < bh_; ++y)
      for (std::uint32_t x = 0; x < bw_; ++x) {
        const std::uint32_t v = node(x, y);
        if (terminal_[v] == 0.0f) continue;
        tree_[v] = node_byte(terminal_[v] > 0.0f ? SOURCE : SINK);
        parent_[v] = node_byte(PARENT_TERMINAL);
        mark_[v].depth = 1;
        if (enclosed(x, y, v)) continue;
        queued_[v] = node_byte(1);
        active_.push_back(v);
      }
    while (!active_.empty()) {
      const std::uint32_t p = active_.pop_front();
      queued_[p] = node_byte(0);
      if (tree_[p] == FREE) continue;
      const int k = tree_[p] == SOURCE ? grow<SOURCE>(p) : grow<SINK>(p);
      if (k < 0) continue;
      // The node goes on with its scan after the augmentation.
      active_.push_front(p);
      queued_[p] = node_byte(1);
      ++time_;
      augment(p, k);
      adopt();
    }
  }

  double flow() const { return flow_; }
  bool source_side(std::size_t x, std::size_t y) const { return tree_[node(x, y)] == SOURCE; }

 private:
  std::uint32_t step(std::uint32_t v, int k) const {
    return static_cast<std::uint32_t>(v + off_[static_cast<std::size_t>(k)]);
  }
  float& cap(std::uint32_t v, int k) { return caps_[v].out[static_cast<std::size_t>(k)]; }
  // The residual capacity between node v of tree T and its neighbour q in direction k, along
  // the tree's direction: away from v in the source tree, towards it in the sink's.
  template <std::uint8_t T>
  float tree_cap(std::uint32_t v, std::uint32_t q, int k) {
    return T == SOURCE ? cap(v, k) : cap(q, 7 - k);
  }

  // Scans p's neighbours: grows its tree over free ones and shortens paths through it; the
  // direction of a neighbour in the other tree when a path is found, else -1.
  template <std::uint8_t T>
  int grow(std::uint32_t p) {
    const Arrays::Mark mp = mark_[p];
    for (int k = 0; k < 8; ++k) {
      const std::uint32_t q = step(p, k);
      if (tree_cap<T>(p, q, k) <= 0.0f) continue;
      const std::uint8_t tq = tree_[q];
      if (tq == FREE) {
        tree_[q] = node_byte(T);
        set_parent(q, 7 - k);
        mark_[q] = {mp.stamp, mp.depth + 1};
        if (!queued_[q]) {
          queued_[q] = node_byte(1);
          active_.push_back(q);
        }
      } else if (tq != T) {
        return k;
      } else if (mp.stamp >= mark_[q].stamp && mp.depth < mark_[q].depth) {
        set_parent(q, 7 - k);
        mark_[q] = {mp.stamp, mp.depth + 1};
      }
    }
    return -1;
  }

  // A node's parent is its neighbour in direction k; walks along parents take the step from
  // `up_`, one load, rather than from the direction through the offset table, two dependent ones.
  void set_parent(std::uint32_t v, int k) {
    parent_[v] = node_byte(static_cast<unsigned>(k));
    up_[v] = static_cast<std::uint32_t>(off_[static_cast<std::size_t>(k)]);  // wraps round
  }

  void make_orphan(std::uint32_t v) {
    parent_[v] = node_byte(PARENT_NONE);
    orphans_.push_back(v);
  }

  // Pushes the bottleneck along the path through p and its neighbour in direction k.
  void augment(std::uint32_t p, int k) {
    const std::uint32_t q = step(p, k);
    std::uint32_t s = p, t = q;
    int ks = k;
    if (tree_[p] != SOURCE) {
      s = q;
      t = p;
      ks = 7 - k;
    }
    // Both halves of the path are kept, each from its end at the bridge up to its root, so that
    // the push does not walk the parents again. The halves are walked side by side: each step
    // waits for the load of the one before it, and two walks at once overlap those waits. The
    // least of the capacities is the same in any order.
    std::uint32_t* const up = path_;
    std::uint32_t* const down = path_down_;
    float f = cap(s, ks);
    std::size_t ns = 0, nt = 0;
    std::uint32_t v = s, u = t;
    // The edge from a source-tree node's parent to it arrives at the node; a sink-tree node's
    // edge to its parent leaves it.
    std::uint8_t pv = parent_[v], pu = parent_[u];
    while (pv != PARENT_TERMINAL && pu != PARENT_TERMINAL) {
      up[ns++] = v;
      v += up_[v];
      f = std::min(f, cap(v, 7 - pv));
      down[nt++] = u;
      f = std::min(f, cap(u, pu));
      u += up_[u];
      pv = parent_[v];
      pu = parent_[u];
    }
    for (; pv != PARENT_TERMINAL; pv = parent_[v]) {
      up[ns++] = v;
      v += up_[v];
      f = std::min(f, cap(v, 7 - pv));
    }
    for (; pu != PARENT_TERMINAL; pu = parent_[u]) {
      down[nt++] = u;
      f = std::min(f, cap(u, pu));
      u += up_[u];
    }
    f = std::min(f, terminal_[v]);
    f = std::min(f, -terminal_[u]);
    const std::uint32_t source_root = v, sink_root = u;

    cap(s, ks) -= f;
    cap(t, 7 - ks) += f;
    for (std::size_t i = 0; i < ns; ++i) {
      const std::uint32_t w = up[i], u = i + 1 < ns ? up[i + 1] : source_root;
      const std::uint8_t pw = parent_[w];
      // The edge's rest is kept in a register: its test then need not wait for the store to
      // come back, which the next store, to the same array, would make the compiler reload.
      const float rest = cap(u, 7 - pw) - f;
      cap(u, 7 - pw) = rest;
      cap(w, pw) += f;
      if (rest <= 0.0f) make_orphan(w);
    }
    terminal_[source_root] -= f;
    if (terminal_[source_root] <= 0.0f) make_orphan(source_root);
    for (std::size_t i = 0; i < nt; ++i) {
      const std::uint32_t w = down[i], u = i + 1 < nt ? down[i + 1] : sink_root;
      const std::uint8_t pw = parent_[w];
      const float rest = cap(w, pw) - f;
      cap(w, pw) = rest;
      cap(u, 7 - pw) += f;
      if (rest <= 0.0f) make_orphan(w);
    }
    terminal_[sink_root] += f;
    if (terminal_[sink_root] >= 0.0f) make_orphan(sink_root);
    flow_ += f;
  }

  // A walk from a node towards its tree's terminal: the node's distance from the terminal along
  // parents (NO_ORIGIN when the walk meets an orphan) and how many of the nodes it passed, listed
  // in `path_`, are not yet stamped with the current time.
  struct Origin {
    std::uint32_t distance, walked;
  };
  // Walks from q, stamping a root it reaches with the current time. Stamping the listed nodes
  // with their distances then reads the list rather than walking the parents again.
  Origin origin(std::uint32_t q) {
    // Held in locals: the walk's stores to `path` would otherwise make the compiler load them
    // again at every step.
    Arrays::Mark* const mark = mark_;
    const NodeByte* const parent = parent_;
    const std::uint32_t* const up = up_;
    std::uint32_t* const path = path_;
    const std::uint32_t now = time_;
    std::uint32_t steps = 0;
    std::uint32_t v = q;
    for (;;) {
      if (mark[v].stamp == now) return {steps + mark[v].depth, steps};
      const std::uint8_t pv = parent[v];
      if (pv == PARENT_TERMINAL) {
        mark[v] = {now, 1};
        return {steps + 1, steps};
      }
      if (pv == PARENT_NONE) return {NO_ORIGIN, 0};
      path[steps++] = v;
      v += up[v];
    }
  }

  // Finds the orphan o of tree T a new parent, or frees it.
  template <std::uint8_t T>
  void adopt_one(std::uint32_t o) {
    // The residual capacity from q to o in the source tree, from o to q in the sink's.
    const auto residual = [this, o](std::uint32_t q, int k) {
      return T == SOURCE ? cap(q, 7 - k) : cap(o, k);
    };
    std::uint32_t best = NO_ORIGIN;
    int best_k = -1;
    for (int k = 0; k < 8; ++k) {
      const std::uint32_t q = step(o, k);
      if (tree_[q] != T || residual(q, k) <= 0.0f) continue;
      const Origin from = origin(q);
      std::uint32_t d = from.distance;
      if (d == NO_ORIGIN) continue;
      if (d < best) {
        best = d;
        best_k = k;
      }
      const std::uint32_t now = time_;
      for (std::uint32_t i = 0; i < from.walked; ++i) {
        mark_[path_[i]] = {now, d};
        d = d > 0 ? d - 1 : 0;
      }
    }
    if (best_k >= 0) {
      set_parent(o, best_k);
      mark_[o] = {time_, best + 1};
      return;
    }
    for (int k = 0; k < 8; ++k) {
      const std::uint32_t q = step(o, k);
      if (tree_[q] != T) continue;
      if (residual(q, k) > 0.0f && !queued_[q]) {
        queued_[q] = node_byte(1);
        active_.push_back(q);
      }
      if (parent_[q] == 7 - k) make_orphan(q);
    }
    tree_[o] = node_byte(FREE);
  }

  void adopt() {
    while (!orphans_.empty()) {
      const std::uint32_t o = orphans_.pop_front();
      if (tree_[o] == SOURCE)
        adopt_one<SOURCE>(o);
      else
        adopt_one<SINK>(o);
    }
  }

  std::uint32_t bw_, bh_, pw_, n_;
  // Wider than the node numbers, so that stores to the 32-bit arrays do not make the compiler
  // load the offsets again.
  std::array<std::int64_t, 8> off_{};
  Arrays::Caps* caps_;
  float* terminal_;
  Arrays::Mark* mark_;
  NodeByte *tree_, *parent_, *queued_;
  std::uint32_t* up_;
  std::uint32_t *path_, *path_down_;
  Ring active_, orphans_;
  std::uint32_t time_ = 0;
  double flow_ = 0.0;
};

}  // namespace

float weight(const Colour& a, const Colour& b, float beta, bool diagonal) {
  const float w = std::exp(-beta * squared_distance(a, b)) + WEIGHT_FLOOR;
  return diagonal ? w / DIAGONAL : w;
}

std::vector<float> seed_distance(const Grid& g, const Box& b) {
  std::vector<float> d((b.x1 - b.x0) * (b.y1 - b.y0));
  chamfer(g, b, d);
  return d;
}

Graph build(const Grid& g, const Box& b, float limit) {
  Graph gr;
  const std::size_t bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  gr.width = static_cast<std::uint32_t>(bw);
  gr.height = static_cast<std::uint32_t>(bh);
  gr.terminal.assign(bw * bh, 0.0f);
  gr.capacity.assign(bw * bh * 8, 0.0f);
  if (bw == 0 || bh == 0) return gr;
  const std::vector<float> dist = seed_distance(g, b);
  float* cap = gr.capacity.data();
  box_links(
      g, b, limit, dist,
      [&](std::size_t x, std::size_t y, float t) { gr.terminal[y * bw + x] = t; },
      [](std::size_t, std::size_t, int) { return true; },
      [&](std::size_t x, std::size_t y, int k, float w) {
        const std::size_t i = y * bw + x;
        const std::size_t q = static_cast<std::size_t>(static_cast<std::int64_t>(i) +
                                                       DY[static_cast<std::size_t>(k)] *
                                                           static_cast<std::int64_t>(bw) +
                                                       DX[static_cast<std::size_t>(k)]);
        cap[i * 8 + static_cast<std::size_t>(k)] = w;
        cap[q * 8 + static_cast<std::size_t>(7 - k)] = w;
      });
  return gr;
}

Flow max_flow(const Graph& g) {
  if (g.nodes() == 0) return {};
  Workspace w;
  Solver s(w.arrays(), g.width, g.height);
  for (std::size_t y = 0; y < g.height; ++y)
    for (std::size_t x = 0; x < g.width; ++x) {
      const std::size_t i = y * g.width + x;
      s.init(x, y, g.terminal[i]);
      for (int k = 4; k < 8; ++k)
        if (inside(x, y, k, g.width, g.height)) {
          const std::size_t q = static_cast<std::size_t>(static_cast<std::int64_t>(i) +
                                                         DY[static_cast<std::size_t>(k)] *
                                                             static_cast<std::int64_t>(g.width) +
                                                         DX[static_cast<std::size_t>(k)]);
          s.link(x, y, k, g.capacity[i * 8 + static_cast<std::size_t>(k)],
                 g.capacity[q * 8 + static_cast<std::size_t>(7 - k)]);
        }
    }
  s.run(w.arrays());
  Flow f;
  f.value = s.flow();
  f.source_side.resize(g.nodes());
  for (std::size_t y = 0; y < g.height; ++y)
    for (std::size_t x = 0; x < g.width; ++x) f.source_side[y * g.width + x] = s.source_side(x, y);
  return f;
}

namespace {

// The cut of a non-empty box, from the flow in `kept` where it belongs to this grid, leaving this
// cut's flow there; without `kept`, from nothing.
void cut_in(const Grid& g, const Box& b, float limit, Arrays& a, Residual::State* kept) {
  const std::size_t bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  grow_to(a.distance, bw * bh);
  chamfer(g, b, a.distance);
  Solver s(a, static_cast<std::uint32_t>(bw), static_cast<std::uint32_t>(bh));
  const bool carried = kept && kept->of(g);
  // A link between two cells of both boxes takes the capacities the last cut left it, and its
  // weight is needed only where one end lost its tie: the flow through such a cell, its links'
  // weights less what is left of them, becomes its terminal. `both` is the overlap in this box's
  // cells.
  Box both = carried ? intersection(b, kept->box) : Box{};
  if (both.x1 > both.x0) both = {both.x0 - b.x0, both.y0 - b.y0, both.x1 - b.x0, both.y1 - b.y0};
  grow_to(a.weighed, bw * bh);
  box_links(
      g, b, limit, a.distance,
      [&](std::size_t x, std::size_t y, float t) {
        s.init(x, y, t);
        bool w = true;
        if (x >= both.x0 && y >= both.y0 && x < both.x1 && y < both.y1)
          w = t == 0.0f && tied(kept->terminal[kept->at(b.x0 + x, b.y0 + y)]);
        a.weighed[y * bw + x] = node_byte(w);
      },
      [&](std::size_t x, std::size_t y, int k) {
        const std::size_t i = y * bw + x, q = static_cast<std::size_t>(k);
        return a.weighed[i] ||
               a.weighed[static_cast<std::size_t>(static_cast<std::int64_t>(i) +
                                                  DY[q] * static_cast<std::int64_t>(bw) + DX[q])];
      },
      [&](std::size_t x, std::size_t y, int k, float wt) { s.link(x, y, k, wt, wt); });
  if (carried) s.carry(*kept, b);
  s.run(a);
  for (std::size_t y = 0; y < bh; ++y)
    for (std::size_t x = 0; x < bw; ++x)
      if (s.source_side(x, y)) g.labels[(b.y0 + y) * g.width + b.x0 + x] = g.label;
  if (!kept) return;
  // This cut's flow is kept by exchanging the arrays: the workspace grows whichever it gets.
  std::swap(a.caps, kept->caps);
  std::swap(a.terminal, kept->terminal);
  kept->box = b;
  kept->width = g.width;
  kept->height = g.height;
  kept->beta = g.beta;
  kept->label = g.label;
}

}  // namespace

void cut_box(const Grid& g, const Box& b, float limit, Workspace& w) {
  if (b.x1 > b.x0 && b.y1 > b.y0) cut_in(g, b, limit, w.arrays(), nullptr);
}

void cut_box(const Grid& g, const Box& b, float limit, Workspace& w, Residual& r) {
  if (b.x1 > b.x0 && b.y1 > b.y0) cut_in(g, b, limit, w.arrays(), r.state());
}

void cut_box(const Grid& g, const Box& b, float limit) {
  Workspace w;
  cut_box(g, b, limit, w);
}

}  // namespace graphcut
