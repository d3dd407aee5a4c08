// The right-hand side panel of the editor: the histogram strip, the scrolling area with the raw
// develop card and the adjustments panel, and the layers block with its tabs, list, rows, row
// menus and button strip. Thin drawing over the decisions of layers.hpp and rawui.hpp.
// UI thread only.
//
// [SECTION] index: frame and histogram, layers block, layers list and strip, rows, menus,
// scroll content and adjustments panel, histogram producer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include "app/state.hpp"
#include "gpu/histogram.hpp"
#include "panels/layers.hpp"
#include "panels/rawui/mod.hpp"
#include "raster/pack.hpp"
#include "ui/widgets.hpp"

namespace panels {

// The GPU image the view composed for the active document, as the histogram counts it: one
// whole texture of straight RGBA, and a key that is new whenever its pixels are.
struct HistogramSource {
  std::shared_ptr<gpu::Texture> texture;
  std::uint64_t key = 0;
  // The texels drawn again since the image of an earlier key; none when not known.
  std::function<std::optional<std::vector<raster::Rect>>(std::uint64_t)> changed_since;
};

// The develop result a document of one plain raw layer shows over the view (a held slider's
// live picture, or the part on screen when zoomed in), counted in place of the view's composite,
// which is not composed again for it. A live picture is developed into sRGB for the screen; it
// is counted in the document's space, as the composite is, or the histogram would change its
// shape when the slider is let go.
struct LiveHistogramSource {
  raster::Rgba16Raster pixels;                            // tiles shared with the shown part
  std::uint64_t key = 0;                                  // changes with every new picture
  color::WorkingSpace space = color::WorkingSpace::Srgb;  // the pixels'
  color::WorkingSpace document_space = color::WorkingSpace::Srgb;  // the one counted in
};

// Counts the active document's histogram without holding up a frame. On a device the GPU
// "histogram" kernel counts the view's composite and the result is read back by polling: one
// frame starts it, a later one collects it. Without a device, or when the device fails to count,
// a worker counts the CPU composite of the reduced copy the same way and answers by message; it
// counts the document's own composite when the view shows a reduced copy (counts_full_size).
// At most one count is in flight.
// Whether the histogram counts the document's own pixels rather than the view's image of its
// reduced copy: an RGB, Gray or Lab document larger than the copy, with nothing the CPU
// composite leaves out and no raw layer waiting for its full-size development.
bool counts_full_size(const document::Document& doc);

class HistogramProducer {
 public:
  // Moves a finished result into `out`; starts a count when the image changed since the last
  // one, coarser while `pressed`, with a full one after the release. `gpu` is the view's image
  // on a device (none without one); `live`, when present, is what the screen shows instead.
  // Returns the repaint delay in milliseconds while a count runs.
  std::optional<int> frame(const document::Document* doc, const std::optional<HistogramSource>& gpu,
                           const std::optional<LiveHistogramSource>& live, bool pressed,
                           std::optional<Histogram>& out);

 private:
  // Starts `count` on a worker, whose answer the next frames collect; the repaint delay while it
  // runs, none when no worker could start.
  std::optional<int> start_worker(std::function<Histogram()> count);

  struct Shared {
    std::mutex m;
    std::optional<Histogram> result;
    std::atomic<bool> running{false};
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::optional<std::uint64_t> requested_;  // of the last CPU count
  // The live picture last counted: its document and key.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> live_key_;
  // The GPU count in flight, with the texture it reads kept alive until it is collected.
  std::optional<gpu::histogram::Readback> readback_;
  std::shared_ptr<gpu::Texture> counted_;
  // The last image counted on the device: its document, key and texture.
  std::optional<std::tuple<std::uint64_t, std::uint64_t, const gpu::Texture*>> gpu_key_;
  // The count kept sample by sample of the last image the native engine counted (its document
  // and key), for the next count to start from; and the key of the one in flight.
  std::shared_ptr<gpu::histogram::Tally> tally_;
  std::pair<std::uint64_t, std::uint64_t> tally_key_{}, counting_key_{};
  bool deferred_ = false;         // counted while pressed: one more is due after the release
  bool cpu_due_ = false;          // the device failed: the next count runs on the CPU
  bool drop_cpu_result_ = false;  // the device answered after a CPU count was started
};

// Everything the side panel draws with, beside the App.
struct SideContext {
  app::App& app;
  SideState& st;
  app::Ui& ui;
  ui::TextureStore& textures;
  const rawui::Sources& raw;
};

// The whole side panel in editor mode, filling the current area.
void side_panel(SideContext& c);

// The blocks, each filling the current area.
void empty_side(SideContext& c);
void layers_block(SideContext& c, float max_h);
void histogram_and_scroll(SideContext& c);
void layers_list(SideContext& c);
void side_scroll_content(SideContext& c);

// A key of the reduced copy's layers: changes whenever what the composite shows may change.
std::uint64_t composite_key(const document::DocumentContent& reduced, std::uint64_t doc_id);

// The side panel's histogram of the device's four runs of 256 bins.
Histogram histogram_from_bins(const gpu::histogram::Bins& bins);
// The same counts as the GPU kernel's, on the CPU composite of `content`, at the kernel's step.
Histogram count_composite(const document::DocumentContent& content, bool pressed);

}  // namespace panels
