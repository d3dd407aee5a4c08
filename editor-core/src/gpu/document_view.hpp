// The per-frame view composition of a document: what the canvas shows is decided here. The
// reduced working copy is composited whole; a document that fits one texture is composited at
// full resolution over a kept base of the layers below the active layer's subtree; a large one,
// zoomed in beyond what the reduced copy shows, gets full-resolution tiles around the visible
// area, which the frame pass runs a budget at a time.
//
// UI thread only; a DocumentView belongs to one open document.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "document/mod.hpp"
#include "gpu/document_composite.hpp"
#include "gpu/view.hpp"
#include "raster/mod.hpp"

namespace document {

inline constexpr float PARTS_ZOOM = 1.02f;        // zoomed in beyond the reduced copy by this much
inline constexpr std::uint64_t PARTS_TILE = 512;  // tile side of the full-resolution parts

// What the canvas shows: 0 the composite, 1 a colour channel, 2 the active layer's mask, 3 a
// saved channel.
inline constexpr std::uint8_t VIEW_COMPOSITE = 0, VIEW_CHANNEL = 1, VIEW_MASK = 2, VIEW_SAVED = 3;

struct ViewFlags {
  bool pointer_down = false;
  bool reduced_only = false;  // a live preview is pending on the canvas
  bool too_big = false;       // no GPU, an empty document, or a side beyond the texture limit
  bool parts = false;         // the document fits one texture and is large
  bool log = false;           // profiling: timings in the log and a full GPU wait
};

// A composite of the reduced copy with the state it is kept in.
struct ReducedView {
  gpu::composite::ViewState state;
  std::optional<gpu::composite::ViewImage> image;
};

struct DocumentView {
  // Set by the canvas.
  float reduced_scale = 1.0f;
  float zoom = 1.0f;
  raster::Rect visible_rect;
  bool parts_view = false;
  std::uint8_t channel_view = VIEW_COMPOSITE;
  std::uint64_t channel_index = 0;

  // Kept by the composition.
  std::optional<std::uint64_t> parts_setting;  // PARTS_TILE while parts mode is on
  std::optional<raster::Rect> parts_request;   // the region wanted next at full resolution
  std::uint64_t split = 0;
  bool split_valid = false;
  bool stream_mode = false;
  gpu::composite::ViewState full;                  // the full-resolution composite and its caches
  std::optional<gpu::composite::ViewPlan> plan;    // the full-resolution tiles still to run
  std::optional<gpu::composite::ViewImage> shown;  // the last finished full-resolution image
  std::optional<ReducedView> current_reduced, pending_reduced;

  // Takes a finished full-resolution image to wait for its GPU work without blocking the frame
  // (the completion watch); none until one is joined.
  std::function<void(const gpu::composite::ViewImage&)> await_readback;
};

// The split of a stack for the layer at `active`: the start of its top-level subtree, moved down
// past every layer that subtree clips onto; the layer count when `active` is past the end.
std::uint64_t view_split(const DocumentContent& content, std::uint64_t active);
// The split a document's view uses: a large document keeps its previous split while that
// still stands as a split of its own.
std::uint64_t choose_split(const DocumentContent& content, const DocumentView& view, bool large);

// The margin around the visible rectangle, as a fraction of its sides (0.1 .. 0.35).
double parts_margin(std::uint64_t w, std::uint64_t h);
// Whether the view is zoomed in beyond what the reduced copy shows.
bool zoomed_in(const DocumentView& view);
// Whether a document of this many pixels is large.
bool is_large(std::uint64_t width, std::uint64_t height);
// Streaming for a value of EDITOR_STREAM: on unless it is exactly "0".
bool stream_from_env(const char* value);
// EDITOR_STREAM, read once.
bool stream_enabled();
// Whether the channel view names something the document has.
bool channel_view_valid(const Document& doc, const DocumentView& view);

// The per-frame driver: 255 when no GPU error occurred, else the error's code.
std::uint8_t compose_view(Document& doc, DocumentView& view, const ViewFlags& flags);
// The full-resolution plan of parts mode; the failure flag and whether the plan's old pixels may
// stay on screen (a small update).
std::pair<bool, bool> view_begin(Document& doc, DocumentView& view);
// Composites the reduced copy into the pending reduced view.
std::uint8_t reduced_view(Document& doc, DocumentView& view, bool log);
// Grows the visible rectangle into the next region request (want), or takes the request away.
bool view_parts_region(const Document& doc, DocumentView& view, bool want);
// Pending full-resolution tiles on screen whose old pixels may not be shown.
std::vector<raster::Rect> visible_cached_parts(const DocumentView& view);
void take_pending_view(DocumentView& view);
// The composite of a rectangle for colour pickers, of the rectangle's size: read from the
// full-resolution view when it covers the rectangle (its pending tiles there composited first),
// else the document's layers composited for it. None without a document or on a failure.
std::optional<CompositeImage> composite_for_sampling(const Document* doc, DocumentView& view,
                                                     const raster::Rect& rect);
// After a job replaced the layers or the size: the full-resolution composite is dropped.
std::uint64_t reset_caches(Document& doc, DocumentView& view);

}  // namespace document
