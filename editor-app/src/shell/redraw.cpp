#include "shell/redraw.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace redraw {
namespace {

// A rectangle in the toolkit's points while the changes are gathered.
struct Box {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  bool empty() const { return !(x1 > x0 && y1 > y0); }
  void add(const Box& b) {
    if (b.empty()) return;
    x0 = std::min(x0, b.x0);
    y0 = std::min(y0, b.y0);
    x1 = std::max(x1, b.x1);
    y1 = std::max(y1, b.y1);
  }
  void add_point(const ImVec2& p) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  Box clipped(const ImVec4& c) const {
    return {std::max(x0, c.x), std::max(y0, c.y), std::min(x1, c.z), std::min(y1, c.w)};
  }
};

// The changes' boxes, kept apart while they lie apart. Drawing a box costs a software
// rasteriser every pixel in it, and each box drawn and shown apart costs a pass over the draw
// lists and a copy to the window: boxes whose joined box wastes at most `waste` (points
// squared) are joined, and past MAX_PARTS so are the two whose joined box wastes least. A
// stroke on the canvas and the histogram beside it, joined, were a third of the window.
class Gather {
 public:
  explicit Gather(float waste) : waste_(waste) {}
  void add(const Box& b) {
    if (b.empty()) return;
    // A changed text's triangles mostly fall inside the box its first ones made.
    for (const Box& e : boxes_)
      if (b.x0 >= e.x0 && b.y0 >= e.y0 && b.x1 <= e.x1 && b.y1 <= e.y1) return;
    boxes_.push_back(b);
    settle();
  }
  const std::vector<Box>& boxes() const { return boxes_; }

 private:
  static float size(const Box& b) { return (b.x1 - b.x0) * (b.y1 - b.y0); }
  static Box joined(Box a, const Box& b) {
    a.add(b);
    return a;
  }
  void settle() {
    for (;;) {
      std::size_t bi = 0, bj = 0;
      float best = INFINITY;
      for (std::size_t i = 0; i < boxes_.size(); ++i)
        for (std::size_t j = i + 1; j < boxes_.size(); ++j) {
          const float waste =
              size(joined(boxes_[i], boxes_[j])) - size(boxes_[i]) - size(boxes_[j]);
          if (waste < best) best = waste, bi = i, bj = j;
        }
      if (!(best <= waste_) && boxes_.size() <= MAX_PARTS) return;
      boxes_[bi] = joined(boxes_[bi], boxes_[bj]);
      boxes_.erase(boxes_.begin() + static_cast<std::ptrdiff_t>(bj));
    }
  }
  float waste_;
  std::vector<Box> boxes_;
};

// Waste a joined box may have, in framebuffer pixels: about what shading them costs llvmpipe
// against one more pass over the draw lists and one more copy to the window.
constexpr float JOIN_WASTE_PIXELS = 20000.0f;

// One side of a comparison: a draw list's buffers, from the last frame's copy or the toolkit's.
struct View {
  std::span<const ImDrawVert> vtx;
  std::span<const ImDrawIdx> idx;

  const ImDrawVert* vertex(const Tracker::Cmd& c, unsigned i) const {
    const std::size_t at = std::size_t{c.idx_offset} + i;
    if (at >= idx.size()) return nullptr;
    const std::size_t v = std::size_t{c.vtx_offset} + idx[at];
    return v < vtx.size() ? &vtx[v] : nullptr;
  }
  // The part of the clip rectangle the triangles [from, to) of `c` (in elements) can touch. A
  // triangle of no area draws no pixel: a list of cells keeps its empty ones in their places as
  // such, and they reach nothing.
  Box bounds(const Tracker::Cmd& c, unsigned from, unsigned to) const {
    Box b;
    for (unsigned i = from; i + 2 < to; i += 3) {
      const ImDrawVert* v[3] = {vertex(c, i), vertex(c, i + 1), vertex(c, i + 2)};
      if (!v[0] || !v[1] || !v[2] || !has_area(v)) continue;
      for (const ImDrawVert* p : v) b.add_point(p->pos);
    }
    return b.clipped(c.clip);
  }
  static bool has_area(const ImDrawVert* const (&v)[3]) {
    return (v[1]->pos.x - v[0]->pos.x) * (v[2]->pos.y - v[0]->pos.y) !=
           (v[1]->pos.y - v[0]->pos.y) * (v[2]->pos.x - v[0]->pos.x);
  }
  Box bounds(const Tracker::Cmd& c) const { return bounds(c, 0, c.elems); }
  // Where the command's triangles show the texels inside `part` (texture coordinates): each
  // triangle maps its texture coordinates onto its corners, so the part's corners map through
  // that; a triangle that does not (all its corners at one texel) counts whole.
  Box part_bounds(const Tracker::Cmd& c, const std::array<float, 4>& part) const {
    Box out;
    for (unsigned i = 0; i + 2 < c.elems; i += 3) {
      const ImDrawVert* v[3] = {vertex(c, i), vertex(c, i + 1), vertex(c, i + 2)};
      if (!v[0] || !v[1] || !v[2] || !has_area(v)) continue;
      Box tri, uv;
      for (const ImDrawVert* p : v) {
        tri.add_point(p->pos);
        uv.add_point(p->uv);
      }
      // The part within the triangle's texels, edges included (a one-texel-wide triangle).
      const float u0 = std::max(part[0], uv.x0), v0 = std::max(part[1], uv.y0);
      const float u1 = std::min(part[2], uv.x1), v1 = std::min(part[3], uv.y1);
      if (u0 > u1 || v0 > v1) continue;
      const ImVec2 du1{v[1]->uv.x - v[0]->uv.x, v[1]->uv.y - v[0]->uv.y};
      const ImVec2 du2{v[2]->uv.x - v[0]->uv.x, v[2]->uv.y - v[0]->uv.y};
      const float det = du1.x * du2.y - du1.y * du2.x;
      if (!(std::fabs(det) > 1e-12f)) {
        out.add(tri);
        continue;
      }
      Box mapped;
      for (const ImVec2 q : {ImVec2{u0, v0}, ImVec2{u1, v0}, ImVec2{u0, v1}, ImVec2{u1, v1}}) {
        const float qx = q.x - v[0]->uv.x, qy = q.y - v[0]->uv.y;
        const float s = (qx * du2.y - qy * du2.x) / det, t = (du1.x * qy - du1.y * qx) / det;
        mapped.add_point(
            {v[0]->pos.x + s * (v[1]->pos.x - v[0]->pos.x) + t * (v[2]->pos.x - v[0]->pos.x),
             v[0]->pos.y + s * (v[1]->pos.y - v[0]->pos.y) + t * (v[2]->pos.y - v[0]->pos.y)});
      }
      // A part that only touches the triangle's edge maps to a line, kept: the rounding to whole
      // pixels widens it.
      out.add({std::max(mapped.x0, tri.x0), std::max(mapped.y0, tri.y0),
               std::min(mapped.x1, tri.x1) + 1e-3f, std::min(mapped.y1, tri.y1) + 1e-3f});
    }
    return out.clipped(c.clip);
  }
};

Tracker::Cmd cmd_of(const ImDrawCmd& c) {
  return {c.ClipRect,  c.TextureId, c.UserCallback, c.UserCallbackData,
          c.VtxOffset, c.IdxOffset, c.ElemCount};
}

bool same_clip(const ImVec4& a, const ImVec4& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

bool same_vertex(const ImDrawVert* a, const ImDrawVert* b) {
  if (!a || !b) return a == b;
  return std::memcmp(a, b, sizeof(ImDrawVert)) == 0;
}

bool same_kind(const Tracker::Cmd& a, const Tracker::Cmd& b) {
  return a.callback == b.callback && a.callback_data == b.callback_data && a.texture == b.texture &&
         same_clip(a.clip, b.clip);
}

const Written* written(std::span<const Written> textures, ImTextureID t) {
  const auto it = std::find_if(textures.begin(), textures.end(),
                               [&](const Written& w) { return w.texture == t; });
  return it == textures.end() ? nullptr : &*it;
}

// Where the commands of one draw list differ. Triangles are drawn in order, and a pixel's colour
// is what the triangles covering it, in their order, leave there: where no triangle changed, in
// the old frame or the new, the same triangles cover it in the same order. So only the changed
// triangles' boxes count: those that differ in place when a command kept its length, else those
// between the beginning and the end the two have in common.
void compare_list(const Tracker::List& old, const ImDrawList& now,
                  std::span<const Written> textures, Gather& out) {
  const View o{old.vtx, old.idx};
  const View n{std::span(now.VtxBuffer.Data, static_cast<std::size_t>(now.VtxBuffer.Size)),
               std::span(now.IdxBuffer.Data, static_cast<std::size_t>(now.IdxBuffer.Size))};
  const std::size_t count = std::max(old.cmds.size(), static_cast<std::size_t>(now.CmdBuffer.Size));
  // Once the callbacks differ, the render state of every later command may too.
  bool state_differs = false;
  for (std::size_t j = 0; j < count; ++j) {
    const Tracker::Cmd* a = j < old.cmds.size() ? &old.cmds[j] : nullptr;
    const std::optional<Tracker::Cmd> b =
        j < static_cast<std::size_t>(now.CmdBuffer.Size)
            ? std::optional(cmd_of(now.CmdBuffer[static_cast<int>(j)]))
            : std::nullopt;
    if (!a || !b || state_differs || !same_kind(*a, *b)) {
      if (a) out.add(o.bounds(*a));
      if (b) out.add(n.bounds(*b));
      if (a && b && (a->callback || b->callback) && a->callback != b->callback)
        state_differs = true;
      continue;
    }
    if (a->callback) continue;
    const auto same_triangle = [&](unsigned ta, unsigned tb) {
      return same_vertex(o.vertex(*a, ta), n.vertex(*b, tb)) &&
             same_vertex(o.vertex(*a, ta + 1), n.vertex(*b, tb + 1)) &&
             same_vertex(o.vertex(*a, ta + 2), n.vertex(*b, tb + 2));
    };
    const unsigned shared = std::min(a->elems, b->elems) / 3 * 3;
    if (const Written* w = written(textures, b->texture)) {
      // Drawn where it was, only the written part of the texture shows anything new.
      bool unmoved = w->part && a->elems == b->elems;
      for (unsigned t = 0; unmoved && t < shared; t += 3) unmoved = same_triangle(t, t);
      if (unmoved) {
        out.add(n.part_bounds(*b, *w->part));
      } else {
        out.add(o.bounds(*a));
        out.add(n.bounds(*b));
      }
      continue;
    }
    if (a->elems == b->elems) {
      for (unsigned t = 0; t < shared; t += 3) {
        if (same_triangle(t, t)) continue;
        out.add(o.bounds(*a, t, t + 3));
        out.add(n.bounds(*b, t, t + 3));
      }
      continue;
    }
    // Triangles added or taken away (a label grown by a letter): what lies between the common
    // beginning and the common end.
    unsigned head = 0, tail = 0;
    while (head < shared && same_triangle(head, head)) head += 3;
    while (head + tail < shared && same_triangle(a->elems - tail - 3, b->elems - tail - 3))
      tail += 3;
    out.add(o.bounds(*a, head, a->elems - tail));
    out.add(n.bounds(*b, head, b->elems - tail));
  }
}

bool same_buffers(const Tracker::List& old, const ImDrawList& now) {
  const auto bytes = [](const auto& v) { return v.size() * sizeof(v[0]); };
  if (old.vtx.size() != static_cast<std::size_t>(now.VtxBuffer.Size) ||
      old.idx.size() != static_cast<std::size_t>(now.IdxBuffer.Size) ||
      old.cmds.size() != static_cast<std::size_t>(now.CmdBuffer.Size))
    return false;
  for (std::size_t j = 0; j < old.cmds.size(); ++j) {
    const Tracker::Cmd& a = old.cmds[j];
    const Tracker::Cmd b = cmd_of(now.CmdBuffer[static_cast<int>(j)]);
    if (!same_kind(a, b) || a.vtx_offset != b.vtx_offset || a.idx_offset != b.idx_offset ||
        a.elems != b.elems)
      return false;
  }
  return (old.vtx.empty() ||
          std::memcmp(old.vtx.data(), now.VtxBuffer.Data, bytes(old.vtx)) == 0) &&
         (old.idx.empty() || std::memcmp(old.idx.data(), now.IdxBuffer.Data, bytes(old.idx)) == 0);
}

Tracker::List copy_of(const ImDrawList& l) {
  Tracker::List c;
  c.vtx.assign(l.VtxBuffer.Data, l.VtxBuffer.Data + l.VtxBuffer.Size);
  c.idx.assign(l.IdxBuffer.Data, l.IdxBuffer.Data + l.IdxBuffer.Size);
  c.cmds.reserve(static_cast<std::size_t>(l.CmdBuffer.Size));
  for (const ImDrawCmd& cmd : l.CmdBuffer) c.cmds.push_back(cmd_of(cmd));
  return c;
}

bool same_vec(const ImVec2& a, const ImVec2& b) {
  return a.x == b.x && a.y == b.y;
}

Pixels framebuffer_of(const ImDrawData& d) {
  return {0, 0, static_cast<int>(d.DisplaySize.x * d.FramebufferScale.x),
          static_cast<int>(d.DisplaySize.y * d.FramebufferScale.y)};
}

Pixels intersect(const Pixels& a, const Pixels& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

}  // namespace

Damage Tracker::next(const ImDrawData& now, const Changes& changes) {
  const Pixels fb = framebuffer_of(now);
  const std::size_t count = static_cast<std::size_t>(std::max(now.CmdListsCount, 0));
  bool whole = !known_ || changes.lost || !same_vec(now.DisplayPos, pos_) ||
               !same_vec(now.DisplaySize, size_) || !same_vec(now.FramebufferScale, scale_) ||
               changes.clear != clear_ || count != lists_.size();
  const float scale = now.FramebufferScale.x * now.FramebufferScale.y;
  Gather changed(JOIN_WASTE_PIXELS / (scale > 0.0f ? scale : 1.0f));
  if (!whole)
    for (std::size_t i = 0; i < count; ++i) {
      const ImDrawList& l = *now.CmdLists[i];
      if (!same_buffers(lists_[i], l)) {
        compare_list(lists_[i], l, changes.written, changed);
      } else if (!changes.written.empty()) {
        const View n{std::span(l.VtxBuffer.Data, static_cast<std::size_t>(l.VtxBuffer.Size)),
                     std::span(l.IdxBuffer.Data, static_cast<std::size_t>(l.IdxBuffer.Size))};
        for (const Cmd& c : lists_[i].cmds)
          if (const Written* w = c.callback ? nullptr : written(changes.written, c.texture))
            changed.add(w->part ? n.part_bounds(c, *w->part) : n.bounds(c));
      }
    }

  lists_.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const ImDrawList& l = *now.CmdLists[i];
    if (whole || !same_buffers(lists_[i], l)) lists_[i] = copy_of(l);
  }
  pos_ = now.DisplayPos;
  size_ = now.DisplaySize;
  scale_ = now.FramebufferScale;
  clear_ = changes.clear;
  known_ = true;

  if (whole) return {Kind::Whole, fb, {}};
  // Out to whole pixels and one more each way: antialiased edges and rounding at the
  // rasteriser stay inside.
  const ImVec2 s = now.FramebufferScale, o = now.DisplayPos;
  Damage out{Kind::Part, {}, {}};
  for (const Box& b : changed.boxes()) {
    const Pixels p = intersect(fb, {static_cast<int>(std::floor((b.x0 - o.x) * s.x)) - 1,
                                    static_cast<int>(std::floor((b.y0 - o.y) * s.y)) - 1,
                                    static_cast<int>(std::ceil((b.x1 - o.x) * s.x)) + 1,
                                    static_cast<int>(std::ceil((b.y1 - o.y) * s.y)) + 1});
    if (p.empty()) continue;
    if (p == fb) return {Kind::Whole, fb, {}};
    out.area = out.parts.empty() ? p
                                 : Pixels{std::min(out.area.x0, p.x0), std::min(out.area.y0, p.y0),
                                          std::max(out.area.x1, p.x1), std::max(out.area.y1, p.y1)};
    out.parts.push_back(p);
  }
  if (out.parts.empty()) return {Kind::None, {}, {}};
  return out;
}

Pixels gl_scissor(const ImVec4& clip, const ImDrawData& data) {
  // The renderer's own arithmetic, in floats as it does it.
  const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
  const int fb_width = static_cast<int>(data.DisplaySize.x * scale.x);
  const int fb_height = static_cast<int>(data.DisplaySize.y * scale.y);
  const ImVec2 min((clip.x - off.x) * scale.x, (clip.y - off.y) * scale.y);
  const ImVec2 max((clip.z - off.x) * scale.x, (clip.w - off.y) * scale.y);
  if (max.x <= min.x || max.y <= min.y) return {};
  const int x = static_cast<int>(min.x);
  const int gl_y = static_cast<int>(static_cast<float>(fb_height) - max.y);
  const int w = static_cast<int>(max.x - min.x);
  const int h = static_cast<int>(max.y - min.y);
  // OpenGL counts rows from the bottom.
  const Pixels s =
      intersect({x, fb_height - gl_y - h, x + w, fb_height - gl_y}, {0, 0, fb_width, fb_height});
  return s.empty() ? Pixels{} : s;
}

namespace {

// The clip rectangle the renderer scissors to exactly `p`: edges a quarter pixel inside the
// truncations, so that its corner, size and bottom-up row all land on `p`'s whole pixels.
ImVec4 clip_of(const Pixels& p, ImVec2 off, ImVec2 scale) {
  const float x0 = static_cast<float>(p.x0) + 0.25f, x1 = static_cast<float>(p.x1) + 0.5f;
  const float y0 = static_cast<float>(p.y0) - 0.5f, y1 = static_cast<float>(p.y1) - 0.25f;
  return ImVec4(x0 / scale.x + off.x, y0 / scale.y + off.y, x1 / scale.x + off.x,
                y1 / scale.y + off.y);
}

}  // namespace

void gl_clip_to(ImDrawData& data, const Pixels& area) {
  const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
  for (int n = 0; n < data.CmdListsCount; ++n)
    for (ImDrawCmd& cmd : data.CmdLists[n]->CmdBuffer) {
      if (cmd.UserCallback) continue;
      const Pixels p = intersect(gl_scissor(cmd.ClipRect, data), area);
      if (p.empty()) {
        cmd.ClipRect = ImVec4(0, 0, 0, 0);
        continue;
      }
      cmd.ClipRect = clip_of(p, off, scale);
    }
}

namespace {

// The framebuffer pixels whose centres lie strictly inside a rectangle of points: a rasteriser
// fills them whichever rule it has for a centre on an edge.
Pixels covered_pixels(const ImDrawData& data, float x0, float y0, float x1, float y1) {
  const ImVec2 off = data.DisplayPos, s = data.FramebufferScale;
  return {static_cast<int>(std::floor((x0 - off.x) * s.x - 0.5f)) + 1,
          static_cast<int>(std::floor((y0 - off.y) * s.y - 0.5f)) + 1,
          static_cast<int>(std::ceil((x1 - off.x) * s.x - 0.5f)),
          static_cast<int>(std::ceil((y1 - off.y) * s.y - 0.5f))};
}

// A command that is exactly one opaque rectangle of the white texel: its colour and its box in
// points.
struct Cover {
  ImU32 col = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
std::optional<Cover> opaque_cover(const ImDrawList& list, const ImDrawCmd& cmd, ImTextureID white,
                                  ImVec2 white_uv) {
  if (cmd.ElemCount != 6 || cmd.TextureId != white) return std::nullopt;
  const std::size_t first = cmd.IdxOffset;
  if (first + 6 > static_cast<std::size_t>(list.IdxBuffer.Size)) return std::nullopt;
  const ImDrawVert* v[6];
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t at = std::size_t{cmd.VtxOffset} + list.IdxBuffer[first + i];
    if (at >= static_cast<std::size_t>(list.VtxBuffer.Size)) return std::nullopt;
    v[i] = &list.VtxBuffer[at];
  }
  Cover c{v[0]->col, v[0]->pos.x, v[0]->pos.y, v[0]->pos.x, v[0]->pos.y};
  for (const ImDrawVert* p : v) {
    // Any other texel, colour or a translucent one blends with what lies below.
    if (p->uv.x != white_uv.x || p->uv.y != white_uv.y || p->col != c.col ||
        (p->col & IM_COL32_A_MASK) != IM_COL32_A_MASK)
      return std::nullopt;
    c.x0 = std::min(c.x0, p->pos.x), c.y0 = std::min(c.y0, p->pos.y);
    c.x1 = std::max(c.x1, p->pos.x), c.y1 = std::max(c.y1, p->pos.y);
  }
  // Two triangles of the box's corners, each leaving out one corner, the two left out opposite:
  // they meet along a diagonal and cover the box.
  unsigned missing[2];
  for (int t = 0; t < 2; ++t) {
    unsigned corners = 0;
    for (int i = 0; i < 3; ++i) {
      const ImVec2 p = v[t * 3 + i]->pos;
      if ((p.x != c.x0 && p.x != c.x1) || (p.y != c.y0 && p.y != c.y1)) return std::nullopt;
      corners |= 1u << ((p.x == c.x1 ? 1 : 0) | (p.y == c.y1 ? 2 : 0));
    }
    if (std::popcount(corners) != 3) return std::nullopt;
    missing[t] = static_cast<unsigned>(std::countr_zero(~corners & 15u));
  }
  if ((missing[0] ^ missing[1]) != 3) return std::nullopt;
  return c;
}

// Commands that draw in the area before its backdrop, at most: panels' edges, not their content.
constexpr std::size_t MAX_BEFORE_BACKDROP = 8;

// The pixels of `outer` outside `inner` (which lies within it) when they form one rectangle.
std::optional<Pixels> rest_of(const Pixels& outer, const Pixels& inner) {
  if (inner.empty()) return outer;
  const bool left = inner.x0 > outer.x0, right = inner.x1 < outer.x1;
  const bool top = inner.y0 > outer.y0, bottom = inner.y1 < outer.y1;
  const int sides = left + right + top + bottom;
  if (sides == 0) return Pixels{};
  if (sides > 1) return std::nullopt;
  if (left || right) {
    if (inner.y0 != outer.y0 || inner.y1 != outer.y1) return std::nullopt;
    return left ? Pixels{outer.x0, outer.y0, inner.x0, outer.y1}
                : Pixels{inner.x1, outer.y0, outer.x1, outer.y1};
  }
  if (inner.x0 != outer.x0 || inner.x1 != outer.x1) return std::nullopt;
  return top ? Pixels{outer.x0, outer.y0, outer.x1, inner.y0}
             : Pixels{outer.x0, inner.y1, outer.x1, outer.y1};
}

// Whether a command's triangles may reach `area`: its scissor and its vertices' bounds (a
// rasteriser fills the pixels whose centres they cover, antialiased edges being triangles too).
bool may_touch(const ImDrawData& data, const ImDrawList& list, const ImDrawCmd& cmd,
               const Pixels& area) {
  if (intersect(gl_scissor(cmd.ClipRect, data), area).empty() || cmd.ElemCount == 0) return false;
  const View view{std::span(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size)),
                  std::span(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size))};
  const Box b = view.bounds(cmd_of(cmd));
  if (b.empty()) return false;
  const ImVec2 off = data.DisplayPos, s = data.FramebufferScale;
  const Pixels p{static_cast<int>(std::floor((b.x0 - off.x) * s.x)),
                 static_cast<int>(std::floor((b.y0 - off.y) * s.y)),
                 static_cast<int>(std::ceil((b.x1 - off.x) * s.x)),
                 static_cast<int>(std::ceil((b.y1 - off.y) * s.y))};
  return !intersect(p, area).empty();
}

}  // namespace

std::optional<Backdrop> take_backdrop(ImDrawData& data, const Pixels& area, ImTextureID white,
                                      ImVec2 white_uv) {
  if (area.empty()) return std::nullopt;
  const ImVec2 off = data.DisplayPos, s = data.FramebufferScale;
  // Every command before the backdrop must stay clear of the pixels cleared for it.
  std::vector<std::pair<const ImDrawList*, const ImDrawCmd*>> before;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    ImDrawList& list = *data.CmdLists[n];
    for (ImDrawCmd& cmd : list.CmdBuffer) {
      // A callback may change how everything after it is drawn.
      if (cmd.UserCallback) return std::nullopt;
      if (!may_touch(data, list, cmd, area)) continue;
      const auto cover = opaque_cover(list, cmd, white, white_uv);
      const Pixels scissor = intersect(gl_scissor(cmd.ClipRect, data), area);
      const Pixels inside =
          cover
              ? intersect(covered_pixels(data, cover->x0, cover->y0, cover->x1, cover->y1), scissor)
              : Pixels{};
      // Anything else drawn first (another panel's edge along the area's, a background with
      // less than half the area) is left as it is where the backdrop does not reach; the first
      // to draw under it ends the search.
      const auto pixels = [](const Pixels& p) {
        return static_cast<std::int64_t>(p.x1 - p.x0) * (p.y1 - p.y0);
      };
      const bool clear = !inside.empty() && 2 * pixels(inside) >= pixels(area) &&
                         std::ranges::none_of(before, [&](const auto& b) {
                           return may_touch(data, *b.first, *b.second, inside);
                         });
      if (!clear) {
        if (before.size() >= MAX_BEFORE_BACKDROP) return std::nullopt;
        before.emplace_back(&list, &cmd);
        continue;
      }
      // What it may still reach: the pixels its edges cross, one more each way.
      const Pixels reach = intersect({static_cast<int>(std::floor((cover->x0 - off.x) * s.x)) - 1,
                                      static_cast<int>(std::floor((cover->y0 - off.y) * s.y)) - 1,
                                      static_cast<int>(std::ceil((cover->x1 - off.x) * s.x)) + 1,
                                      static_cast<int>(std::ceil((cover->y1 - off.y) * s.y)) + 1},
                                     scissor);
      const auto rest = rest_of(reach, inside);
      if (!rest) return std::nullopt;
      cmd.ClipRect = rest->empty() ? ImVec4(0, 0, 0, 0) : clip_of(*rest, off, s);
      const auto channel = [&](int shift) {
        return static_cast<float>((cover->col >> shift) & 0xFF) / 255.0f;
      };
      return Backdrop{
          {channel(IM_COL32_R_SHIFT), channel(IM_COL32_G_SHIFT), channel(IM_COL32_B_SHIFT), 1.0f},
          inside};
    }
  }
  return std::nullopt;
}

}  // namespace redraw
