#include "session/mod.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "gpu/mod.hpp"
#include "gpu/reserve.hpp"
#include "hooks.hpp"
#include "num.hpp"
#include "raw/key.hpp"
#include "session/part.hpp"

namespace session {

using namespace std::chrono_literals;
using Delay = std::optional<std::chrono::nanoseconds>;

namespace {

constexpr std::chrono::nanoseconds DECODING_DELAY = 50ms;
constexpr std::chrono::nanoseconds BUSY_DELAY = 30ms;
constexpr std::chrono::nanoseconds PAUSE_DELAY = 250ms;

Delay min_delay(Delay d, std::chrono::nanoseconds cap) {
  return d ? std::min(*d, cap) : cap;
}

}  // namespace

std::string_view failure_text_key(const StepFailure& f) {
  if (!f.gpu) return "raw.decode.failed";
  switch (*f.gpu) {
    case gpu::GpuError::Unavailable:
      return "raw.gpu.unavailable";
    case gpu::GpuError::TooLarge:
      return "raw.gpu.too_large";
    case gpu::GpuError::Failed:
    case gpu::GpuError::Cancelled:
      break;
  }
  return "raw.gpu.failed";
}

std::string_view failure_english(const StepFailure& f) {
  if (!f.gpu) return "The RAW file couldn't be read to develop it again.";
  switch (*f.gpu) {
    case gpu::GpuError::Unavailable:
      return "This computer has no GPU (nor a software adapter) to develop with.";
    case gpu::GpuError::TooLarge:
      return "The photo is larger than this computer\u2019s GPU can develop at once.";
    case gpu::GpuError::Failed:
    case gpu::GpuError::Cancelled:
      break;
  }
  return "The GPU couldn't develop the photo. It will try again when a setting changes; the log "
         "has the details.";
}

void add_failed_key(std::vector<std::uint64_t>& list, std::uint64_t key) {
  if (std::find(list.begin(), list.end(), key) != list.end()) return;
  if (list.size() > FAILED_KEYS_MAX - 2) list.resize(FAILED_KEYS_MAX - 1);
  list.insert(list.begin(), key);
}

bool is_raw_layer(const document::Layer& l) {
  return l.raw.has_value() && l.is_pixels();
}

std::pair<std::uint64_t, std::uint64_t> layer_size(const document::DocumentContent& stack,
                                                   const document::Layer& l) {
  if (const auto* px = l.pixels()) return {px->width(), px->height()};
  return {stack.width, stack.height};
}

std::uint64_t current_key(const document::DocumentContent& stack, const document::Layer& l) {
  const auto [w, h] = layer_size(stack, l);
  return raw::settings_key(l.raw->develop, l.raw->geometry, stack.mode, stack.space, w, h);
}

bool is_stale(const document::DocumentContent& stack, const document::Layer& l) {
  return is_raw_layer(l) && current_key(stack, l) != l.raw->key;
}

void install_develop_key() {
  document::set_develop_key([](const document::RawSource& source, std::uint8_t mode,
                               std::uint8_t space, std::uint64_t width, std::uint64_t height) {
    return raw::settings_key(source.develop, source.geometry, mode, space, width, height);
  });
}

bool preview_stale(const document::Document& doc) {
  for (const document::Layer& l : doc.reduced.layers)
    if (is_stale(doc.reduced, l)) return true;
  return false;
}

std::optional<float> screen_scale(float zoom, std::uint64_t longest, float reduced_scale) {
  if (!(zoom > 0.0f) || longest == 0) return std::nullopt;
  const float s = std::max(zoom, static_cast<float>(LIVE_MIN_SIDE) / static_cast<float>(longest));
  if (!(s < reduced_scale * LIVE_BELOW)) return std::nullopt;
  return s;
}

std::optional<float> live_scale(const document::Document& doc, const std::optional<Shown>& shown) {
  if (!shown) return std::nullopt;
  return screen_scale(shown->zoom, std::max(doc.content.width, doc.content.height),
                      doc.reduced.scale);
}

std::uint64_t scaled_side(std::uint64_t side, float scale) {
  const float v = num::round_half_away(static_cast<float>(side) * scale);
  return std::max<std::uint64_t>(num::sat_cast<std::uint64_t>(v), 1);
}

DevelopSession::DevelopSession(Services services) : services_(std::move(services)) {}

bool DevelopSession::in_failed_decodes(const DecodeKey& key) const {
  return any_matches(failed_decodes, key, [](const DecodeKey& k) -> const DecodeKey& { return k; });
}

bool DevelopSession::can_develop(std::span<const document::Layer> layers, std::size_t index,
                                 std::uint64_t key) const {
  if (index >= layers.size() || !is_raw_layer(layers[index])) return false;
  if (in_failed_decodes(decode_key(*layers[index].raw))) return false;
  return std::find(failed_keys.begin(), failed_keys.end(), key) == failed_keys.end();
}

CacheLookup DevelopSession::develop_cache_lookup(const document::RawSource& source,
                                                 float scale) const {
  const DecodeKey key = decode_key(source);
  CacheLookup out;
  for (const DecodedEntry& e : decoded)
    if (e.key.matches(key)) {
      out.image = e.image;
      break;
    }
  if (!out.image) return out;
  const std::uint64_t w = scaled_side(out.image->width, scale);
  const std::uint64_t h = scaled_side(out.image->height, scale);
  for (const ReducedEntry& r : reduced_inputs)
    if (r.key.matches(key) && r.width == w && r.height == h && r.dust == source.develop.dust) {
      out.reduced = r.input;
      break;
    }
  return out;
}

bool DevelopSession::stale_layer_failed(const document::Document& doc) const {
  for (const document::Layer& l : doc.content.layers)
    if (is_raw_layer(l) && is_stale(doc.content, l) && in_failed_decodes(decode_key(*l.raw)))
      return true;
  return false;
}

void DevelopSession::forget_source(const document::RawSource& source) {
  const std::weak_ptr<document::DecodeSlot> file = source.decode;
  const auto of = [&](const DecodeKey& k) { return same_file(k.file, file); };
  std::erase_if(decoded, [&](const DecodedEntry& e) { return of(e.key); });
  std::erase_if(reduced_inputs, [&](const ReducedEntry& e) { return of(e.key); });
  std::erase_if(preliminary, [&](const PreliminaryEntry& e) { return of(e.key); });
  std::erase_if(from_preliminary, [&](const FromPreliminary& e) { return of(e.decode); });
  std::erase_if(failed_decodes, of);
  std::erase_if(reported_decode_failures, of);
  // A running decode is told to stop; dropping its receiver makes its answer go nowhere.
  std::erase_if(decodes, [&](const OtherDecode& e) {
    if (!of(e.key)) return false;
    if (e.job) e.job->cancel.store(1, std::memory_order_relaxed);
    return true;
  });
  if (decode && of(decode->key)) decode.reset();
}

void DevelopSession::cancel_all() {
  if (develop && develop->job) develop->job->request_cancel();
  if (part && part->job) part->job->request_cancel();
  for (const OtherDecode& e : decodes)
    if (e.job) e.job->request_cancel();
}

void DevelopSession::install_decoded(const DecodeKey& key,
                                     std::shared_ptr<const raw::Decoded> image) {
  std::erase_if(decoded, [](const DecodedEntry& e) { return !e.key.alive(); });
  std::erase_if(decodes, [](const OtherDecode& e) { return !e.key.alive(); });
  std::erase_if(preliminary, [](const PreliminaryEntry& e) { return !e.key.alive(); });
  if (!key.alive()) return;
  std::erase_if(decoded, [&](const DecodedEntry& e) { return e.key.matches(key); });
  decoded.push_back({key, std::move(image)});
  while (decoded.size() > 2) {
    const DecodeKey gone = decoded.front().key;
    decoded.erase(decoded.begin());
    std::erase_if(reduced_inputs, [&](const ReducedEntry& e) { return e.key.matches(gone); });
  }
}

void DevelopSession::adopt_open_decode(const document::Document& doc, OpenDecode open) {
  const document::Layer* layer = nullptr;
  for (const document::Layer& l : doc.content.layers)
    if (is_raw_layer(l)) {
      layer = &l;
      break;
    }
  if (!layer || !open.decoded) return;
  const DecodeKey key = decode_key(*layer->raw);
  if (!open.running) {
    if (open.reduced && open.reduced->input) {
      std::erase_if(reduced_inputs, [&](const ReducedEntry& r) {
        return !r.key.alive() || (r.key.matches(key) && r.dust == open.reduced->dust);
      });
      reduced_inputs.push_back({key, open.reduced->width, open.reduced->height, open.reduced->dust,
                                open.reduced->input});
    }
    install_decoded(key, std::move(open.decoded));
    return;
  }
  if (const auto i = doc.reduced.index_of(layer->id))
    if (const document::Layer& r = doc.reduced.layers[*i]; is_raw_layer(r)) {
      std::erase_if(from_preliminary, [&](const FromPreliminary& e) {
        return e.document == doc.id && e.layer == layer->id;
      });
      from_preliminary.push_back({doc.id, layer->id, r.raw->key, key});
    }
  std::erase_if(preliminary,
                [&](const PreliminaryEntry& e) { return !e.key.alive() || e.key.matches(key); });
  preliminary.push_back({key, std::move(open.decoded), open.full_width, open.full_height});
  decodes.push_back({std::move(*open.running), key, open.job ? open.job : job::make_job()});
}

std::shared_ptr<const raw::Decoded> DevelopSession::decoded_for(
    const document::RawSource& source) const {
  const DecodeKey key = decode_key(source);
  for (const DecodedEntry& e : decoded)
    if (e.key.matches(key)) return e.image;
  for (const PreliminaryEntry& e : preliminary)
    if (e.key.matches(key)) return e.image;
  return nullptr;
}

bool DevelopSession::install_result(document::Document& doc, const DevelopWork& work,
                                    DevelopedPixels pixels) {
  document::DocumentContent& stack = work.full_size ? doc.content : doc.reduced;
  const auto index = stack.index_of(work.layer);
  if (!index) return false;
  document::Layer& l = stack.layers[*index];
  if (!is_raw_layer(l) || !is_stale(stack, l)) return false;
  // The result is installed even when the settings moved on meanwhile (the canvas then shows the
  // newest developed image, and the layer stays stale), but never onto another decode or size.
  const auto [w, h] = layer_size(stack, l);
  if (!decode_key(*l.raw).matches(work.decode_key) || w != work.layer_width ||
      h != work.layer_height || stack.mode != work.mode || stack.space != work.space)
    return false;
  *l.pixels() = std::move(pixels.pixels);
  if (pixels.second) l.k_plane = std::move(pixels.second);
  if (work.full_size) full_size_generation = part_generation;
  // A live result stands in for the preview: no settings key is ever 0, so the layer stays
  // stale and its preview follows once the slider is let go.
  l.raw->key = work.live ? 0 : work.key;
  for (document::DocumentContent* s : {&doc.content, &doc.reduced})
    if (const auto at = s->index_of(work.layer); at && s->layers[*at].raw)
      if (auto& raw = *s->layers[*at].raw; raw.full_width == 0 || raw.full_height == 0) {
        raw.full_width = work.full_width;
        raw.full_height = work.full_height;
      }
  if (work.preliminary) {
    std::erase_if(from_preliminary, [&](const FromPreliminary& e) {
      return e.document == work.document && e.layer == work.layer;
    });
    from_preliminary.push_back({work.document, work.layer, work.key, *work.preliminary});
  }
  // The canvas and the layers panel's pictures both show the new develop.
  doc.view_dirty = true;
  doc.thumbnails_dirty = true;
  return true;
}

void DevelopSession::adopt_first_picture(const document::Document& doc, ScreenPart part) {
  const auto [plain, index] = single_plain_raw(doc);
  if (!plain || part.pixels.width() == 0 || part.pixels.height() == 0) return;
  const document::Layer& l = doc.content.layers[index];
  live_part = LastPart{std::move(part),
                       doc.id,
                       l.id,
                       current_key(doc.content, l),
                       layer_hash(doc.content.layers, index),
                       ++part_generation};
}

void DevelopSession::install_live_part(const document::Document& doc, const DevelopWork& work,
                                       DevelopAnswerOk answer) {
  DevelopedPixels& pixels = answer.pixels;
  const auto [plain, index] = single_plain_raw(doc);
  const document::Layer& l = doc.content.layers[index];
  if (!plain || l.id != work.layer || !doc.reduced.index_of(work.layer)) return;
  const auto [w, h] = layer_size(doc.content, l);
  const auto pw = pixels.pixels.width(), ph = pixels.pixels.height();
  if (w == 0 || pw == 0 || ph == 0) return;
  // Over the whole layer, which is the document's size: its scale is the width's.
  const float scale = static_cast<float>(pw) / static_cast<float>(w);
  live_part = LastPart{ScreenPart{std::move(pixels.pixels),
                                  {0, 0, pw, ph},
                                  scale,
                                  std::move(answer.display),
                                  static_cast<color::WorkingSpace>(work.space)},
                       work.document,
                       work.layer,
                       work.key,
                       layer_hash(doc.content.layers, index),
                       ++part_generation};
}

StepResult DevelopSession::step(document::Document* doc, const SessionView& view,
                                const Notifier& notify) {
  StepResult out;
  const auto self = [](const auto& e) -> const DecodeKey& { return e.key; };

  // Answers of the other decodes: installed, or their keys blocked and reported.
  std::vector<std::pair<DecodeKey, DecodeAnswer>> answers;
  for (auto it = decodes.begin(); it != decodes.end();) {
    auto got = it->rx.try_recv();
    if (got.status == chan::Status::Empty) {
      ++it;
      continue;
    }
    DecodeAnswer a;
    if (got.value) a = std::move(*got.value);
    answers.emplace_back(it->key, std::move(a));
    it = decodes.erase(it);
  }
  for (auto& [key, answer] : answers) {
    std::erase_if(preliminary, [&](const PreliminaryEntry& e) { return e.key.matches(key); });
    if (answer) {
      install_decoded(key, std::move(answer));
    } else if (key.alive()) {
      failed_decodes.push_back(key);
      reported_decode_failures.push_back(key);
      out.failures.push_back(DECODE_FAILED);
    }
  }

  // Layers shown from a preliminary decode go stale once the full decode is in.
  if (doc) {
    std::vector<FromPreliminary> kept;
    for (FromPreliminary& e : from_preliminary) {
      const bool alive = e.decode.alive();
      if ((alive && e.document != doc->id) || any_matches(preliminary, e.decode, self)) {
        kept.push_back(std::move(e));
        continue;
      }
      if (!alive) continue;
      if (const auto i = doc->reduced.index_of(e.layer)) {
        document::Layer& l = doc->reduced.layers[*i];
        if (is_raw_layer(l) && l.raw->key == e.key && any_matches(decoded, e.decode, self))
          l.raw->key = 0;
      }
    }
    from_preliminary = std::move(kept);
  }

  // Full-size work goes ahead while the user is idle or asked for it in this document.
  const bool this_document = doc && full_size_for && *full_size_for == doc->id;
  const bool force = view.input_idle || this_document;

  // While the main decode runs nothing else happens.
  if (decode) {
    auto got = decode->rx.try_recv();
    if (got.status == chan::Status::Empty) {
      out.repaint_after = DECODING_DELAY;
      return out;
    }
    if (got.value && *got.value) {
      install_decoded(decode->key, std::move(*got.value));
    } else {
      failed_decodes.push_back(decode->key);
      out.failures.push_back(DECODE_FAILED);
    }
    decode.reset();
  }

  // The develop work in flight: its answer, or a full-size work that has to give way.
  bool busy = false, preview_installed = false;
  if (develop) {
    auto got = develop->rx.try_recv();
    if (auto* v = got.value ? &*got.value : nullptr) {
      DevelopWork work = std::move(*develop);
      develop.reset();
      if (!v->has_value()) {
        const gpu::GpuError e = v->error();
        if (e != gpu::GpuError::Cancelled) {
          hooks::log(fmt::format("RAW development failed on the GPU: {}", gpu::error_name(e)));
          add_failed_key(failed_keys, work.key);
          out.failures.push_back({e});
        }
      } else {
        DevelopAnswerOk ok = std::move(**v);
        if (ok.keep) {
          // One kept input per decode, dust choice and use (previews, live develops).
          std::erase_if(reduced_inputs, [&](const ReducedEntry& r) {
            return !r.key.alive() || (r.key.matches(ok.keep->key) && r.dust == ok.keep->dust &&
                                      r.live == ok.keep->live);
          });
          reduced_inputs.push_back(std::move(*ok.keep));
        }
        if (work.as_part) {
          if (doc && doc->id == work.document) install_live_part(*doc, work, std::move(ok));
        } else if (doc && doc->id == work.document &&
                   install_result(*doc, work, std::move(ok.pixels))) {
          preview_installed = !work.full_size;
        }
      }
    } else if (got.status == chan::Status::Disconnected) {
      develop.reset();
    } else {
      busy = true;
      if (develop->full_size) {
        const bool stale_preview = doc && doc->id == develop->document && preview_stale(*doc);
        if (!force || stale_preview) {
          develop->job->request_cancel();
          cancelled = std::move(develop->rx);
          develop.reset();
          busy = false;
        }
      }
    }
  }

  // A cancelled work is forgotten once it answers.
  if (cancelled && cancelled->try_recv().status != chan::Status::Empty) cancelled.reset();

  // With no develop in flight the pool's room for the next full-size develop is given back
  // once develops have rested long enough; until then a frame comes back when it is due.
  Delay rest;
  if (!develop) rest = gpu::give_back_resting(std::chrono::steady_clock::now());

  // Without a document only the wait for the work in flight is left.
  if (!doc) {
    if (busy) out.repaint_after = BUSY_DELAY;
    if (rest) out.repaint_after = min_delay(out.repaint_after, *rest);
    return out;
  }

  // A live part is dropped once the reduced copy has caught up with it on the screen: not in the
  // step that installs the preview, whose picture the view has yet to compose.
  if (live_part && live_part->document == doc->id && !view.view_pending && !doc->view_dirty &&
      !shown_live(*doc, false))
    live_part.reset();

  // The part on screen.
  Delay delay;
  if (!this_document && !(develop && develop->full_size)) delay = part_step(*doc, view, notify);

  // The next develop: previews first, then full size.
  if (!busy) {
    const bool hold_previews = view.input_active && !this_document;
    // While the user holds a slider at a small zoom, the reduced copy follows by live develops.
    const std::optional<float> live =
        hold_previews && !part_active ? live_scale(*doc, view.shown) : std::nullopt;
    bool requested = false;
    for (std::size_t i = 0; i < doc->reduced.layers.size(); ++i) {
      const document::Layer& l = doc->reduced.layers[i];
      if (!is_raw_layer(l)) continue;
      const std::uint64_t key = current_key(doc->reduced, l);
      if (key == l.raw->key || !can_develop(doc->reduced.layers, i, key)) continue;
      if (live) {
        if (live_started && live_started->document == doc->id && live_started->layer == l.id &&
            live_started->key == key)
          continue;  // shown live already, or started and dropped: its preview waits
        // Each live result is brought to the screen before the next one takes the device. One
        // that the canvas draws over a single plain raw layer is on the screen in the frame that
        // installs it, so it waits for no composite: the one a slider's first move starts shows
        // the same pixels again, and waiting for it cost a tenth of a second a gesture.
        if (preview_installed || (view.view_pending && !is_single_plain_raw(*doc, l.id)))
          delay = BUSY_DELAY;
        else
          request_develop(*doc, i, false, key, notify, live);
        requested = true;
        break;
      }
      if (!(hold_previews && part_active)) {
        request_develop(*doc, i, false, key, notify);
        requested = true;
      }
      break;
    }
    if (!requested && !delay) {
      bool found = false;
      for (std::size_t i = 0; i < doc->content.layers.size(); ++i) {
        const document::Layer& l = doc->content.layers[i];
        if (!is_raw_layer(l)) continue;
        const std::uint64_t key = current_key(doc->content, l);
        if (key == l.raw->key || !can_develop(doc->content.layers, i, key)) continue;
        found = true;
        if (!force || hold_previews)
          delay = PAUSE_DELAY;
        else if (cancelled || ((view.view_pending || preview_installed) && !this_document))
          delay = BUSY_DELAY;
        else
          request_develop(*doc, i, true, key, notify);
        break;
      }
      if (!found && this_document) full_size_for.reset();
    }
  }

  // The repaint delay: busy work and further decodes want an earlier look.
  if (busy) delay = BUSY_DELAY;
  if (!decodes.empty()) delay = min_delay(delay, DECODING_DELAY);
  if (rest) delay = min_delay(delay, *rest);
  out.repaint_after = delay;
  return out;
}

}  // namespace session
