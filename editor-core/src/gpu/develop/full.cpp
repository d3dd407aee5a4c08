#include "gpu/develop/full.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "gpu/composite_develop.hpp"
#include "hooks.hpp"
#include "job.hpp"
#include "raw/key.hpp"

namespace io {

FileError gpu_error(gpu::GpuError e) {
  FileErrorKind kind = FileErrorKind::RawDevelop;
  switch (e) {
    case gpu::GpuError::Unavailable:
      kind = FileErrorKind::NoGpu;
      break;
    case gpu::GpuError::TooLarge:
      kind = FileErrorKind::GpuTooLarge;
      break;
    case gpu::GpuError::Failed:
      kind = FileErrorKind::RawDevelop;
      break;
    case gpu::GpuError::Cancelled:
      kind = FileErrorKind::Cancelled;
      break;
  }
  return {fmt::format("GPU: {}", gpu::error_name(e)), kind};
}

}  // namespace io

namespace gpu::develop {

namespace {

std::mutex& decoder_mutex() {
  static std::mutex m;
  return m;
}
FullDecoder& decoder_slot() {
  static FullDecoder d;
  return d;
}

FullDecoder current_decoder() {
  const std::lock_guard lk(decoder_mutex());
  return decoder_slot();
}

raw::ScanRepair& repair_slot() {
  static raw::ScanRepair r;
  return r;
}

raw::ScanRepair current_repair() {
  const std::lock_guard lk(decoder_mutex());
  return repair_slot();
}

// The decoder reads the job's cancel word as a 32-bit integer from its own threads; the atomic
// word has the integer's size and layout, and the decoder only ever reads it.
const std::int32_t* job_cancel_word() {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::int32_t));
  const job::JobPtr& j = job::current();
  return j ? reinterpret_cast<const std::int32_t*>(&j->cancel) : nullptr;
}

// Why a layer keeps the pixels it has; written to the log so that an export of stale pixels
// never goes unnoticed.
void note_kept(const document::Layer& l, std::string_view why) {
  hooks::log(fmt::format("full-size develop: raw layer \"{}\" keeps its pixels ({})", l.name, why));
}

// The held decode of this file whose demosaic fits the kind.
std::optional<FullDecode> held_for(std::span<const HeldDecode> held,
                                   const std::shared_ptr<document::DecodeSlot>& file,
                                   std::uint32_t kind) {
  if (!file) return std::nullopt;
  for (const auto& h : held) {
    if (h.file != file || !h.decoded) continue;
    if (h.decoded->kind != kind) continue;
    // The decoder's own interpolation differs by quality; the program's demosaic does not.
    if (kind == 2 && h.decoded->quality != FULL_DECODE_QUALITY) continue;
    return FullDecode{h.decoded, h.shot, h.dust};
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t decode_kind_for(std::uint8_t process) {
  if (process <= 1) return 2;
  if (process == 2) return 0;
  return 1;
}

Shot shot_from(const raw::Shot& s) {
  Shot out;
  out.camera = s.camera;
  out.lens = s.lens;
  out.iso = s.iso_speed;
  out.shutter = s.shutter;
  out.aperture = s.aperture;
  out.focal = s.focal_len;
  out.shot_temperature = s.temperature;
  out.shot_tint = s.tint;
  out.baseline_ev = s.baseline_exposure;
  out.mono = s.no_color;
  return out;
}

void set_full_decoder(FullDecoder decoder) {
  const std::lock_guard lk(decoder_mutex());
  decoder_slot() = std::move(decoder);
}

void set_scan_repair(raw::ScanRepair repair) {
  const std::lock_guard lk(decoder_mutex());
  repair_slot() = std::move(repair);
}

raw::ScanRepair scan_repair() {
  return current_repair();
}

std::shared_ptr<raw::DustRepair> dust_of(const raw::Decoded& d) {
  if (!d.extra_plane || d.extra_plane->size() != d.width * d.height) return nullptr;
  std::vector<float> plane(d.extra_plane->size());
  std::ranges::transform(*d.extra_plane, plane.begin(),
                         [](std::uint16_t v) { return static_cast<float>(v) / 65535.0f; });
  return std::make_shared<raw::DustRepair>(std::move(plane));
}

FullDecoder full_decoder() {
  return current_decoder();
}

io::FileError raw_error(std::int32_t code, std::string_view message, io::FileErrorKind kind) {
  return {fmt::format("LibRaw {}: {}", code, message), kind};
}

std::expected<void, io::FileError> render_full(std::vector<document::Layer>& layers,
                                               std::uint8_t mode, std::uint8_t space,
                                               std::span<const HeldDecode> decoded,
                                               const std::int32_t* cancel) {
  if (cancel == nullptr) cancel = job_cancel_word();
  for (auto& layer : layers) {
    // Raw pixel layers only.
    if (!layer.raw || !layer.is_pixels()) continue;
    const auto* px = layer.pixels();
    const std::uint64_t w = px->width(), h = px->height();
    // The layer's own copy of the raw state, so the walk reads a stable record. The fringe
    // view is a diagnosis for the screen: what leaves it (an export, a save, a copy, a
    // conversion to pixels) is the photo.
    document::RawSource source = *layer.raw;
    source.develop.defringe.view = false;
    // Current, unset or unreadable layers keep their pixels.
    const std::uint64_t key = raw::settings_key(source.develop, source.geometry, mode, space, w, h);
    if (layer.raw->key == key) continue;
    if (layer.raw->key == document::NO_DEVELOP_KEY) {
      note_kept(layer, "its stored pixels stand for its stored settings");
      continue;
    }
    const auto& slot = layer.raw->decode;
    if (!slot || (!slot->bytes && (!slot->source_readable || layer.raw->missing))) {
      note_kept(layer, "its camera file cannot be read");
      continue;
    }
    const std::uint32_t kind = decode_kind_for(source.develop.process);
    // A held decode that fits, else a decode of the file's bytes.
    std::optional<FullDecode> decode = held_for(decoded, slot, kind);
    if (!decode) {
      auto bytes = raw::source_bytes(slot->bytes, slot->path, slot->fingerprint);
      if (!bytes) {
        note_kept(layer, bytes.error());
        continue;
      }
      const FullDecoder decoder = current_decoder();
      if (!decoder) {
        note_kept(layer, "no raw decoder in this program");
        continue;
      }
      auto made = decoder(**bytes, kind, FULL_DECODE_QUALITY, cancel);
      if (!made) {
        if (made.error().code == SOURCE_UNREADABLE) {
          note_kept(layer, made.error().message);
          continue;
        }
        const auto k = made.error().code == DECODE_CANCELLED ? io::FileErrorKind::Cancelled
                                                             : io::FileErrorKind::RawDevelop;
        return std::unexpected(raw_error(made.error().code, made.error().message, k));
      }
      decode = std::move(*made);
    }
    // Develop at full size.
    const auto& d = *decode->decoded;
    // The repair is made once per decode, by whichever develop asks first.
    std::span<const raw::RepairedPixel> repaired;
    if (source.develop.dust && decode->dust)
      repaired = decode->dust->get(d.view(), current_repair());
    const RawInput input{d.view(repaired), new_generation()};
    auto dev = composite::develop_layer(source, decode->shot, input, RawAnalysis::from_decoded(d),
                                        mode, space, 1.0f, w, h);
    if (!dev) return std::unexpected(io::gpu_error(dev.error()));
    // Pixels and key change together.
    *layer.pixels() = std::move(dev->pixels);
    if (dev->k_plane) layer.k_plane = std::move(*dev->k_plane);
    layer.raw->key = key;
  }
  return {};
}

std::expected<void, io::FileError> render_full(document::DocumentContent& doc,
                                               std::span<const HeldDecode> decoded,
                                               const std::int32_t* cancel) {
  return render_full(doc.layers, doc.mode, doc.space, decoded, cancel);
}

}  // namespace gpu::develop
