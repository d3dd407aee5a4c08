#include "open.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "catalog/statements.hpp"
#include "demosaic/mod.hpp"
#include "develop/text.hpp"
#include "document/build.hpp"
#include "fulldecode.hpp"
#include "gpu/composite_develop.hpp"
#include "gpu/develop/full.hpp"
#include "highlights.hpp"
#include "hooks.hpp"
#include "hugemem_reuse.hpp"
#include "io/decode.hpp"
#include "io/sidecar.hpp"
#include "pa_raw.hpp"
#include "raw/key.hpp"
#include "raw/linear.hpp"
#include "raw/source.hpp"
#include "reduced.hpp"
#include "session/gpu.hpp"
#include "session/part.hpp"

namespace editor_raw {

namespace {

using Clock = std::chrono::steady_clock;

// Interpolation quality of every decode the program asks for.
constexpr std::int32_t QUALITY = 3;
// Bytes per pixel a decode needs besides the 8 of the size guard's own count.
constexpr std::uint64_t DECODE_EXTRA_BYTES = 30;
// The full-size placeholder's mid-gray, opaque.
constexpr raster::Rgba16 PLACEHOLDER{32768, 32768, 32768, 65535};

double ms_between(Clock::time_point a, Clock::time_point b) {
  return b > a ? std::chrono::duration<double, std::milli>(b - a).count() : 0.0;
}

// The library layer reads the job's cancel word as a 32-bit integer from its own threads; the
// atomic word has the integer's size and layout, and the layer only ever reads it.
const std::int32_t* cancel_word(const job::JobPtr& job) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::int32_t));
  return job ? reinterpret_cast<const std::int32_t*>(&job->cancel) : nullptr;
}

// An open library handle, closed on every path.
struct Handle {
  PaRawHandle* h = nullptr;
  explicit Handle(PaRawHandle* p) : h(p) {}
  Handle(Handle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  Handle& operator=(Handle&&) = delete;
  Handle(const Handle&) = delete;
  ~Handle() {
    if (h) pa_raw_close(h);
  }
};

// The decode-time processing of a decode; the shot and a fresh upload generation go with it.
raw::Decoded prepared(DecodedRaw d, std::span<const std::uint8_t> bytes, std::uint32_t kind,
                      bool measure, Clock::time_point start) {
  highlights::Prepared p = highlights::prepare(linear_image(std::move(d)), bytes, false, kind,
                                               static_cast<std::uint32_t>(QUALITY), measure, start);
  p.decoded.shot = std::move(p.shot);
  p.decoded.generation = gpu::develop::new_generation();
  // A scan's dust plane becomes its once-made repair, made by the first develop that asks.
  p.decoded.dust_repair = gpu::develop::dust_of(p.decoded);
  return std::move(p.decoded);
}

// A handle's processing, its floats written straight into the record.
std::expected<DecodedRaw, RawError> processed(Handle& handle, std::int32_t half,
                                              std::int32_t release, RawInfo& info) {
  FloatTarget target;
  const std::int32_t code = pa_raw_process_floats(handle.h, half, release, &info, target.sink());
  auto r = target.finish(code, info);
  if (auto* e = std::get_if<RawError>(&r)) return std::unexpected(std::move(*e));
  return std::move(std::get<DecodedRaw>(r));
}

// The whole light from a handle that already holds the raw data; the handle is closed after.
// `data_errors`, when given, receives the damaged parts the decoder reported.
std::expected<raw::Decoded, RawError> finish_handle(Handle handle,
                                                    std::span<const std::uint8_t> bytes,
                                                    std::uint32_t kind,
                                                    std::uint32_t* data_errors = nullptr) {
  const auto start = Clock::now();
  // The demosaic's planes are freed just before the decoded image's are made, of one size.
  const hugemem::ReuseScope reuse;
  RawInfo info{};
  auto d = processed(handle, 0, 1, info);
  if (!d) return std::unexpected(std::move(d.error()));
  if (data_errors) *data_errors = d->meta.data_errors;
  return prepared(std::move(*d), bytes, kind, true, start);
}

// The developed pixels of a decode (or a resampled copy of it) at the given scale.
std::expected<raster::Rgba16Raster, gpu::GpuError> develop_pixels(
    const raw::Decoded& d, const gpu::develop::RawInput& input, const develop::Develop& record,
    std::uint8_t space, float scale, const gpu::develop::DriverLimits& limits) {
  auto out = gpu::develop::render(input, gpu::develop::RawAnalysis::from_decoded(d),
                                  gpu::develop::shot_from(d.shot), record, space, scale, limits);
  if (!out) return std::unexpected(out.error());
  return std::move(out->raster);
}

// The two documents of an open: full size with the placeholder (key 0: developed later) and its
// reduced copy, whose layer gets `preview` when there is one. The reduced copy is made at its own
// size rather than scaled down from the full-size gray: its pixels are replaced by the preview's
// develop, so scaling the placeholder would only delay the preview.
Opened documents(document::RawSource source, std::uint64_t w, std::uint64_t h,
                 const std::string& layer_name, std::uint64_t preview_size) {
  source.key = 0;
  const auto placeholder = [&](std::uint64_t dw, std::uint64_t dh) {
    auto d = document::from_single_layer(raster::new_rgba16(dw, dh, PLACEHOLDER), layer_name);
    d.space = static_cast<std::uint8_t>(color::WorkingSpace::ProPhoto);
    d.mode = document::MODE_RGB;
    d.layers.front().raw = source;
    return d;
  };
  Opened out;
  out.doc = placeholder(w, h);
  const reduced::Size size = reduced::fit(w, h, preview_size);
  out.reduced = size.scale >= 1.0f ? out.doc : placeholder(size.width, size.height);
  out.reduced.scale = std::min(size.scale, 1.0f);
  return out;
}

struct Stage {
  std::shared_ptr<const raw::Decoded> decoded;  // whole or half
  std::optional<Handle> handle;                 // a half decode keeps the open handle
  std::uint32_t data_errors = 0;
  // The whole light's size, read from the handle before a half-size process (which makes the
  // handle report the half size from then on).
  std::uint64_t whole_width = 0, whole_height = 0;
};

// The body of the "raw" thread after a half-size preview.
void whole_light(Handle handle, std::shared_ptr<const raw::Bytes> bytes, std::uint32_t kind,
                 camcolor::AsShot half_shot, chan::Sender<session::DecodeAnswer> tx,
                 std::function<void()> wake) {
  const auto t0 = Clock::now();
  session::DecodeAnswer answer;
  try {
    auto whole = finish_handle(std::move(handle), *bytes, kind);
    if (whole) {
      const camcolor::AsShot& s = whole->shot;
      const auto same = [](float a, float b) { return a == b; };  // a NaN never matches
      const bool differs =
          !(same(s.iso_speed, half_shot.iso_speed) && same(s.shutter, half_shot.shutter) &&
            same(s.aperture, half_shot.aperture) && same(s.focal_len, half_shot.focal_len) &&
            same(s.temperature, half_shot.temperature) && same(s.tint, half_shot.tint) &&
            same(s.baseline_exposure, half_shot.baseline_exposure) &&
            s.no_color == half_shot.no_color && s.camera == half_shot.camera &&
            s.lens == half_shot.lens);
      if (differs) hooks::log("RAW: the whole light's shot isn't the one read at half the size");
      answer = std::make_shared<const raw::Decoded>(std::move(*whole));
    }
  } catch (...) {
    // Out of memory in the decoder: the session hears of a failed decode instead.
    answer.reset();
  }
  hooks::log(fmt::format("RAW whole light made in {:.0f} ms after the preview's{}",
                         ms_between(t0, Clock::now()), answer ? "" : " (failed)"));
  bytes.reset();
  tx.send(std::move(answer));
  if (wake) wake();
}

}  // namespace

std::expected<raw::Decoded, RawError> decode_prepared(std::span<const std::uint8_t> bytes,
                                                      std::uint32_t kind, std::uint32_t quality,
                                                      const std::int32_t* cancel,
                                                      Clock::time_point start,
                                                      std::uint32_t* data_errors) {
  const hugemem::ReuseScope reuse;  // as in finish_handle
  auto d = decode_light(bytes, kind, quality, cancel);
  if (!d) return std::unexpected(std::move(d.error()));
  if (data_errors) *data_errors = d->meta.data_errors;
  return prepared(std::move(*d), bytes, kind, true, start);
}

io::FileError open_error(const RawError& e) {
  const auto kind =
      e.code == pa_raw_cancelled_code() ? io::FileErrorKind::Cancelled : io::FileErrorKind::Corrupt;
  return {fmt::format("LibRaw {}: {}", e.code, e.text), kind};
}

std::optional<develop::DevelopDocument> stored_develop(const fs::path& path,
                                                       std::string_view fingerprint) {
  // The sidecar first: it travels with the photo and is what the user last saw written.
  if (auto doc = develop_text::read_sidecar(path);
      doc && doc->has_develop && doc->fingerprint == fingerprint)
    return doc;
  const catalog::Locked locked = catalog::lock();
  if (!locked.catalog()) return std::nullopt;
  auto stored = catalog::develop_by_fingerprint(locked, *locked.catalog(), fingerprint);
  return stored ? std::move(*stored) : std::nullopt;
}

std::optional<std::pair<fs::path, develop::DevelopDocument>> develop_to_store(
    document::Document& doc) {
  if (doc.sidecar_failed) return std::nullopt;
  auto changed = document::develop_changed_since_stored(doc);
  if (!changed) return std::nullopt;
  auto& [path, entry] = *changed;
  const document::Layer* layer = nullptr;
  for (const document::Layer& l : doc.content.layers)
    if (l.raw && l.raw->name == entry.source) {
      layer = &l;
      break;
    }
  if (!layer) return std::nullopt;
  develop::DevelopDocument out;
  if (const auto& slot = layer->raw->decode) {
    out.fingerprint = slot->fingerprint;
    // A layer that holds its file's bytes: the print is taken from them, as the open does.
    if (out.fingerprint.empty() && slot->bytes) out.fingerprint = raw::fingerprint(*slot->bytes);
  }
  out.geometry = layer->raw->geometry;
  out.develop = entry.develop;
  out.size = {entry.width, entry.height};
  out.has_develop = true;
  // Marked either way: a write that failed is not tried again for the same settings.
  document::mark_develop_stored(doc, entry);
  return std::pair{path, std::move(out)};
}

std::expected<void, io::FileError> store_develop(document::Document& doc) {
  auto store = develop_to_store(doc);
  if (!store) return {};
  return develop_text::store_develop(store->first, std::move(store->second));
}

develop::Develop layer_develop(const raw::Decoded& decoded,
                               const std::optional<develop::DevelopDocument>& stored,
                               std::uint8_t process) {
  develop::RawFacts facts;
  facts.has_profile = decoded.profile.has_value();
  facts.clip = decoded.clip;
  facts.pano = decoded.pano;
  facts.bw = decoded.bw;
  develop::Develop d = develop::Develop::defaults_for_raw(facts);
  if (stored) {
    // A stored film-scan flag is not taken over: the scan conversion is chosen anew per open.
    const bool scan = d.scan;
    d = stored->develop;
    d.scan = scan;
  }
  d.process = process;
  return d;
}

namespace {

// What the open knows before any pixel is decoded: the metadata within the size guard, the
// settings stored for the bytes and the process they are decoded with.
struct Probe {
  RawMeta meta;
  std::string fingerprint;
  std::optional<develop::DevelopDocument> stored;
  std::uint8_t process = 0;
  std::uint32_t kind = 0;
};

std::expected<Probe, io::FileError> probe(const fs::path& path,
                                          std::span<const std::uint8_t> bytes) {
  auto meta = read_info(bytes);
  if (!meta)
    return std::unexpected(
        io::FileError{fmt::format("LibRaw {}: {}", meta.error().code, meta.error().text),
                      io::FileErrorKind::Unsupported});
  if (auto ok = raster::check_dimensions(meta->width, meta->height, DECODE_EXTRA_BYTES,
                                         io::decode_budget());
      !ok)
    return std::unexpected(io::FileError{ok.error().message, ok.error().kind});
  Probe p;
  p.meta = std::move(*meta);
  p.fingerprint = raw::fingerprint(bytes);
  p.stored = stored_develop(path, p.fingerprint);
  p.process =
      session::open_process(p.stored ? std::optional<std::uint8_t>(p.stored->develop.process)
                                     : std::optional<std::uint8_t>());
  p.kind = session::decode_kind(p.process);
  return p;
}

// The raw state of the new layer: the stored settings over the decode's defaults, the shot, and
// the file the layer develops from.
document::RawSource raw_source(const Probe& p, const raw::Decoded& decoded, const fs::path& path,
                               std::string name, std::uint64_t decoded_width,
                               std::uint64_t decoded_height) {
  document::RawSource source;
  source.name = std::move(name);
  source.develop = layer_develop(decoded, p.stored, p.process);
  source.full_width = decoded_width;
  source.full_height = decoded_height;
  source.shot = decoded.shot;
  auto slot = std::make_shared<document::DecodeSlot>();
  slot->path = path;
  slot->fingerprint = p.fingerprint;
  source.decode = std::move(slot);
  return source;
}

// The developed size: the stored edits replayed from the decoded size (those that no longer fit
// dropped, the rest kept in `source`); a stored developed size wins when it fits the open's
// memory budget.
std::pair<std::uint64_t, std::uint64_t> stored_size(
    document::RawSource& source, const std::optional<develop::DevelopDocument>& stored,
    std::uint64_t w, std::uint64_t h) {
  std::pair<std::uint64_t, std::uint64_t> size{w, h};
  if (!stored) return size;
  source.geometry = session::fitted_geometry(stored->geometry, size);
  const auto [sw, sh] = stored->size;
  if (sw > 0 && sh > 0 && raster::check_dimensions(sw, sh, 0, io::decode_budget())) size = {sw, sh};
  return size;
}

}  // namespace

std::expected<document::DocumentContent, io::FileError> open_document(
    const fs::path& path, std::span<const std::uint8_t> bytes, const std::string& layer_name,
    const job::JobPtr& job) {
  gpu::compile_in_background(gpu::KernelGroup::Develop);
  auto probed = probe(path, bytes);
  if (!probed) return std::unexpected(std::move(probed.error()));
  const auto t0 = Clock::now();
  auto decoded = decode_prepared(bytes, probed->kind, QUALITY, cancel_word(job), t0);
  if (!decoded) return std::unexpected(open_error(decoded.error()));
  const double decode_ms = ms_between(t0, Clock::now());

  // The source carries the camera file's name, whatever the layer is called.
  document::RawSource source = raw_source(*probed, *decoded, path, path.filename().string(),
                                          decoded->width, decoded->height);
  const auto [W, H] = stored_size(source, probed->stored, decoded->width, decoded->height);
  constexpr auto space = static_cast<std::uint8_t>(color::WorkingSpace::ProPhoto);
  const auto t2 = Clock::now();
  const auto repaired = session::dust_repairs(*decoded, source.develop.dust);
  const gpu::develop::RawInput in{decoded->view(repaired),
                                  repaired.empty() ? decoded->generation : 0};
  gpu::develop::DriverLimits limits;
  limits.host_band = gpu::develop::HOST_WHOLE_BAND_PIXELS;
  auto developed = [&]() -> std::expected<raster::Rgba16Raster, gpu::GpuError> {
    job::ScopedCurrent current(job);
    if (source.geometry.empty())
      return develop_pixels(*decoded, in, source.develop, space, 1.0f, limits);
    auto px = gpu::composite::develop_layer(source, gpu::develop::shot_from(decoded->shot), in,
                                            gpu::develop::RawAnalysis::from_decoded(*decoded),
                                            document::MODE_RGB, space, 1.0f, W, H, limits);
    if (!px) return std::unexpected(px.error());
    return std::move(px->pixels);
  }();
  // Without a GPU there is nothing to show: a placeholder would be placed as a gray layer.
  if (!developed) return std::unexpected(io::gpu_error(developed.error()));
  hooks::log(fmt::format(
      "RAW opened: decoded in {:.0f} ms, developed at full size ({}×{}) in "
      "{:.0f} ms",
      decode_ms, developed->width(), developed->height(), ms_between(t2, Clock::now())));
  source.key = raw::settings_key(source.develop, source.geometry, document::MODE_RGB, space,
                                 developed->width(), developed->height());
  document::DocumentContent doc = document::from_single_layer(std::move(*developed), layer_name);
  doc.space = space;
  doc.mode = document::MODE_RGB;
  doc.layers.front().raw = std::move(source);
  return doc;
}

std::optional<float> first_picture_scale(std::uint64_t w, std::uint64_t h, std::uint64_t sw,
                                         std::uint64_t sh, float reduced_scale) {
  if (w == 0 || h == 0 || sw == 0 || sh == 0) return std::nullopt;
  const float fit = std::min(static_cast<float>(sw) / static_cast<float>(w),
                             static_cast<float>(sh) / static_cast<float>(h));
  return session::screen_scale(fit, std::max(w, h), reduced_scale);
}

namespace {

// The photo developed at the screen's size (first_picture_scale) and its screen form, for a
// document without stored geometry; none when it cannot be made (the preview follows anyway).
std::optional<session::ScreenPart> first_picture(const raw::Decoded& decoded,
                                                 std::span<const raw::RepairedPixel> repaired,
                                                 const document::RawSource& source, std::uint64_t w,
                                                 std::uint64_t h, std::uint8_t space, float scale) {
  if (!source.geometry.empty()) return std::nullopt;
  const std::uint64_t fw = session::scaled_side(w, scale), fh = session::scaled_side(h, scale);
  const auto rgb = decoded.view(repaired).rgb_pixels(fw, fh);
  const gpu::develop::RawInput in{raw::RawImage::from_f32(rgb, fw, fh), 0, decoded.view(repaired)};
  auto px = develop_pixels(decoded, in, source.develop, space, scale, {});
  if (!px) return std::nullopt;
  auto display = session::screen_bytes(*px);
  if (!display) return std::nullopt;
  return session::ScreenPart{std::move(*px), {0, 0, fw, fh}, scale, std::move(display)};
}

}  // namespace

std::expected<Opened, io::FileError> open_file(const OpenRequest& job) {
  const std::string& name = job.file_name;
  const std::uint64_t preview_size = job.preview_size;
  const auto failed = [](io::FileError e) { return std::unexpected(std::move(e)); };
  // The develop's kernels compile on the "gpu" thread while the file is read and decoded.
  gpu::compile_in_background(gpu::KernelGroup::Develop);
  const auto t0 = Clock::now();

  // Read whole; a FIFO or device at a stored path would block, so only regular files are read.
  auto read = raw::read_file(job.path);
  if (!read) return failed(std::move(read.error()));
  const auto bytes = std::make_shared<const raw::Bytes>(std::move(*read));
  const auto t1 = Clock::now();
  // Once the file is read the open's times are logged however it ends, failed opens included.
  struct LogTimes {
    const std::string& name;
    Clock::time_point t0, t1;
    ~LogTimes() {
      hooks::log(fmt::format("RAW {}: read {:.0f} ms, opened in {:.0f} ms in all", name,
                             ms_between(t0, t1), ms_between(t0, Clock::now())));
    }
  } log_times{name, t0, t1};
  // The camera's own picture shows while the decode runs.
  if (job.on_read) job.on_read(*bytes);

  // Metadata and the size guard, before any pixel is decoded.
  auto probed = probe(job.path, *bytes);
  if (!probed) return failed(std::move(probed.error()));
  const RawMeta* meta = &probed->meta;
  const auto& stored = probed->stored;
  const std::uint32_t kind = probed->kind;
  const std::int32_t* cancel = cancel_word(job.job);

  // Decode: one step, or staged through an open handle that keeps the raw data for the whole
  // light after a half-size pass.
  const auto t_dec = Clock::now();
  Stage stage;
  bool half = false;
  const bool linear = load_linear_dng(*bytes, false, false).has_value();
  if (!linear && session::staged_open(meta->width, meta->height, preview_size)) {
    RawInfo info{};
    std::int32_t code = 0;
    Handle handle(pa_raw_open(bytes->data(), bytes->size(), QUALITY, demosaic::hooks_for(kind),
                              &info, cancel, &code));
    if (!handle.h) return failed(open_error(raw_error(code == 0 ? -1 : code)));
    std::int32_t ow = 0, oh = 0;
    pa_raw_output_size(handle.h, &ow, &oh);
    const std::uint64_t w = static_cast<std::uint64_t>(std::max(ow, 0));
    const std::uint64_t h = static_cast<std::uint64_t>(std::max(oh, 0));
    if (pa_raw_is_plain_bayer(handle.h)) {
      const auto start = Clock::now();
      auto d = processed(handle, 1, 0, info);
      if (!d) return failed(open_error(d.error()));
      if (d->meta.width == (w + 1) / 2 && d->meta.height == (h + 1) / 2) {
        stage.data_errors = d->meta.data_errors;
        // Measurements need the whole light; the half image only has to look right.
        stage.decoded = std::make_shared<const raw::Decoded>(
            prepared(std::move(*d), *bytes, kind, false, start));
        stage.handle.emplace(std::move(handle));
        stage.whole_width = w;
        stage.whole_height = h;
        half = true;
      }
    }
    if (!half) {
      auto whole = finish_handle(std::move(handle), *bytes, kind, &stage.data_errors);
      if (!whole) return failed(open_error(whole.error()));
      stage.decoded = std::make_shared<const raw::Decoded>(std::move(*whole));
    }
  } else {
    auto whole = decode_prepared(*bytes, kind, QUALITY, cancel, t_dec, &stage.data_errors);
    if (!whole) return failed(open_error(whole.error()));
    stage.decoded = std::make_shared<const raw::Decoded>(std::move(*whole));
  }
  const double decode_ms = ms_between(t_dec, Clock::now());

  // The full size: the decoded size, or the whole light's size for a half decode, through the
  // stored geometry; a stored developed size that fits memory wins.
  std::uint64_t W = stage.decoded->width, H = stage.decoded->height;
  if (half) {
    W = stage.whole_width;
    H = stage.whole_height;
  }
  const std::uint64_t decoded_w = W, decoded_h = H;
  document::RawSource source =
      raw_source(*probed, *stage.decoded, job.path, job.source_name, decoded_w, decoded_h);
  std::tie(W, H) = stored_size(source, stored, W, H);

  // The preview, at the reduced copy's size.
  Opened hand = documents(source, W, H, job.layer_name, preview_size);
  hand.data_errors = stage.data_errors;
  const auto repaired = session::dust_repairs(*stage.decoded, source.develop.dust);
  // First the photo as the screen shows it, when that is much smaller than the preview.
  if (const auto fs =
          first_picture_scale(W, H, job.screen_width, job.screen_height, hand.reduced.scale);
      fs && job.on_first_picture && W == decoded_w && H == decoded_h) {
    const auto t_first = Clock::now();
    job::ScopedCurrent current(job.job);
    hand.first = first_picture(*stage.decoded, repaired, source, W, H, hand.doc.space, *fs);
    if (hand.first) {
      job.on_first_picture(*hand.first->display);
      hooks::log(fmt::format("RAW {}: picture at the screen's size ({}×{}) developed in {:.0f} ms",
                             name, hand.first->pixels.width(), hand.first->pixels.height(),
                             ms_between(t_first, Clock::now())));
    }
  }
  const auto t_dev = Clock::now();
  document::Layer& reduced_layer = hand.reduced.layers.front();
  const std::uint64_t pw = hand.reduced.width, ph = hand.reduced.height;
  const bool fits = pw == W && ph == H;
  // The develop's input is the decoded light at the preview's scale; the edits then take it to
  // the preview's size (the two differ once the photo is cropped or scaled).
  const float s = hand.reduced.scale;
  const std::uint64_t iw = session::scaled_side(decoded_w, s),
                      ih = session::scaled_side(decoded_h, s);
  std::shared_ptr<session::ReducedInput> input;
  if (!fits || half) {
    input = std::make_shared<session::ReducedInput>();
    input->rgb = stage.decoded->view(repaired).rgb_pixels(iw, ih);
    input->width = iw;
    input->height = ih;
  }
  gpu::develop::RawInput in =
      input ? gpu::develop::RawInput{raw::RawImage::from_f32(input->rgb, iw, ih), 0,
                                     stage.decoded->view(repaired)}
            : gpu::develop::RawInput{stage.decoded->view(repaired),
                                     repaired.empty() ? stage.decoded->generation : 0};
  // A develop from the reduced copy keeps nothing for a later one (the copy's upload has a key
  // of its own that never comes again), so on a device whose textures are the host's memory it
  // runs in lean bands instead of holding its whole chain at once.
  gpu::develop::DriverLimits limits;
  if (input) {
    limits.host_single_pass = gpu::develop::HOST_BAND_PIXELS;
    limits.host_band = gpu::develop::HOST_PREVIEW_BAND_PIXELS;
  }
  auto developed = [&]() -> std::expected<raster::Rgba16Raster, gpu::GpuError> {
    job::ScopedCurrent current(job.job);
    if (source.geometry.empty())
      return develop_pixels(*stage.decoded, in, source.develop, hand.doc.space, s, limits);
    auto px = gpu::composite::develop_layer(
        *reduced_layer.raw, gpu::develop::shot_from(stage.decoded->shot), in,
        gpu::develop::RawAnalysis::from_decoded(*stage.decoded), hand.reduced.mode,
        hand.reduced.space, s, pw, ph, limits);
    if (!px) return std::unexpected(px.error());
    return std::move(px->pixels);
  }();
  // No GPU included: a document of mid-gray placeholder pixels would stand for the photo, and
  // could be saved as it, so the open fails with the reason instead.
  if (!developed) return failed(io::gpu_error(developed.error()));
  *reduced_layer.pixels() = std::move(*developed);
  reduced_layer.raw->key =
      raw::settings_key(reduced_layer.raw->develop, reduced_layer.raw->geometry, hand.reduced.mode,
                        hand.reduced.space, pw, ph);
  if (fits) {
    // The photo fits the preview: the full size is developed already.
    document::Layer& full = hand.doc.layers.front();
    *full.pixels() = *reduced_layer.pixels();
    full.raw->key = reduced_layer.raw->key;
  }
  const double develop_ms = ms_between(t_dev, Clock::now());
  hooks::log(fmt::format(
      "RAW opened: decoded in {:.0f} ms, preview ({}×{}) developed from {} in {:.0f} ms, full "
      "size ({}×{}) to come",
      decode_ms, pw, ph, half ? "half the size" : "the whole light", develop_ms, W, H));

  hand.decode.decoded = stage.decoded;
  hand.decode.full_width = decoded_w;
  hand.decode.full_height = decoded_h;
  hand.decode.job = job.job;
  if (input && !half)
    hand.decode.reduced = session::OpenReduced{iw, ih, source.develop.dust, input};
  if (half) {
    auto [tx, rx] = chan::make<session::DecodeAnswer>();
    hand.decode.running = std::move(rx);
    hand.decode.job = job::make_job();
    auto body = std::make_shared<std::function<void()>>(
        [h = std::make_shared<Handle>(std::move(*stage.handle)), bytes, kind,
         shot = stage.decoded->shot, tx = std::move(tx), wake = job.wake]() mutable {
          whole_light(std::move(*h), std::move(bytes), kind, std::move(shot), std::move(tx),
                      std::move(wake));
        });
    stage.handle.reset();
    // A thread that cannot start is logged by the spawner; the session then hears a gone sender
    // and reports the decode as failed.
    (void)(job.spawner && job.spawner("raw", [body] { (*body)(); }));
  }
  return hand;
}

namespace {

// The decode thread's steps: the metadata's image size and the prepared decode.
session::DecodeSteps decode_steps() {
  session::DecodeSteps s;
  s.read_info = [](const raw::Bytes& bytes) -> std::expected<session::ImageSize, std::string> {
    auto meta = read_info(bytes);
    if (!meta)
      return std::unexpected(fmt::format("LibRaw {}: {}", meta.error().code, meta.error().text));
    return session::ImageSize{meta->width, meta->height};
  };
  s.decode = [](const raw::SharedBytes& bytes, std::uint32_t kind, std::uint32_t quality,
                Clock::time_point start) -> std::expected<raw::Decoded, std::string> {
    auto d = decode_prepared(*bytes, kind, quality, cancel_word(job::current()), start);
    if (!d) {
      hooks::log(fmt::format("LibRaw {}: {}", d.error().code, d.error().text));
      return std::unexpected(fmt::format("LibRaw {}: {}", d.error().code, d.error().text));
    }
    return std::move(*d);
  };
  return s;
}

}  // namespace

session::Services session_services(session::Spawner spawner) {
  session::Services s;
  s.spawner = std::move(spawner);
  s.decode = decode_steps();
  s.develop = session::gpu_develop();
  s.render_part = session::gpu_part();
  s.haze = session::gpu_haze();
  return s;
}

}  // namespace editor_raw
