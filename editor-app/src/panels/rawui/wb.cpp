// White balance measured on a raw layer: the automatic request and the eyedropper's click start
// a measurement on the "white balance" thread; the logic pass takes its answer and stores it as
// one history step. Everything here runs on the UI thread; the thread gets copies and the shared
// decode.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/mod.hpp"
#include "app/rawedit.hpp"
#include "panels/rawui/mod.hpp"
#include "panels/scanui.hpp"
#include "shell/logfile.hpp"
#include "shell/shell.hpp"

namespace rawui {

namespace {

constexpr const char* THREAD = "white balance";

// The active document's active raw layer, unless its mask is being edited.
document::Layer* active_raw_layer(app::App& app) {
  if (!app.active || app.active->doc.editing_mask) return nullptr;
  document::Layer* l = app.active->doc.content.active_layer();
  return l && l->raw ? l : nullptr;
}

bool spawn(app::App& app, std::function<void()> body) {
  // A thread that did not start was logged by the spawner, with the system's reason.
  return app.hooks.spawn(THREAD, std::move(body));
}

}  // namespace

std::optional<std::pair<document::RawSource, std::shared_ptr<const raw::Decoded>>>
decoded_raw_or_wait(app::App& app, const app::Ui& ui) {
  const document::Layer* l = active_raw_layer(app);
  if (!l) return std::nullopt;
  document::RawSource source = *l->raw;
  if (auto decoded = app.hooks.raw_full_decoded ? app.hooks.raw_full_decoded(source) : nullptr)
    return std::pair{std::move(source), std::move(decoded)};
  // The user repeats the action once the photo is read; nothing waits for it here.
  if (app.hooks.request_raw_decode) app.hooks.request_raw_decode(source);
  app.toast(ui, app.tr("raw.wb.wait"), false);
  return std::nullopt;
}

void auto_white_balance(app::App& app, const app::Ui& ui) {
  const document::Layer* l = active_raw_layer(app);
  if (!l) return;
  const std::uint64_t layer = l->id;
  auto got = decoded_raw_or_wait(app, ui);
  if (!got) return;
  WbRequest request;
  request.kind = WB_AUTO;
  start_white_balance(app, ui, app.active->doc.id, layer, got->first, std::move(got->second),
                      request);
}

void start_white_balance(app::App& app, const app::Ui& ui, std::uint64_t document,
                         std::uint64_t layer, const document::RawSource& source,
                         std::shared_ptr<const raw::Decoded> decoded, WbRequest request) {
  request.document = document;
  request.layer = layer;
  request.temperature = source.develop.temperature;
  request.tint = source.develop.tint;
  const session::DecodeKey key = session::decode_key(source);
  State& st = state(app);
  if (request.kind != WB_POINT) {
    const auto known = std::find_if(st.wb_auto.begin(), st.wb_auto.end(),
                                    [&](const WbAuto& e) { return e.source.matches(key); });
    if (known != st.wb_auto.end()) {
      apply_white_balance(app, ui, request, WbResult::found({known->x, known->y}));
      return;
    }
  }
  if (st.wb_job) {
    const WbRequest& r = st.wb_job->request;
    const bool same_point = request.kind != WB_POINT || (r.x == request.x && r.y == request.y &&
                                                         r.layer_width == request.layer_width &&
                                                         r.layer_height == request.layer_height);
    // The running measurement answers this very request.
    if (r.document == request.document && r.layer == request.layer && r.kind == request.kind &&
        same_point && st.wb_job->source.matches(key))
      return;
  }
  auto [tx, rx] = chan::make<WbResult>();
  whitebalance::MeasureJob job{std::move(tx), source, request, std::move(decoded),
                               [] { shell::request_repaint(); }};
  // A replaced measurement's answer goes to a receiver that is gone.
  st.wb_job.reset();
  if (!spawn(app,
             [job = std::move(job)]() mutable { whitebalance::measure_worker(std::move(job)); }))
    return;
  st.wb_job = WbJob{request, key, std::move(rx)};
}

bool wb_is_auto(const app::App& app, const document::RawSource& source, const develop::Develop& d) {
  // A balance developed as shot never reads as automatic.
  if (!(d.temperature > 0.0f)) return false;
  const session::DecodeKey key = session::decode_key(source);
  const std::vector<WbAuto>& remembered = state(app).wb_auto;
  const auto known = std::find_if(remembered.begin(), remembered.end(),
                                  [&](const WbAuto& e) { return e.source.matches(key); });
  if (known == remembered.end()) return false;
  // The values an automatic balance writes, compared with the stored ones.
  const auto decoded = app.hooks.raw_decoded ? app.hooks.raw_decoded(source) : nullptr;
  const float shot_tint = decoded ? decoded->shot.tint : 0.0f;
  const develop::Develop a = develop::with_white_balance(d, shot_tint, known->x, known->y);
  return std::abs(a.temperature - d.temperature) < 0.5f && std::abs(a.tint - d.tint) < 0.05f;
}

void apply_white_balance(app::App& app, const app::Ui& ui, const WbRequest& request,
                         const WbResult& result) {
  document::Layer* l = active_raw_layer(app);
  if (!l) return;
  const develop::Develop& now = l->raw->develop;
  // The user moved on (another photo or layer, or changed the balance by hand): the answer is
  // for a question nobody asks any more.
  if (app.active->doc.id != request.document || l->id != request.layer ||
      now.temperature != request.temperature || now.tint != request.tint)
    return;
  if (result.failed) {
    const char* key = result.reason == WB_OUTSIDE   ? "raw.wb.pick.outside"
                      : result.reason == WB_CLIPPED ? "raw.wb.pick.clipped"
                      : result.reason == WB_DARK    ? "raw.wb.pick.dark"
                                                    : nullptr;
    if (!key) return;
    app.toast(ui, app.tr(key), true);
    // The next click picks again.
    state(app).wb_pick = std::pair{request.document, request.layer};
    return;
  }
  const auto decoded = app.hooks.raw_decoded ? app.hooks.raw_decoded(*l->raw) : nullptr;
  const float shot_tint = decoded ? decoded->shot.tint : 0.0f;
  develop::Develop d = develop::with_white_balance(now, shot_tint, result.x, result.y);
  const char* label = request.kind == WB_AUTO ? "raw.h.wb.auto" : "raw.h.wb.pick";
  app.push_history(label);
  app.gesture_step_taken = true;
  app::set_develop(app, std::move(d), label);
}

void poll_white_balance(app::App& app, const app::Ui& ui) {
  State& st = state(app);
  if (!st.wb_job) return;
  auto got = st.wb_job->rx.try_recv();
  if (got.status == chan::Status::Empty) return;
  const WbJob job = [&] {
    WbJob j{st.wb_job->request, st.wb_job->source, {}};
    st.wb_job.reset();
    return j;
  }();
  const WbResult result = got.value.value_or(WbResult::fail(WB_NO_ANSWER));
  if (job.request.kind == WB_AUTO && !result.failed) {
    const bool known = std::any_of(st.wb_auto.begin(), st.wb_auto.end(),
                                   [&](const WbAuto& e) { return e.source.matches(job.source); });
    if (!known) st.wb_auto.push_back({job.source, result.x, result.y});
  }
  apply_white_balance(app, ui, job.request, result);
}

void pick_white_balance(app::App& app, const app::Ui& ui, double x, double y) {
  const auto armed = std::exchange(state(app).wb_pick, std::nullopt);
  if (!armed || pick_target(app) != armed) return;
  const document::Layer* l = active_raw_layer(app);
  const raster::Rgba16Raster* px = l ? l->pixels() : nullptr;
  if (!px) return;
  const std::uint64_t layer = l->id, width = px->width(), height = px->height();
  auto got = decoded_raw_or_wait(app, ui);
  if (!got) return;
  WbRequest request;
  request.kind = WB_POINT;
  request.x = static_cast<float>(x);
  request.y = static_cast<float>(y);
  request.layer_width = width;
  request.layer_height = height;
  start_white_balance(app, ui, app.active->doc.id, layer, got->first, std::move(got->second),
                      request);
}

State& state(app::App& app) {
  return app.parts.get<State>();
}

const State& state(const app::App& app) {
  return app.parts.get<State>();
}

void start_wb_pick(app::App& app) {
  State& st = state(app);
  if (st.wb_pick) {
    st.wb_pick.reset();
    return;
  }
  st.wb_pick = pick_target(app);
  // One canvas pick at a time: an armed film picker gives way.
  if (st.wb_pick) scanui::end_pick(app);
}

bool end_picks(app::App& app) {
  State& st = state(app);
  const bool armed = st.wb_pick || st.fringe_pick;
  st.wb_pick.reset();
  st.fringe_pick.reset();
  return armed;
}

}  // namespace rawui
