#include "app/state.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <utility>

#include "app/bgop.hpp"
#include "app/state_helpers.hpp"
#include "document/convert.hpp"
#include "document/invert.hpp"
#include "gpu/develop/full.hpp"
#include "hooks.hpp"
#include "reduced.hpp"

namespace app {

namespace {

// The mask-edit flag after a whole-image change: on for a layer that has no pixels, off for a
// pixel layer without a mask, kept for a pixel layer with one.
void settle_mask_edit(document::Document& d) {
  const auto* l = d.content.active_layer();
  if (!l) return;
  if (!l->is_pixels())
    d.editing_mask = true;
  else if (!l->mask)
    d.editing_mask = false;
}

void remember_reduced(const document::DocumentContent& full,
                      const document::DocumentContent& reduced) {
  for (const document::Layer& r : reduced.layers) {
    const auto at = full.index_of(r.id);
    if (!at || !r.pixels() || !full.layers[*at].pixels()) continue;
    const raster::Rgba16Raster& px = *full.layers[*at].pixels();
    const raster::Rgba16Raster& small = *r.pixels();
    if (small.width() == px.width() && small.height() == px.height()) continue;
    reduced_cache::insert(reduced_cache::tiles_of(px), small.width(), small.height(), small);
  }
}

template <class F>
void map_paths(std::vector<document::PenPath>& paths, F f) {
  for (auto& path : paths)
    for (auto& p : path.points) {
      p.anchor = f(p.anchor);
      p.in = f(p.in);
      p.out = f(p.out);
    }
}
using Point = std::array<float, 2>;

}  // namespace

void mark_views(document::Document& d) {
  d.view_dirty = true;
  d.thumbnails_dirty = true;
}

// ---- whole-image operations ----

void App::image_operation(Ui& ui, std::string_view busy_key, bool geometric, const ImageWork& work,
                          const ImageFinish& finish) {
  if (!active) {
    if (geometric) fit_requested = true;
    return;
  }
  document::Document& d = active->doc;
  const std::uint64_t id = d.id;
  // What the document gets once the work is done, here or on the operation thread.
  auto install =
      [geometric, finish](
          App& app, std::uint64_t doc_id, bool ok,
          std::optional<std::pair<document::DocumentContent, document::DocumentContent>> result) {
        const auto [found, index] = app.find_tab_by_document_id(doc_id);
        OpenDocument* od = found ? app.document_at(index) : nullptr;
        if (od) {
          document::Document& doc = od->doc;
          if (result) {
            // Undo and redo put these layers back; with their reduced rasters remembered, the
            // reduced copy follows without scaling a whole layer on this thread.
            remember_reduced(doc.content, doc.reduced);
            remember_reduced(result->first, result->second);
            doc.content = std::move(result->first);
            doc.reduced = std::move(result->second);
            doc.reduced.active = doc.content.active;
            document::layer_tile_changes(doc);
          } else if (geometric) {
            document::rescale_reduced(doc);
          } else {
            document::refresh_reduced(doc);
          }
          settle_mask_edit(doc);
          mark_views(doc);
          if (geometric && ok) document::set_selection(doc, std::nullopt);
        }
        if (geometric) app.fit_requested = true;
        if (finish) finish(app, od, ok);
      };

  if (d.content.width * d.content.height <= INLINE_PIXELS) {
    const bool ok = work(d.content);
    install(*this, id, ok, std::nullopt);
    for (auto& [text, long_] : std::exchange(result_toasts, {})) toast(ui, std::move(text), long_);
    return;
  }

  auto [tx, rx] = chan::make<Applier>();
  const job::JobPtr job = job::make_job();
  auto sender = std::make_shared<chan::Sender<Applier>>(std::move(tx));
  std::function<void()> body = [copy = d.content, limit = d.reduced_limit, id, work, install, job,
                                sender, timing = bgop::timing_label(tr(busy_key))]() mutable {
    // Timed as every operation is, cancelled runs included.
    auto done = prof::step(timing, [&] {
      return job::run(job, false, [&] {
        const bool ok = work(copy);
        return std::pair{ok, document::scaled_to_fit(copy, limit)};
      });
    });
    if (!done.cancelled) {
      auto [ok, reduced] = std::move(done.value);
      auto result = std::pair{std::move(copy), std::move(reduced)};
      sender->send(Applier([install, id, ok, result = std::move(result)](App& app) mutable {
        install(app, id, ok, std::move(result));
      }));
    }
    sender.reset();  // a job that ends without sending reads as gone
  };
  std::optional<std::uint64_t> serial;
  if (!d.history.entries.empty()) serial = d.history.entries.back().serial;
  BackgroundOp op;
  op.label = tr(busy_key);
  op.job = job;
  auto receiver = std::make_shared<chan::Receiver<Applier>>(std::move(rx));
  op.try_receive = [receiver] {
    auto got = receiver->try_recv();
    switch (got.status) {
      case chan::Status::Message:
        return BackgroundOp::Reply{BackgroundOp::Reply::Done, std::move(*got.value)};
      case chan::Status::Empty:
        return BackgroundOp::Reply{};
      case chan::Status::Disconnected:
        break;
    }
    return BackgroundOp::Reply{BackgroundOp::Reply::Gone, {}};
  };
  op.restore = [id, serial](App& app) {
    const auto [found, index] = app.find_tab_by_document_id(id);
    if (OpenDocument* od = found ? app.document_at(index) : nullptr)
      od->doc.history.drop_last(serial);
  };
  operation = std::move(op);
  hooks.spawn("operation", std::move(body));
}

void App::invert(Ui& ui) {
  if (!active) return;
  document::Document& d = active->doc;
  // An alpha channel viewed in the channels panel is what Invert acts on.
  const bool to_channel = active->alpha_channel_viewed;
  const std::uint64_t channel = active->viewed_alpha;
  const auto plan = document::invert_plan(d, to_channel, channel);
  if (!plan.toast.empty()) {
    toast(ui, tr(plan.toast), true);
    return;
  }
  if (plan.label.empty()) return;
  std::uint32_t flags = 0x01010101;
  if (active->viewed_channel) flags = 1u << (8 * *active->viewed_channel);
  push_history(plan.label);
  // A large document is inverted on the operation thread, its reduced copy made there too, so
  // that the frames go on showing the image as it was until the result is installed.
  image_operation(ui, "op.working", false,
                  [selection = d.selection_mask, editing = d.editing_mask, flags, to_channel,
                   channel](document::DocumentContent& cn) {
                    document::Document target;
                    target.content = std::move(cn);
                    target.selection_mask = selection;
                    target.editing_mask = editing;
                    const bool ok = document::invert(target, to_channel, channel, flags,
                                                     document::render_windows)
                                        .has_value();
                    cn = std::move(target.content);
                    return ok;
                  },
                  {});
}

bool App::apply_crop(Ui& ui) {
  if (!active || !crop_frame) return true;
  const document::Document& doc = active->doc;
  const document::CropFrame fr = crop_geometry.value_or(document::CropFrame{
      static_cast<float>(doc.content.width) / 2.0f, static_cast<float>(doc.content.height) / 2.0f,
      static_cast<float>(doc.content.width), static_cast<float>(doc.content.height), 0.0f});
  // A frame that keeps the whole image only closes: no history step, no crop.
  if (!fr.covers_image(doc.content.width, doc.content.height)) {
    const document::CropTarget target = document::crop_target(fr);
    // No document side may pass the limit: a frame stretched beyond it stays to be mended.
    if (target.width > document::MAX_SIDE || target.height > document::MAX_SIDE) return false;
    geometric_step(
        ui, "h.crop", [fr](document::DocumentContent& cn) { return document::crop(cn, fr), true; },
        [target](Point p) { return target.map(p); });
  }
  if (active) {
    crop_frame = false;
    crop_geometry.reset();
  }
  return true;
}

void App::geometric_step(Ui& ui, std::string_view label, const ImageWork& work, PointMap map) {
  push_history(label);
  image_operation(ui, "op.image", true, work, [map](App&, OpenDocument* od, bool) {
    if (od) map_paths(od->doc.pen_paths, map);
  });
}

void App::flatten(Ui& ui) {
  push_history("cmd.flatten");
  document::Compositor compositor = [compose = hooks.composite](const document::DocumentContent& cn)
      -> std::expected<document::Composite, document::CompositeError> {
    auto r = compose(cn, cn.layers.size());
    if (!r) return std::unexpected(document::CompositeError::Failed);
    return std::move(*r);
  };
  image_operation(
      ui, "op.flatten", false,
      [name = tr("layer.background"), compositor](document::DocumentContent& cn) {
        // Raw layers are merged with their full-size develop, not the screen's preview of it.
        if (auto developed = gpu::develop::render_full(cn); !developed) {
          hooks::log(fmt::format("flatten: {}", developed.error().message));
          return false;
        }
        return document::flatten(cn, name, compositor).has_value();
      },
      [](App& app, OpenDocument* od, bool ok) {
        if (ok) return;
        // The composite failed: the step taken before goes back into the document.
        if (od && !od->doc.history.entries.empty()) {
          auto snap = od->doc.history.entries.back().snapshot;
          od->doc.history.drop_last();
          document::restore(od->doc, std::move(snap));
        }
        app.result_toasts.emplace_back(app.tr("op.gpu.failed"), true);
      });
}

void App::change_mode(Ui& ui, Command c, color::ColorMode to) {
  document::Document& doc = active->doc;
  // A negative still developing for the old mode would be converted from stale pixels; the user
  // is told to wait and can choose the command again once the develop is current.
  if (raw_layers_pending(ui)) return;
  push_history(command::label_key(c));
  const std::uint8_t target = static_cast<std::uint8_t>(to);
  const color::ColorMode from = color::mode_or_rgb(doc.content.mode);
  const bool adjustments_change =
      std::ranges::any_of(doc.content.layers, [&](const document::Layer& l) {
        const auto* a = std::get_if<adjust::Adjustments>(&l.content);
        return a && !(document::convert_adjustments(*a, from, to) == *a);
      });
  image_operation(
      ui, "op.mode", false,
      [target](document::DocumentContent& cn) {
        document::change_mode(cn, target);
        return true;
      },
      [adjustments_change](App& app, OpenDocument* od, bool) {
        if (od && od->viewed_channel &&
            *od->viewed_channel >= channel_count(od->doc.content.mode)) {
          od->viewed_channel.reset();
          od->doc.view_dirty = true;
        }
        if (adjustments_change)
          app.result_toasts.emplace_back(app.tr("mode.adjust.changed"), false);
      });
}

}  // namespace app
