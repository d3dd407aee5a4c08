/*
 * Each frame, compose_view settles the view settings, plans the full-resolution composite where
 * one applies, and then either runs that plan whole or composites the reduced copy. The state
 * between calls lives in DocumentView: view.full holds the current composite and what later plans
 * reuse, view.plan the tiles still to run, and view.shown the finished image. A plan belongs to
 * the view.full it was made from, so a change of tile size or streaming drops both results before
 * planning again. Colour sampling uses the same state and may advance the plan itself.
 */
#include "gpu/document_view.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "gpu/transfer.hpp"
#include "gpu/view_parts.hpp"
#include "hooks.hpp"
#include "raster/build.hpp"

namespace document {

namespace {

namespace gc = gpu::composite;

std::uint8_t code_of(gpu::GpuError e) {
  return static_cast<std::uint8_t>(e);
}
// Returned in the same byte as the GpuError codes, so no error may ever have the value 255.
constexpr std::uint8_t NO_ERROR = 255;

// The full-resolution composite of the region: its textures, its plan and the shown image.
void drop_parts(DocumentView& view) {
  // The rest of view.full stays, so later plans can still use what it keeps.
  view.full.current.reset();
  view.plan.reset();
  view.shown.reset();
}

void wait_for_gpu() {
  if (auto c = gpu::context()) (*c)->wait_idle();
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

std::uint64_t view_split(const DocumentContent& content, std::uint64_t active) {
  const auto& layers = content.layers;
  if (active >= layers.size()) return layers.size();
  // The walk up the parents is bounded by the layer count, so links that form a loop cannot hang
  // it.
  std::size_t r = active;
  // Up to the top-level layer holding it; a broken parent link ends the walk.
  for (std::size_t steps = 0; layers[r].parent && steps < layers.size(); ++steps) {
    const auto up = content.index_of(*layers[r].parent);
    if (!up) break;
    r = *up;
  }
  // Clipping chains are followed downwards: if layer 2 is active and clipped onto plain layer 1, r
  // moves from 2 to 1 and the split becomes 1, so a clipped layer is never parted from its base.
  std::size_t s = group_start(layers, r);
  while (s > 0 && layers[r].clipped) {
    r = s - 1;
    s = group_start(layers, r);
  }
  return s;
}

std::uint64_t choose_split(const DocumentContent& content, const DocumentView& view, bool large) {
  // The old split is tested by treating the layer at it as the active one: if that gives the same
  // index, no subtree or clipping chain is cut there. Keeping it means that selecting another
  // layer doesn't by itself move the split.
  if (large && view.split_valid) {
    const std::uint64_t again = view_split(content, view.split);
    if (again == view.split || again == content.layers.size()) return view.split;
  }
  return view_split(content, content.active);
}

double parts_margin(std::uint64_t w, std::uint64_t h) {
  // Growing both ends of a side by m multiplies the area by (1 + 2m)², so m is solved for a target
  // of 12 million pixels. A 3000×2000 view has 6 million, the factor is 2 and m is about 0.207;
  // 1920×1080 would give about 0.70 and is cut to 0.35. An empty view counts as one pixel to avoid
  // dividing by zero.
  double a = double(w) * double(h);
  if (a == 0.0) a = 1.0;
  const double m = (std::sqrt(std::max(1.3 * a, 12'000'000.0) / a) - 1.0) * 0.5;
  return std::clamp(m, 0.1, 0.35);
}

bool zoomed_in(const DocumentView& view) {
  // With a reduced_scale of 0.25, full-resolution parts start above a zoom of 0.255.
  return view.zoom > view.reduced_scale * PARTS_ZOOM;
}

bool is_large(std::uint64_t width, std::uint64_t height) {
  return width * height > LARGE_PIXELS;
}

bool stream_from_env(const char* value) {
  return value == nullptr || std::strcmp(value, "0") != 0;
}

bool stream_enabled() {
  static const bool on = stream_from_env(std::getenv("EDITOR_STREAM"));
  return on;
}

bool channel_view_valid(const Document& doc, const DocumentView& view) {
  const auto& c = doc.content;
  switch (view.channel_view) {
    case VIEW_COMPOSITE:
      return true;
    case VIEW_CHANNEL:
      if (c.mode == MODE_GRAY) return false;
      // Grey documents have no separate colour channel to show; CMYK accepts indices 0 to 3, the
      // other modes 0 to 2.
      return view.channel_index < (c.mode == MODE_CMYK ? 4u : 3u);
    case VIEW_MASK: {
      const Layer* a = c.active_layer();
      return a && a->mask.has_value();
    }
    case VIEW_SAVED:
      return view.channel_index < c.channels.size();
    default:
      return false;
  }
}

// Returns true only when the request changed while a full-resolution composite exists.
bool view_parts_region(const Document& doc, DocumentView& view, bool want) {
  const bool cached = view.full.current.has_value();
  if (!want) {
    const bool had = view.parts_request.has_value();
    view.parts_request.reset();
    return had && cached;
  }
  if (!view.parts_view || !zoomed_in(view)) return false;
  const raster::Rect& v = view.visible_rect;
  // While the composited region still covers the visible rectangle the request stays as it is, so
  // small pans don't ask for a new region.
  if (view.parts_request && cached && (v.empty() || gc::rect_inside(v, view.full.current->region)))
    return false;
  const std::uint64_t w = v.x1 > v.x0 ? v.x1 - v.x0 : 0, h = v.y1 > v.y0 ? v.y1 - v.y0 : 0;
  const double m = parts_margin(w, h);
  const auto gx = static_cast<std::uint64_t>(std::floor(double(w) * m));
  const auto gy = static_cast<std::uint64_t>(std::floor(double(h) * m));
  const auto W = doc.content.width, H = doc.content.height;
  // The lower edges stop at 0 before subtracting, as the coordinates are unsigned; the upper ones
  // stop at the document's edge but never fall short of the visible rectangle. A view of x
  // 1000..4000, y 1000..3000 grows by 621 and 414 to x 379..4621, y 586..3414 in a document that
  // large.
  const raster::Rect grown{v.x0 > gx ? v.x0 - gx : 0, v.y0 > gy ? v.y0 - gy : 0,
                           std::max(std::min(v.x1 + gx, W), v.x1),
                           std::max(std::min(v.y1 + gy, H), v.y1)};
  view.parts_request = grown.empty() ? v : grown;
  return cached;
}

std::vector<raster::Rect> visible_cached_parts(const DocumentView& view) {
  std::vector<raster::Rect> out;
  if (!view.plan || !view.parts_view || !zoomed_in(view)) return out;
  for (const auto& p : view.plan->pending_rects()) {
    const raster::Rect r{p.x0, p.y0, p.x1, p.y1};
    if (p.showable == 0 && gc::rects_meet(r, view.visible_rect)) out.push_back(r);
  }
  return out;
}

void take_pending_view(DocumentView& view) {
  if (!view.pending_reduced) return;
  view.current_reduced = std::move(view.pending_reduced);
  // A moved-from optional still counts as holding a value, so it has to be emptied explicitly.
  view.pending_reduced.reset();
}

namespace {

// The rectangle of a texture laid at the origin, as a raster of the rectangle's size.
std::optional<raster::RgbaRaster> read_rect(const std::shared_ptr<gpu::Texture>& t,
                                            std::uint64_t x0, std::uint64_t y0,
                                            const raster::Rect& r) {
  auto c = gpu::context();
  if (!c || !t) return std::nullopt;
  // Rows come first, then columns, both relative to the texture's origin at (x0, y0). The
  // rectangle must lie inside the texture, or the unsigned differences wrap.
  auto px = gpu::transfer::read_back_region(**c, *t, r.y0 - y0, r.y1 - y0, r.x0 - x0, r.x1 - x0);
  if (!px) return std::nullopt;
  const std::uint64_t w = r.x1 - r.x0;
  return raster::build_tiles(w, r.y1 - r.y0, raster::Rgba{},
                             [&](std::uint64_t x, std::uint64_t y) { return (*px)[y * w + x]; });
}

std::optional<CompositeImage> read_view(const gc::ViewImage& v, const raster::Rect& r) {
  auto color = read_rect(v.image, v.x0, v.y0, r);
  if (!color) return std::nullopt;
  CompositeImage out{std::move(*color), {}};
  if (v.k_image) {
    out.k = read_rect(v.k_image, v.x0, v.y0, r);
    // A failed K read fails the whole result, so a CMYK sample never comes back as colour alone.
    if (!out.k) return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<CompositeImage> composite_for_sampling(const Document* doc, DocumentView& view,
                                                     const raster::Rect& rect) {
  if (!doc) return std::nullopt;
  const auto& c = doc->content;
  const raster::Rect r{rect.x0, rect.y0, std::min(rect.x1, c.width), std::min(rect.y1, c.height)};
  if (r.empty()) return std::nullopt;
  auto& cur = view.full.current;
  if (view.plan && cur && gc::rect_inside(r, cur->region)) {
    // Exactly the tiles under the rectangle, lower tiles they read first.
    view.plan->prioritize(r, r);
    // After prioritize, the wanted tiles form the first group of the queue; only those not yet run
    // are composited now. A budget of 0 means they are already done.
    const std::uint64_t budget = view.plan->first_group_end - view.plan->position;
    if (budget > 0) {
      auto done = gc::document_view(view.full, *view.plan, budget);
      if (!done) return std::nullopt;
      // An image comes back only once the plan has finished, and it is then handed over just as
      // compose_view does it.
      if (*done) {
        view.shown = std::move(**done);
        view.plan.reset();
      }
    }
    // Tested again because cur refers to view.full.current, which the call above may have changed.
    if (cur)
      return read_view(
          {cur->image, cur->image, cur->k_image, {}, cur->region.x0, cur->region.y0, 0, 0}, r);
  }
  if (view.shown &&
      gc::rect_inside(r, {view.shown->x0, view.shown->y0, view.shown->x0 + view.shown->image->width,
                          view.shown->y0 + view.shown->image->height}))
    return read_view(*view.shown, r);
  // The composite covers whole 256-pixel parts in document coordinates, so the exact rectangle is
  // cut out of it below and moved to the origin.
  auto whole = composite_gpu(c, 0, c.layers.size(), true, {true, r.x0, r.y0, r.x1, r.y1});
  if (!whole) return std::nullopt;
  const std::uint64_t w = r.x1 - r.x0, h = r.y1 - r.y0;
  const raster::Rect all{0, 0, w, h};
  CompositeImage out{raster::rgba_from_rgba_rows(w, h, {}, all, whole->color, r.x0, r.y0), {}};
  if (whole->k) out.k = raster::rgba_from_rgba_rows(w, h, {}, all, *whole->k, r.x0, r.y0);
  return out;
}

std::uint64_t reset_caches(Document& doc, DocumentView& view) {
  drop_parts(view);
  view.full.tiles_done = 0;
  // Makes the next choose_split follow the active layer even in a large document, since the old
  // index may mean nothing in the new stack.
  view.split_valid = false;
  doc.large = is_large(doc.content.width, doc.content.height);
  return doc.content.width * doc.content.height;
}

std::pair<bool, bool> view_begin(Document& doc, DocumentView& view) {
  view.plan.reset();
  view.shown.reset();
  // Must come before split_valid is set, because choose_split reads the previous split and its
  // validity.
  view.split = choose_split(doc.content, view, doc.large);
  view.split_valid = true;
  view.full.view_region = view.parts_request;
  auto p = gc::plan_view(view.full, doc.content, view.split);
  if (!p) return {true, false};
  // Read before the plan is moved out of p.
  const bool small = p->small_update;
  view.plan = std::move(*p);
  return {false, small};
}

std::uint8_t reduced_view(Document& doc, DocumentView& view, bool log) {
  if (!view.pending_reduced) {
    if (view.current_reduced) {
      // The current view's state is reused for the new composite, which leaves current_reduced
      // empty until take_pending_view puts it back.
      view.pending_reduced = std::move(view.current_reduced);
      view.current_reduced.reset();
    } else {
      view.pending_reduced.emplace();
    }
  }
  auto& r = *view.pending_reduced;
  r.state.half_float = true;  // only looked at: half float is exact enough for the screen
  const DocumentContent& reduced = doc.reduced;
  auto plan = gc::plan_view(r.state, reduced, view_split(reduced, reduced.active));
  std::expected<std::optional<gc::ViewImage>, gpu::GpuError> image =
      plan ? gc::document_view(r.state, *plan, gc::WHOLE_QUEUE) : std::unexpected(plan.error());
  if (!image) {
    hooks::log(fmt::format("GPU: the reduced view couldn't be composited ({})",
                           gpu::error_name(image.error())));
    return code_of(image.error());
  }
  // Without a new image the previous one stays in place.
  if (*image) r.image = std::move(**image);
  if (log) wait_for_gpu();
  return NO_ERROR;
}

std::uint8_t compose_view(Document& doc, DocumentView& view, const ViewFlags& flags) {
  refresh_reduced(doc);
  // Cleared before the channel check, which sets it again when it falls back to the composite, so
  // that another frame follows.
  doc.view_dirty = false;
  const auto start = std::chrono::steady_clock::now();
  if (!channel_view_valid(doc, view)) {
    view.channel_view = VIEW_COMPOSITE;
    doc.view_dirty = true;
  }

  const std::optional<std::uint64_t> setting =
      flags.parts ? std::optional(PARTS_TILE) : std::nullopt;
  if (setting != view.parts_setting) {
    view.parts_setting = setting;
    drop_parts(view);
  }
  const bool stream = is_large(doc.content.width, doc.content.height) && stream_enabled();
  if (stream != view.stream_mode) {
    view.stream_mode = stream;
    view.full = gc::ViewState{};  // the layer textures were made for the other way
    drop_parts(view);
  }
  // Set after the possible reset above, which would otherwise wipe both settings from the fresh
  // state.
  view.full.tile_size_override = view.parts_setting;
  view.full.streaming = view.stream_mode;
  view_parts_region(doc, view, flags.parts);

  std::uint8_t result = NO_ERROR;
  auto note = [&](std::uint8_t r) {
    // The first error of the frame is the one reported; later ones don't replace it.
    if (result == NO_ERROR) result = r;
  };
  bool keep_reduced = false, full_planned = false;
  if (!flags.too_big) {
    view.plan.reset();
    view.shown.reset();
    if (flags.parts) {
      if (view.parts_view && zoomed_in(view)) {
        const auto [failed, small] = view_begin(doc, view);
        if (failed) note(code_of(gpu::GpuError::Failed));
        // During a drag with a small update the reduced view need not be made again, provided one
        // is already pending and nothing has failed.
        keep_reduced = !failed && flags.pointer_down && small && view.parts_view && zoomed_in(view);
      }
    } else {
      view.split = choose_split(doc.content, view, doc.large);
      view.split_valid = true;
      view.full.view_region.reset();
      auto p = gc::plan_view(view.full, doc.content, view.split);
      if (p) {
        view.plan = std::move(*p);
        full_planned = true;
      } else {
        note(code_of(p.error()));
      }
    }
  }
  const double preparing = ms_since(start);

  if (flags.reduced_only || flags.too_big) {
    note(reduced_view(doc, view, flags.log));
  } else if (flags.parts) {
    if (!(keep_reduced && view.pending_reduced && result == NO_ERROR))
      note(reduced_view(doc, view, flags.log));
  } else if (full_planned) {
    // The full-resolution image is made below, so a reduced view left pending by an earlier frame
    // is promoted instead of compositing a new one.
    take_pending_view(view);
  } else {
    // Reached when the full-resolution plan failed, so the canvas still gets the reduced copy.
    note(reduced_view(doc, view, flags.log));
  }
  const double reduced = ms_since(start);

  if (full_planned) {
    auto image = gc::document_view(view.full, *view.plan, gc::WHOLE_QUEUE);
    if (!image) {
      note(code_of(image.error()));
    } else if (*image) {
      view.shown = std::move(**image);
      view.plan.reset();
      if (view.await_readback) view.await_readback(*view.shown);
    }
    if (flags.log) wait_for_gpu();
  }
  if (flags.log)
    hooks::log(fmt::format("view {}×{}: preparing {:.1f} ms, reduced view {:.1f} ms",
                           doc.content.width, doc.content.height, preparing, reduced));
  return result;
}

}  // namespace document
