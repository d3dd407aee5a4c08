// The right-hand side panel of the editor: the histogram strip, the scrolling area with the raw
// develop card and the adjustments panel, and the layers block with its tabs, list, rows, row
// menus and button strip. Thin drawing over the decisions of layers.hpp and rawui.hpp.
// UI thread only.
//
// [SECTION] index: frame and histogram, layers block, layers list and strip, rows, menus,
// scroll content and adjustments panel, histogram producer.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "app/state.hpp"
#include "layers.hpp"
#include "rawui.hpp"
#include "widgets.hpp"

namespace panels {

// Computes the active document's histogram on a worker from its reduced copy whenever the
// copy's layers change; at most one computation runs at a time.
class HistogramProducer {
 public:
  // Starts a computation when the document changed since the last one; moves a finished result
  // into `out`. Returns true while one runs (the caller asks for a repaint).
  bool frame(const document::Document* doc, std::optional<Histogram>& out);

 private:
  struct Shared {
    std::mutex m;
    std::optional<Histogram> result;
    std::atomic<bool> running{false};
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::optional<std::uint64_t> requested_;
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

}  // namespace panels
