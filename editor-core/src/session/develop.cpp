// Develop and decode requests of the session, and the bodies of their "raw" threads.
#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "gpu/develop/full.hpp"
#include "gpu/mod.hpp"
#include "hooks.hpp"
#include "raster/resample.hpp"
#include "session/mod.hpp"
#include "session/part.hpp"

namespace session {

namespace {

// Everything the develop thread owns.
struct DevelopJob {
  chan::Sender<DevelopAnswer> sender;
  document::RawSource source;
  DecodeKey decode_key;
  job::JobPtr job;
  std::shared_ptr<const raw::Decoded> image;
  Notifier notify;
  std::uint64_t layer_width = 0, layer_height = 0;
  std::shared_ptr<const ReducedInput> reduced;
  std::uint64_t target_width = 0, target_height = 0;
  float scale = 1.0f;
  bool full_size = false, dust = false, whole_decode = true;
  std::uint8_t mode = 0, space = 0;
  // A live develop's result is enlarged to its layer's own size in the reduced copy, unless it
  // is shown as a part.
  bool live = false, as_part = false;
  std::uint64_t out_width = 0, out_height = 0;
};

void develop_thread(DevelopJob& w, const DevelopFn& develop) {
  const auto t0 = std::chrono::steady_clock::now();
  DevelopAnswer answer = std::unexpected(gpu::GpuError::Failed);
  std::optional<ReducedEntry> keep;
  try {
    DevelopCall call;
    call.source = &w.source;
    call.decoded = w.image;
    call.dust = w.dust;
    call.mode = w.mode;
    call.space = w.space;
    call.layer_width = w.layer_width;
    call.layer_height = w.layer_height;
    if (w.image) call.repaired = dust_repairs(*w.image, w.dust);
    if (!w.full_size) {
      std::shared_ptr<const ReducedInput> input = w.reduced;
      if (!input) {
        auto made = std::make_shared<ReducedInput>();
        made->rgb = w.image->view(call.repaired).rgb_pixels(w.target_width, w.target_height);
        made->width = w.target_width;
        made->height = w.target_height;
        // Only the live develops' inputs, at the screen's size, are worth the device's memory
        // for their early steps; a preview's would hold four copies of the reduced copy.
        if (w.live) made->generation = gpu::develop::new_generation();
        input = std::move(made);
      }
      call.scale = w.scale;
      call.reduced = input;
      // A preview is never cancelled, so it runs here without a current job.
      auto r = develop(call);
      if (r && w.live && !w.as_part) {
        // Enlarged here, off the UI thread; the canvas shows it reduced again, so the repeated
        // pixels cost little sharpness on screen.
        r->pixels = raster::resized(r->pixels, w.out_width, w.out_height);
        if (r->second) *r->second = raster::resized(*r->second, w.out_width, w.out_height);
      }
      if (r) {
        if (w.whole_decode)
          keep = ReducedEntry{w.decode_key, w.target_width, w.target_height, w.dust, input, w.live};
        std::shared_ptr<const raster::ByteImage> display;
        if (w.as_part) display = screen_bytes(r->pixels, static_cast<color::WorkingSpace>(w.space));
        answer = DevelopAnswerOk{std::move(*r), std::move(display), std::move(keep)};
      } else {
        answer = std::unexpected(r.error());
      }
    } else {
      call.scale = 1.0f;
      auto finished = job::run(w.job, false, [&] { return develop(call); });
      if (finished.cancelled)
        answer = std::unexpected(gpu::GpuError::Cancelled);
      else if (finished.value)
        answer = DevelopAnswerOk{std::move(*finished.value), nullptr, std::nullopt};
      else
        answer = std::unexpected(finished.value.error());
    }
  } catch (...) {
    // Out of memory or any other fault: reported as a failure, so the key is blocked instead of
    // the work starting again every free frame (and no exception leaves the thread).
    answer = std::unexpected(gpu::GpuError::Failed);
  }
  // A full size that was made is always logged: it is rare and long, and the log tells whether
  // the photo's full size is in.
  if (hooks::profiling() || (w.full_size && answer))
    hooks::log(fmt::format("RAW {}: {}×{}, {:.0f} ms{}",
                           w.full_size ? "full size" : (w.live ? "live preview" : "preview"),
                           w.layer_width, w.layer_height, hooks::ms_since(t0),
                           answer ? "" : " (not made)"));
  w.sender.send(std::move(answer));
  if (w.notify) w.notify();
}

}  // namespace

std::span<const raw::RepairedPixel> dust_repairs(const raw::Decoded& decoded, bool dust) {
  if (!dust || !decoded.dust_repair) return {};
  return decoded.dust_repair->get(decoded.view(), gpu::develop::scan_repair());
}

void DevelopSession::request_decode(const document::RawSource& source, const Notifier& notify) {
  const DecodeKey key = decode_key(source);
  if (decode) return;
  const auto self = [](const auto& e) -> const DecodeKey& { return e.key; };
  if (in_failed_decodes(key) || any_matches(decoded, key, self) || any_matches(decodes, key, self))
    return;
  const auto& file = source.decode;
  if (!file || (!file->bytes && !file->source_readable)) {
    // Nothing to read the file from: it will never decode, so no thread is started.
    failed_decodes.push_back(key);
    return;
  }
  auto [tx, rx] = chan::make<DecodeAnswer>();
  auto job = std::make_shared<DecodeJob>();
  job->sender = std::move(tx);
  job->kind = key.kind;
  job->quality = key.quality;
  job->file = file;
  job->bytes = file->bytes;
  job->path = file->path;
  job->fingerprint = file->fingerprint;
  job->notify = notify;
  if (services_.spawner)
    services_.spawner("raw", [job, steps = services_.decode]() mutable {
      decode_thread(std::move(*job), steps);
    });
  decode = DecodeWork{key, std::move(rx)};
}

void DevelopSession::keep_active_decoded(const document::Document& doc, const Notifier& notify) {
  const document::Layer* l = doc.content.active_layer();
  if (!l || !l->raw || decoded_for(*l->raw)) return;
  request_decode(*l->raw, notify);
}

void DevelopSession::request_develop(document::Document& doc, std::size_t index, bool full_size,
                                     std::uint64_t key, const Notifier& notify,
                                     std::optional<float> live) {
  if (full_size) live.reset();
  document::DocumentContent& stack = full_size ? doc.content : doc.reduced;
  if (index >= stack.layers.size() || !stack.layers[index].raw) return;
  const document::Layer& l = stack.layers[index];
  document::RawSource source = *l.raw;
  const DecodeKey dkey = decode_key(source);
  if (in_failed_decodes(dkey)) return;
  if (std::find(failed_keys.begin(), failed_keys.end(), key) != failed_keys.end()) return;

  std::shared_ptr<const raw::Decoded> image;
  std::uint64_t full_w = 0, full_h = 0;
  for (const DecodedEntry& e : decoded)
    if (e.key.matches(dkey)) {
      image = e.image;
      full_w = e.image->width;
      full_h = e.image->height;
      break;
    }
  if (!image && !full_size)
    for (const PreliminaryEntry& e : preliminary)
      if (e.key.matches(dkey)) {
        image = e.image;
        full_w = e.width;
        full_h = e.height;
        break;
      }
  if (!image) {
    request_decode(source, notify);
    return;
  }
  const bool whole = full_w == image->width && full_h == image->height;
  if (!is_raw_layer(l)) return;
  const float scale = full_size ? 1.0f : live.value_or(doc.reduced.scale);
  const std::uint64_t tw = scaled_side(full_w, scale), th = scaled_side(full_h, scale);
  // A preliminary decode is never enlarged: the full decode is on its way.
  if (!whole && (image->width < tw || image->height < th)) return;

  std::shared_ptr<const ReducedInput> reduced;
  if (!full_size && whole)
    for (const ReducedEntry& e : reduced_inputs)
      if (e.key.matches(dkey) && e.width == tw && e.height == th && e.dust == source.develop.dust) {
        reduced = e.input;
        break;
      }

  auto [tx, rx] = chan::make<DevelopAnswer>();
  const auto [lw, lh] = layer_size(stack, l);
  // A live develop makes the layer at its own scale; the thread enlarges it to the layer's size.
  const float ratio = scale / std::max(doc.reduced.scale, 1e-6f);
  const std::uint64_t dw = live ? scaled_side(lw, ratio) : lw;
  const std::uint64_t dh = live ? scaled_side(lh, ratio) : lh;
  auto work = std::make_shared<DevelopJob>();
  *work = DevelopJob{std::move(tx), source, dkey, job::make_job(), image, notify, dw, dh, reduced};
  work->target_width = tw;
  work->target_height = th;
  work->scale = scale;
  work->full_size = full_size;
  work->dust = source.develop.dust;
  work->whole_decode = whole;
  work->mode = stack.mode;
  work->space = stack.space;
  work->live = live.has_value();
  work->out_width = lw;
  work->out_height = lh;
  // One plain raw layer: the canvas draws the live result over the whole document.
  if (live) work->as_part = is_single_plain_raw(doc, l.id);
  // A part goes only to the screen: developed into sRGB, its screen form is a plain packing of
  // its numbers, where from any other space every pixel would take the gamut fit once more.
  if (work->as_part) work->space = static_cast<std::uint8_t>(color::WorkingSpace::Srgb);
  DevelopWork slot{std::move(rx), dkey,      lw,     lh,   stack.mode, stack.space,
                   std::nullopt,  work->job, doc.id, l.id, key,        full_size};
  slot.full_width = full_w;
  slot.full_height = full_h;
  slot.live = work->live;
  slot.as_part = work->as_part;
  slot.space = work->space;
  if (!whole) slot.preliminary = dkey;
  // Its end is logged by the thread; the start tells how long the wait for the pause was.
  if (full_size && hooks::profiling())
    hooks::log(fmt::format("RAW full size: {}×{} started", lw, lh));
  if (services_.spawner)
    services_.spawner("raw", [work, fn = services_.develop] { develop_thread(*work, fn); });
  develop = std::move(slot);
  if (live) live_started = LiveStarted{doc.id, l.id, key};
}

}  // namespace session
