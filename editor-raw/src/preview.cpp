#include "preview.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <variant>

#include "catalog/db.hpp"
#include "catalog/statements.hpp"
#include "demosaic/mod.hpp"
#include "gpu/composite_develop.hpp"
#include "gpu/develop/full.hpp"
#include "gpu/develop/inputs.hpp"
#include "highlights.hpp"
#include "io/decode.hpp"
#include "io/mod.hpp"
#include "job.hpp"
#include "open.hpp"
#include "pa_raw.hpp"
#include "raw/linear.hpp"
#include "raw/source.hpp"
#include "session/decode.hpp"
#include "session/open.hpp"

namespace editor_raw {

namespace {

constexpr std::int32_t PREVIEW_QUALITY = 3;
constexpr std::uint64_t PREVIEW_LONG_SIDE = 768;

std::uint64_t nearest(float v) {
  const float r = std::round(v);
  if (!(r > 0.0f)) return 0;
  if (r >= 18446744073709551616.0f) return UINT64_MAX;
  return static_cast<std::uint64_t>(r);
}

const std::int32_t* preview_cancel_word() {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::int32_t));
  const auto& job = job::current();
  return job ? reinterpret_cast<const std::int32_t*>(&job->cancel) : nullptr;
}

std::optional<catalog::Thumbnail> from_embedded(std::optional<Thumbnail> t) {
  if (!t) return std::nullopt;
  const auto [picture, turns] = embedded_picture(*t);
  return library::thumbnail_from_embedded(picture, turns);
}

// The half-size decode with the decode-time processing, or nothing.
std::optional<raw::Decoded> half_decode(std::span<const std::uint8_t> bytes, std::uint32_t kind) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<DecodedRaw> d = load_linear_dng(bytes, true, true);
  if (!d) {
    RawInfo info{};
    FloatTarget target;
    const std::int32_t code = pa_raw_decode_floats(bytes.data(), bytes.size(), 1, PREVIEW_QUALITY,
                                                   demosaic::hooks_for(kind), &info, target.sink(),
                                                   preview_cancel_word());
    auto r = target.finish(code, info);
    if (!std::holds_alternative<DecodedRaw>(r)) return std::nullopt;
    d = std::move(std::get<DecodedRaw>(r));
  }
  highlights::Prepared p =
      highlights::prepare(linear_image(std::move(*d)), bytes, false, kind,
                          static_cast<std::uint32_t>(PREVIEW_QUALITY), false, start);
  p.decoded.shot = std::move(p.shot);
  p.decoded.generation = gpu::develop::new_generation();
  return std::move(p.decoded);
}

}  // namespace

std::optional<develop::DevelopDocument> stored_settings(const std::filesystem::path& path,
                                                        std::string_view fingerprint) {
  if (auto side = stored_develop(path, fingerprint)) return side;
  const catalog::Locked locked = catalog::lock();
  if (!locked.catalog()) return std::nullopt;
  auto found = catalog::develop_by_fingerprint(locked, *locked.catalog(), fingerprint);
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::pair<library::EmbeddedPicture, std::uint8_t> embedded_picture(const Thumbnail& t) {
  library::EmbeddedPicture p;
  std::uint8_t turns = 0;
  if (const auto* j = std::get_if<Jpeg>(&t)) {
    p.jpeg = true;
    p.bytes = j->bytes;
    turns = j->rotation;
  } else {
    const auto& b = std::get<Rgb8>(t);
    p.jpeg = false;
    p.bytes = b.bytes;
    p.width = b.width;
    p.height = b.height;
    turns = b.rotation;
  }
  return {std::move(p), turns};
}

std::pair<std::uint64_t, std::uint64_t> edited_size(std::uint64_t w, std::uint64_t h,
                                                    std::span<const develop::GeomOp> geometry) {
  for (const auto& op : geometry) {
    if (std::holds_alternative<develop::Rotate>(op)) {
      std::swap(w, h);
    } else if (const auto* c = std::get_if<develop::Crop>(&op)) {
      w = std::max<std::uint64_t>(c->width, 1);
      h = std::max<std::uint64_t>(c->height, 1);
    } else if (const auto* c = std::get_if<develop::CropTo>(&op)) {
      w = std::max<std::uint64_t>(nearest(c->width), 1);
      h = std::max<std::uint64_t>(nearest(c->height), 1);
    } else if (const auto* s = std::get_if<develop::Scale>(&op)) {
      w = std::max<std::uint64_t>(s->width, 1);
      h = std::max<std::uint64_t>(s->height, 1);
    }
  }
  return {w, h};
}

std::optional<catalog::Thumbnail> library_preview(const std::filesystem::path& path,
                                                  const StoredLookup& stored,
                                                  const document::Compositor& composite) {
  const auto fingerprint = raw::file_fingerprint(path);
  if (!fingerprint) return std::nullopt;
  const std::optional<develop::DevelopDocument> settings =
      stored ? stored(path, *fingerprint) : stored_settings(path, *fingerprint);
  // Without stored settings the camera's own picture is the cheapest: read by path, nothing
  // decoded. A path with a NUL in it cannot be handed over as a C string.
  if (!settings && path.native().find('\0') == std::string::npos) {
    void* image = nullptr;
    std::int32_t flip = 0;
    const std::int32_t code = pa_raw_thumbnail_file(path.c_str(), &image, &flip);
    if (auto t = from_embedded(thumbnail(code, image, flip))) return t;
  }
  auto bytes = raw::read_regular_file(path);
  if (!bytes) return std::nullopt;
  if (!settings)
    if (auto t = from_embedded(thumbnail_of(*bytes))) return t;

  // A photo the editor would refuse to open for its size is not decoded for its thumbnail
  // either: a few hundred kilobytes of DNG whose strips share their bytes can claim gigabytes.
  const auto meta = read_info(*bytes);
  if (meta && !raster::check_dimensions(meta->width, meta->height, 0, io::decode_budget()))
    return std::nullopt;
  const std::uint8_t process = session::open_process(
      settings ? std::optional<std::uint8_t>(settings->develop.process) : std::nullopt);
  auto decoded = half_decode(*bytes, session::decode_kind(process));
  if (!decoded) return std::nullopt;
  const std::uint64_t wd = decoded->width, hd = decoded->height;
  // The stored geometry and sizes are in the whole frame's pixels, of which the half decode is
  // ceil(w / 2) x ceil(h / 2); taken as the whole frame, a crop landed twice as far out.
  std::uint64_t fw = 2 * wd, fh = 2 * hd;
  if (meta && (meta->width + 1) / 2 == wd && (meta->height + 1) / 2 == hd) {
    fw = meta->width;
    fh = meta->height;
  }
  bytes->clear();

  document::RawSource source;
  source.name = "RAW";
  source.develop = layer_develop(*decoded, settings, process);
  if (settings) source.geometry = settings->geometry;
  source.full_width = fw;
  source.full_height = fh;
  source.shot = decoded->shot;

  const auto [wr, hr] = edited_size(fw, fh, source.geometry);
  auto [wo, ho] = std::pair{wr, hr};
  // As the open takes it: a stored size the editor could not hold is the sidecar's claim, and a
  // line of text would otherwise size the develop at gigabytes.
  if (settings && settings->size.first > 0 && settings->size.second > 0 &&
      raster::check_dimensions(settings->size.first, settings->size.second, 0,
                               io::decode_budget())) {
    wo = settings->size.first;
    ho = settings->size.second;
  }
  // The develop's scale is its input's to the whole frame, which the half decode bounds: a
  // small crop gives a smaller picture rather than an enlarged one.
  const float s = std::min({static_cast<float>(PREVIEW_LONG_SIDE) /
                                static_cast<float>(std::max({wr, hr, std::uint64_t{1}})),
                            static_cast<float>(wd) / static_cast<float>(fw),
                            static_cast<float>(hd) / static_cast<float>(fh)});
  const std::uint64_t iw = std::clamp<std::uint64_t>(nearest(static_cast<float>(fw) * s), 1, wd);
  const std::uint64_t ih = std::clamp<std::uint64_t>(nearest(static_cast<float>(fh) * s), 1, hd);
  const std::vector<raw::Rgb> rgb = decoded->view().rgb_pixels(iw, ih);
  const gpu::develop::RawInput input{raw::RawImage::from_f32(rgb, iw, ih), 0, decoded->view()};
  auto developed = gpu::composite::develop_layer(
      source, gpu::develop::shot_from(decoded->shot), input,
      gpu::develop::RawAnalysis::from_decoded(*decoded), document::MODE_RGB,
      static_cast<std::uint8_t>(color::WorkingSpace::ProPhoto), s,
      std::max<std::uint64_t>(1, nearest(static_cast<float>(wo) * s)),
      std::max<std::uint64_t>(1, nearest(static_cast<float>(ho) * s)));
  if (!developed) return std::nullopt;
  document::DocumentContent doc = document::from_single_layer(std::move(developed->pixels), "RAW");
  doc.space = static_cast<std::uint8_t>(color::WorkingSpace::ProPhoto);
  return composite ? catalog::thumbnail_jpeg(doc, composite) : catalog::thumbnail_jpeg(doc);
}

}  // namespace editor_raw
