#include "app/compare.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "adjust/prepared.hpp"
#include "app/state.hpp"
#include "develop/fields.hpp"
#include "hash.hpp"
#include "hooks.hpp"

namespace app::compare {

namespace {

// Text fields end with a byte no text holds, so that two fields never run into each other.
void text(hash::SipHasher13& h, std::string_view s) {
  h.write(s);
  h.write_u8(0xFF);
}

// The text of an adjustment layer's settings, made again only when they change: formatting it
// costs far more than the whole key otherwise, and the key is computed every frame.
const std::string& adjustment_text(std::uint64_t layer_id, const adjust::Adjustments& a) {
  struct Kept {
    adjust::Adjustments settings;
    std::string text;
  };
  // The UI thread's own; bounded, since ids of closed documents never come back.
  static std::unordered_map<std::uint64_t, Kept> kept;
  auto it = kept.find(layer_id);
  if (it != kept.end() && it->second.settings == a) return it->second.text;
  if (kept.size() > 1024) kept.clear();
  Kept& k = kept[layer_id];
  k.settings = a;
  k.text = adjust::key_text(a);
  return k.text;
}

void layer_into(hash::SipHasher13& h, const document::Layer& l) {
  h.write_u64(l.id);
  h.write_u8(l.visible ? 1 : 0);
  h.write_f32(l.opacity);
  text(h, document::blend_key(l.blend));
  h.write_u8(l.mask_enabled ? 1 : 0);
  h.write_u8(l.clipped ? 1 : 0);
  h.write_u8(l.scan_shown ? 1 : 0);
  h.write_u8(l.parent ? 1 : 0);
  if (l.parent) h.write_u64(*l.parent);
  h.write_u8(l.mask ? 1 : 0);
  if (l.mask) h.write_u64(l.mask->content_key());
  text(h, l.scan ? adjust::key_text(*l.scan) : std::string());
  if (l.raw) {
    // The "before" develops the photo with neutral settings: of the record only what it keeps
    // counts (the local masks, the film-scan switch, the dust removal, the process).
    const develop::Develop& d = l.raw->develop;
    for (const rawmask::Mask& m : d.masks.list()) {
      develop::Masks one;
      one.edit().push_back(m);
      text(h, develop::debug_value(one));
    }
    h.write_u8(d.scan ? 1 : 0);
    h.write_u8(d.dust ? 1 : 0);
    h.write_u8(d.process);
    // The before shows the photo turned and cropped as the layer is; a flip or a half turn
    // leaves the size as it was, so the steps count, not only the size.
    h.write_u64(l.raw->geometry.size());
    for (const develop::GeomOp& g : l.raw->geometry) text(h, g.to_text());
    if (const raster::Rgba16Raster* px = l.pixels()) {
      h.write_u64(px->width());
      h.write_u64(px->height());
    }
    return;
  }
  if (const raster::Rgba16Raster* px = l.pixels()) {
    h.write_u64(px->content_key());
    h.write_u8(l.k_plane ? 1 : 0);
    if (l.k_plane) h.write_u64(l.k_plane->content_key());
  } else if (const auto* a = std::get_if<adjust::Adjustments>(&l.content)) {
    text(h, adjustment_text(l.id, *a));
  } else {
    h.write_u8(0x47);  // a group: its layers carry its content
  }
}

void reset_slot(State& s) {
  if (s.running && s.running->job) s.running->job->request_cancel();
  s.running.reset();
  s.image.reset();
  s.installed = NOTHING;
}

}  // namespace

void reset_view(State& s) {
  reset_slot(s);
  s.mode = OFF;
  s.split = 0.5f;
  s.bar_dragged = false;
}

std::uint8_t next_mode(std::uint8_t mode, bool split_command) {
  const std::uint8_t own = split_command ? SPLIT : BEFORE;
  return mode == own ? OFF : own;
}

const document::DocumentContent& layer_source(const app::OpenDocument& od) {
  if (od.filter) return od.filter->snapshot.image;
  if (od.transform) return od.transform->snapshot.image;
  if (od.liquify) return od.liquify->snapshot.image;
  return od.doc.content;
}

std::uint64_t compare_key(std::uint64_t document_id, const document::DocumentContent& source) {
  hash::SipHasher13 h;
  h.write_u64(document_id);
  h.write_u64(source.width);
  h.write_u64(source.height);
  h.write_u8(source.mode);
  h.write_u8(source.space);
  for (const document::Layer& l : source.layers) layer_into(h, l);
  return h.finish();
}

bool reduced_enough(float scale, float zoom, float pixels_per_point) {
  return scale >= 1.0f || FULL_SLACK * scale >= zoom * pixels_per_point;
}

bool spawn_worker(const Spawn& spawn, Request request, chan::Sender<Message> reply,
                  job::JobPtr work, const job::BeforeAfterSteps& steps) {
  auto req = std::make_shared<Request>(std::move(request));
  auto sender = std::make_shared<chan::Sender<Message>>(std::move(reply));
  return spawn(THREAD, [req, sender, work, steps]() mutable {
    const unsigned threads = job::pool_threads(job::available_processors(), false);
    auto done = job::run_on(work, threads, [&]() -> Message {
      return job::before_after(std::move(req->document), req->raws, req->full ? 1 : 0, steps);
    });
    req.reset();
    sender->send(std::move(done.value));  // a receiver that is gone drops it
    sender.reset();
    hooks::request_repaint();
  });
}

void step(app::App& app, app::Ui& ui) {
  State& s = app.compare;
  if (ui.pointer_held || !ui.keys.empty() || app.zoom != s.last_zoom) s.last_interaction = ui.time;
  s.last_zoom = app.zoom;
  if (!app.active) return;
  // 1. Off: nothing is kept.
  if (s.mode == OFF) {
    reset_slot(s);
    return;
  }
  app::OpenDocument& od = *app.active;
  // 2. A session that owns the canvas: nothing this frame.
  if (od.perspective || od.refine || od.fill || od.liquify) return;
  // 3. Compare works on a raw layer only.
  const document::DocumentContent& c = od.doc.content;
  const document::Layer* active = c.active_layer();
  if (od.doc.editing_mask || !active || !active->raw) {
    s.mode = OFF;
    s.bar_dragged = false;
    return;
  }
  // 4.
  const document::DocumentContent& source = layer_source(od);
  const std::uint64_t k = compare_key(od.doc.id, source);
  const bool idle = ui.time - s.last_interaction >= IDLE_SECONDS;
  // 5. The running job.
  if (s.running) {
    chan::Received<Message> got = s.running->rx->try_recv();
    if (got.status == chan::Status::Empty) {
      if (!s.running->full || (s.running->key == k && idle)) {
        ui.repaint_after(WAIT_MS);
        return;
      }
      s.running->job->request_cancel();
      s.running.reset();
    } else if (got.status == chan::Status::Disconnected) {
      s.running.reset();
    } else {
      Running r = std::move(*s.running);
      s.running.reset();
      Message& m = *got.value;
      // A failed picture (an empty answer) leaves what the view showed in place; dropping it
      // would leave the "Before" label over the edited image.
      if (m) {
        s.image = std::make_shared<const raster::RgbaRaster>(std::move(m->image));
        s.scale = m->scale;
      }
      s.key = r.key;
      s.installed = r.full ? FULL : REDUCED;
    }
  }
  // 6. What is due.
  bool full = false;
  if (s.installed == NOTHING || s.key != k) {
    full = false;
  } else if (s.installed == FULL || reduced_enough(s.scale, app.zoom, app.interface_scale)) {
    return;
  } else if (idle) {
    full = true;
  } else {
    ui.repaint_after(FULL_LATER_MS);
    return;
  }
  // 7. Start, once every raw layer's decode is at hand.
  Request req;
  req.full = full;
  bool missing = false;
  for (std::size_t i = 0; i < source.layers.size(); ++i) {
    const document::Layer& l = source.layers[i];
    if (!l.raw) continue;
    auto decoded = app.hooks.raw_full_decoded ? app.hooks.raw_full_decoded(*l.raw) : nullptr;
    if (!decoded) {
      if (app.hooks.request_raw_decode) app.hooks.request_raw_decode(*l.raw);
      missing = true;
      continue;
    }
    req.raws.push_back({i, std::move(decoded)});
  }
  if (missing) {
    ui.repaint_after(DECODE_MS);
    return;
  }
  req.document = source;
  auto [tx, rx] = chan::make<Message>();
  Running r;
  r.rx = std::make_shared<chan::Receiver<Message>>(std::move(rx));
  r.job = job::make_job();
  r.key = k;
  r.full = full;
  const job::BeforeAfterSteps steps =
      s.steps.develop && s.steps.composite ? s.steps : job::gpu_before_after_steps();
  spawn_worker(app.hooks.spawn, std::move(req), std::move(tx), r.job, steps);
  ++s.started;
  s.running = std::move(r);
  ui.repaint_after(WAIT_MS);
}

}  // namespace app::compare
