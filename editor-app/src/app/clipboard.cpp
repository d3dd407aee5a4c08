/*
 * Renders the copied part of a document to 8-bit sRGB for the system clipboard, and turns a
 * clipboard image or file list into a new document, a placed layer or open requests. A copy takes
 * a snapshot of what it needs, renders it either at once or as a background operation, and hands
 * the pixels to finish_copy, which starts the write. The writer answers later through a channel,
 * so poll must run every frame: it alone records the copy origin and queues a cut's delete. A
 * paste reads that origin to put an image of the same size back where it came from.
 */
#include "app/clipboard.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/bgop.hpp"
#include "app/jobs.hpp"
#include "app/openjob.hpp"
#include "app/placed.hpp"
#include "app/state.hpp"
#include "cmyk/mod.hpp"
#include "gpu/document_composite.hpp"
#include "mode.hpp"
#include "raster/build.hpp"
#include "raster/map.hpp"
#include "raster/mode.hpp"
#include "raster/place.hpp"
#include "raster/space.hpp"
#include "raw/key.hpp"
#include "select/selection.hpp"
#include "shell/logfile.hpp"
#include "shell/sysclip.hpp"

namespace clipboard {

namespace {

// A put whose writer has not answered yet, with what its success changes.
struct PendingPut {
  std::uint64_t doc_id = 0;
  raster::Rect rect;
  bool cut = false;
  // Receives the single answer of this put's callback. If the callback is dropped without being
  // called, the channel ends and poll reports a failed copy.
  std::shared_ptr<chan::Receiver<std::expected<void, std::string>>> answer;
};

// The module's state in the App record.
struct State {
  // Set by poll after a successful write; a failed copy leaves the previous origin in place.
  std::optional<CopyOrigin> origin;
  std::vector<PendingPut> puts;
};

// Delay before the next repaint while a put is unanswered, so that poll runs again even when the
// user does nothing.
constexpr int PUT_POLL_MS = 50;

// The two masks multiplied (either may be missing); none when both are.
std::optional<raster::MaskRaster> product(const std::optional<raster::MaskRaster>& a,
                                          const std::optional<raster::MaskRaster>& b) {
  if (!a) return b;
  // The masks are multiplied tile by tile, which needs equal sizes; with different sizes the first
  // mask is used alone.
  if (!b || b->width() != a->width() || b->height() != a->height()) return a;
  raster::MaskRaster out = *a;
  // Slots are independent: each worker reads one tile of both masks and writes only the same slot
  // of the result.
  job::parallel_for(out.slot_count(), [&](std::size_t s) {
    const auto ta = a->tile(s).elems();
    const auto tb = b->tile(s).elems();
    auto w = raster::TileWriter<std::uint16_t>::for_overwrite();
    auto e = w.elems();
    // Full coverage is 65535, so the product is divided by it, with half added for rounding: 32768
    // times 32768 gives 16384, and a factor of 65535 leaves the other value as it was. The largest
    // sum, 65535 x 65535 + 32767 = 4294868992, still fits in 32 bits.
    for (std::size_t i = 0; i < e.size(); ++i)
      e[i] = static_cast<std::uint16_t>((std::uint32_t{ta[i]} * tb[i] + 32767) / 65535);
    out.set_tile(s, std::move(w));
  });
  return out;
}

std::optional<raster::ByteImage> render_layer(const raster::Rgba16Raster& pixels,
                                              const raster::Rgba16Raster* k_plane,
                                              const CopySource& s,
                                              const std::optional<raster::MaskRaster>& mask) {
  // Only CMYK pixels that come with a K plane get the transform to RGB; in other cases an empty
  // one is passed.
  const raster::PixelTransform to_rgb = s.mode == color::ColorMode::Cmyk && k_plane
                                            ? placed::to_rgb(s.space)
                                            : raster::PixelTransform{};
  auto bytes = raster::rgba16_rect_to_rgba8(pixels, k_plane, s.mode, s.space, s.rect,
                                            mask ? &*mask : nullptr, to_rgb);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<raster::ByteImage> render_merged(const document::DocumentContent& c,
                                               const CopySource& s, const RenderServices& sv) {
  if (!sv.composite) return std::nullopt;
  auto comp = sv.composite(c);
  if (!comp) return std::nullopt;
  const raster::Rect r = s.rect;
  // Neither is zero here, because render_rgba8 answers an empty rectangle before it gets this far.
  // The ends are exclusive, so a plain difference is the size.
  const std::uint64_t w = r.x1 - r.x0, h = r.y1 - r.y0;
  // Cut first, so that the conversions below work on the copied area only.
  raster::RgbaRaster cut = raster::rgba_from_rgba_rows(w, h, {0, 0, 0, 0}, raster::Rect{0, 0, w, h},
                                                       comp->colour, r.x0, r.y0);
  raster::RgbaRaster rgb;
  if (s.mode == color::ColorMode::Cmyk && comp->k) {
    // The K plane is cut to the same area as the colour, so that both line up pixel for pixel. It
    // starts from 1, the float form of the 65535 that raster_white fills with.
    const raster::RgbaRaster k = raster::rgba_from_rgba_rows(
        w, h, {1, 1, 1, 1}, raster::Rect{0, 0, w, h}, *comp->k, r.x0, r.y0);
    // The full-size composite is released before the conversion allocates its result, which keeps
    // peak memory down; what is still needed is in the two cut rasters.
    comp.value() = {};
    rgb = cmyk::image_to_rgb(cut, &k, s.space);
  } else {
    comp.value() = {};
    rgb = mode::image_to_rgb(cut, s.mode, s.space);
  }
  cut = raster::RgbaRaster{};
  // The mode conversion had to come first: it gives RGB in the document's own space, and this step
  // takes that RGB to sRGB.
  rgb = raster::convert_space_rgba(rgb, s.space, color::WorkingSpace::Srgb, true);
  auto img = raster::new_byte_image(w, h);
  if (!img) return std::nullopt;
  // The selection mask covers the whole document while the raster starts at the rectangle's
  // corner, so the corner is passed along to find the matching coverage.
  raster::rgba_to_rgba8_rows(
      std::span<std::uint8_t>(img->bytes),
      raster::RowContext<raster::Rgba>{rgb, s.selection ? &*s.selection : nullptr, r.x0, r.y0});
  return std::move(*img);
}

// A RAW pixel layer whose pixels show a develop of other settings than its current ones.
bool stale_raw(const document::DocumentContent& c, std::size_t index) {
  if (index >= c.layers.size()) return false;
  const document::Layer& l = c.layers[index];
  // A layer with NO_DEVELOP_KEY is left as it is: its pixels are copied without a new develop, the
  // same rule App::copy applies to the active layer.
  if (!l.raw || !l.is_pixels() || l.raw->key == document::NO_DEVELOP_KEY) return false;
  return !raw_layer_current(c, index);
}

}  // namespace

// The App's render services: its composite hook (the GPU's in the program) and the full-size
// RAW develop.
RenderServices services_of(const app::App& app) {
  // The hook is captured by value, so the services can be used on the operation thread without
  // reaching back into the App. Without a hook the GPU composite stays in place.
  RenderServices s = gpu_services();
  if (app.hooks.composite)
    s.composite = [compose = app.hooks.composite](const document::DocumentContent& c)
        -> std::expected<document::Composite, document::CompositeError> {
      auto r = compose(c, c.layers.size());
      if (!r) return std::unexpected(document::CompositeError::Failed);
      return std::move(*r);
    };
  return s;
}

// ---- copying ----

std::optional<raster::Rect> copy_rect(std::uint64_t width, std::uint64_t height,
                                      const std::optional<document::SelectionPart>& selection) {
  raster::Rect r{0, 0, width, height};
  // An inverted selection covers what lies outside its shape, so the shape's bounds would miss it.
  // The whole image is taken instead, and the selection's mask then sets the alpha.
  if (selection && !selection->inverted)
    r = selection::pixel_rect(selection::bounds(selection->shape), width, height);
  if (r.x1 <= r.x0 || r.y1 <= r.y0) return std::nullopt;
  return r;
}

bool raw_layer_current(const document::DocumentContent& c, std::size_t index) {
  if (index >= c.layers.size()) return false;
  const document::Layer& l = c.layers[index];
  if (!l.raw) return false;
  const auto* px = l.pixels();
  // Without pixels there is nothing that could be out of date.
  if (!px) return true;
  // A copy takes the photo: pixels that show the fringe view are not current for it.
  develop::Develop photo = l.raw->develop;
  // Changed on a local copy; the layer keeps its own view setting.
  photo.defringe.view = false;
  // The key covers the settings, the geometry, the document's mode and space and the size of the
  // stored pixels, so no pixels need to be compared.
  return l.raw->key ==
         raw::settings_key(photo, l.raw->geometry, c.mode, c.space, px->width(), px->height());
}

RenderServices gpu_services() {
  RenderServices s;
  s.composite = [](const document::DocumentContent& c)
      -> std::expected<document::Composite, document::CompositeError> {
    auto r = document::composite_gpu(c, 0, c.layers.size(), true, document::export_options(c));
    if (!r) return std::unexpected(document::CompositeError::Failed);
    return document::Composite{std::move(r->color), std::move(r->k)};
  };
  // The develop writes into the content it is given, so a caller must pass a copy of its own.
  s.develop = [](document::DocumentContent& c, std::span<const gpu::develop::HeldDecode> held) {
    return gpu::develop::render_full(c, held);
  };
  return s;
}

// A Layer source is rendered from its own pixels and never touches the content. The other kinds
// read the content, after a RAW develop if one is asked for.
std::optional<raster::ByteImage> render_rgba8(const CopySource& s, const RenderServices& sv) {
  // An empty rectangle is an empty image and not a failure, which the caller would report to the
  // user.
  if (s.rect.x1 <= s.rect.x0 || s.rect.y1 <= s.rect.y0) return raster::ByteImage{};
  if (s.kind == CopySource::Kind::Layer) {
    const auto mask = product(s.layer_mask, s.selection);
    return render_layer(s.pixels, s.k_plane ? &*s.k_plane : nullptr, s, mask);
  }
  if (!s.content) return std::nullopt;
  std::optional<document::DocumentContent> developed;
  if (s.develop) {
    if (!sv.develop) return std::nullopt;
    // The source's content is shared and const, so the develop gets its own copy.
    developed = *s.content;
    if (auto r = sv.develop(*developed, s.held); !r) {
      logfile::log(fmt::format("copy: {}", r.error().message));
      return std::nullopt;
    }
  }
  // Both arms name existing objects, so this binds a reference and copies nothing.
  const document::DocumentContent& c = developed ? *developed : *s.content;
  if (s.kind == CopySource::Kind::Merged) return render_merged(c, s, sv);
  if (s.layer_index >= c.layers.size()) return std::nullopt;
  const document::Layer& l = c.layers[s.layer_index];
  // Pixels, K plane and mask are read from the content here: after a develop it holds the new
  // pixels, and the source's own pixel fields are not filled for this kind.
  const auto* px = l.pixels();
  if (!px) return std::nullopt;
  std::optional<raster::MaskRaster> layer_mask;
  if (l.mask && l.mask_enabled) layer_mask = *l.mask;
  return render_layer(*px, l.k_plane ? &*l.k_plane : nullptr, s, product(layer_mask, s.selection));
}

std::optional<std::string> finish_copy(app::App& app, std::uint64_t doc_id, raster::Rect rect,
                                       std::optional<raster::ByteImage> pixels, bool cut) {
  if (!pixels) return app.tr("op.gpu.failed");
  const auto failed = [&](const std::string& why) {
    logfile::log(fmt::format("copy failed: {}", why));
    return app.tr("clip.copy.failed");
  };
  if (!app.hooks.open_clipboard) return failed("no clipboard");
  auto board = app.hooks.open_clipboard();
  if (!board) return failed(board.error());
  auto [tx, rx] = chan::make<std::expected<void, std::string>>();
  // The shared pointer keeps the sender alive for as long as a copy of the callback exists.
  auto sender = std::make_shared<chan::Sender<std::expected<void, std::string>>>(std::move(tx));
  auto put = (*board)->put_image(std::move(*pixels), [sender](std::expected<void, std::string> r) {
    sender->send(std::move(r));
  });
  if (!put) return failed(put.error());
  // Recorded only once the put was accepted, so poll never waits for a write that did not start.
  app.parts.get<State>().puts.push_back(PendingPut{
      doc_id, rect, cut,
      std::make_shared<chan::Receiver<std::expected<void, std::string>>>(std::move(rx))});
  return std::nullopt;
}

// No Ui is at hand in an applier, so the text goes into the App's list of toasts instead of being
// shown directly.
void apply_copy_result(CopyResult r, app::App& app) {
  if (auto text = finish_copy(app, r.doc_id, r.rect, std::move(r.pixels), r.cut))
    app.result_toasts.emplace_back(std::move(*text), true);
}

void poll(app::App& app, app::Ui& ui) {
  auto* st = app.parts.find<State>() ? &app.parts.get<State>() : nullptr;
  if (!st || st->puts.empty()) return;
  std::vector<PendingPut> waiting;
  // The list is emptied before the loop, and the puts without an answer are added back after it.
  // When several answers arrive in one frame, the last successful one sets the origin.
  for (PendingPut& p : std::exchange(st->puts, {})) {
    auto got = p.answer->try_recv();
    if (got.status == chan::Status::Empty) {
      waiting.push_back(std::move(p));
      continue;
    }
    std::expected<void, std::string> outcome =
        got.status == chan::Status::Message
            ? std::move(*got.value)
            : std::unexpected(std::string("the clipboard writer ended without an answer"));
    if (!outcome) {
      logfile::log(fmt::format("copy failed: {}", outcome.error()));
      app.toast(ui, app.tr("clip.copy.failed"), true);
      continue;
    }
    // The rectangle (10, 20)-(110, 70) becomes 100 x 50 at (10, 20).
    st->origin = CopyOrigin{p.rect.x1 - p.rect.x0, p.rect.y1 - p.rect.y0, p.rect.x0, p.rect.y0};
    logfile::log(fmt::format("copied {}x{} at ({}, {})", st->origin->width, st->origin->height,
                             st->origin->x, st->origin->y));
    // A cut deletes only in the document it was copied from, and only once the copy is safe.
    if (p.cut && app.active && app.active->doc.id == p.doc_id)
      app.queue(command::Command::DeleteSelected);
  }
  for (PendingPut& p : waiting) st->puts.push_back(std::move(p));
  if (!st->puts.empty()) ui.repaint_after(PUT_POLL_MS);
}

std::optional<CopyOrigin> copy_origin(const app::App& app) {
  const State* st = app.parts.find<State>();
  return st ? st->origin : std::nullopt;
}

// ---- pasting ----

std::pair<std::int64_t, std::int64_t> paste_position(std::uint64_t doc_w, std::uint64_t doc_h,
                                                     std::uint64_t w, std::uint64_t h,
                                                     const std::optional<CopyOrigin>& o) {
  // The position is checked before the size so that the unsigned differences cannot wrap. A 100 x
  // 50 image copied at (950, 10) does not fit a 1000 x 800 document there, since only 50 columns
  // remain, and goes to the centre at (450, 375).
  if (o && o->width == w && o->height == h && o->x <= doc_w && o->y <= doc_h && w <= doc_w - o->x &&
      h <= doc_h - o->y)
    return {static_cast<std::int64_t>(o->x), static_cast<std::int64_t>(o->y)};
  // Signed, truncating toward zero: a larger image hangs over both sides.
  return {(static_cast<std::int64_t>(doc_w) - static_cast<std::int64_t>(w)) / 2,
          (static_cast<std::int64_t>(doc_h) - static_cast<std::int64_t>(h)) / 2};
}

raster::Rect paste_clip(std::uint64_t doc_w, std::uint64_t doc_h, std::int64_t px, std::int64_t py,
                        std::uint64_t w, std::uint64_t h) {
  const auto clamp = [](std::int64_t v, std::int64_t lo, std::uint64_t hi) {
    return static_cast<std::uint64_t>(
        std::clamp<std::int64_t>(v, lo, static_cast<std::int64_t>(hi)));
  };
  const std::uint64_t x0 = clamp(px, 0, doc_w), y0 = clamp(py, 0, doc_h);
  // The lower bound is the start already clamped, so the end never lies before it. An image 150
  // wide at -25 in a document 100 wide gives 0 to 100; one 10 wide at 120 gives 100 to 100, which
  // is empty.
  const std::uint64_t x1 =
      clamp(px + static_cast<std::int64_t>(w), static_cast<std::int64_t>(x0), doc_w);
  const std::uint64_t y1 =
      clamp(py + static_cast<std::int64_t>(h), static_cast<std::int64_t>(y0), doc_h);
  return raster::Rect{x0, y0, x1, y1};
}

raster::RgbaRaster convert_tiles(std::uint64_t width, std::uint64_t height,
                                 std::span<const std::uint8_t> rgba) {
  return raster::rgba_from_rgba8(width, height, {0, 0, 0, 0}, width, rgba);
}

raster::Rgba16Raster raster_filled(std::uint64_t doc_w, std::uint64_t doc_h,
                                   const raster::Rect& clip, std::int64_t px, std::int64_t py,
                                   const raster::RgbaRaster& pasted, const raster::Rgba16& fill) {
  return raster::rgba16_from_rgba_in_rect(doc_w, doc_h, fill, clip, pasted, px, py, fill);
}

raster::Rgba16Raster raster_white(std::uint64_t doc_w, std::uint64_t doc_h,
                                  const raster::Rect& clip, std::int64_t px, std::int64_t py,
                                  const raster::RgbaRaster& pasted) {
  return raster_filled(doc_w, doc_h, clip, px, py, pasted, {65535, 65535, 65535, 65535});
}

}  // namespace clipboard

// ---- the App's side ----

namespace app {

// Takes the snapshot on the interface thread and then renders it here or on the operation thread.
// A cut removes nothing at this point: the flag travels with the put, and poll queues the delete.
void App::copy(Ui& ui, bool merged, bool cut) {
  using clipboard::CopySource;
  if (!active) return;
  const document::Document& d = active->doc;
  const document::DocumentContent& c = d.content;
  const auto rect = clipboard::copy_rect(c.width, c.height, d.selection);
  if (!rect) return;
  CopySource s;
  s.rect = *rect;
  s.mode = color::mode_or_rgb(c.mode);
  s.space = static_cast<color::WorkingSpace>(c.space);
  if (d.selection && d.selection_mask) s.selection = *d.selection_mask;
  // Collects the full decodes the App already holds, so that the develop can be given them. It
  // asks a hook of the App, so it is called here and not in the background body.
  const auto held = [&] {
    std::vector<gpu::develop::HeldDecode> out;
    if (!hooks.raw_full_decoded) return out;
    for (const document::Layer& l : c.layers) {
      if (!l.raw || !l.raw->decode) continue;
      if (auto dec = hooks.raw_full_decoded(*l.raw))
        out.push_back({l.raw->decode, dec, gpu::develop::shot_from(dec->shot), dec->dust_repair});
    }
    return out;
  };
  if (merged) {
    s.kind = CopySource::Kind::Merged;
    s.content = std::make_shared<const document::DocumentContent>(c);
    // One stale layer is enough to need a develop, so the search stops at the first.
    for (std::size_t i = 0; i < c.layers.size() && !s.develop; ++i)
      s.develop = clipboard::stale_raw(c, i);
  } else {
    const document::Layer* l = c.active_layer();
    if (!l || !l->is_pixels()) return;
    if (l->raw && l->raw->key != document::NO_DEVELOP_KEY &&
        !clipboard::raw_layer_current(c, c.active)) {
      // Its pixels show older settings: develop it at full size first, on the operation thread.
      s.kind = CopySource::Kind::DevelopLayer;
      s.content = std::make_shared<const document::DocumentContent>(c);
      s.layer_index = c.active;
      s.develop = true;
    } else {
      s.kind = CopySource::Kind::Layer;
      s.pixels = *l->pixels();
      if (l->k_plane) s.k_plane = *l->k_plane;
      if (l->mask && l->mask_enabled) s.layer_mask = *l->mask;
    }
  }
  if (s.develop) s.held = held();
  const std::uint64_t id = d.id;
  const std::uint64_t w = rect->x1 - rect->x0, h = rect->y1 - rect->y0;
  // A small copy without a develop is finished within this call; other copies run as an operation.
  if (!s.develop && !bgop::runs_threaded(w, h)) {
    auto pixels = clipboard::render_rgba8(s, clipboard::services_of(*this));
    if (auto text = clipboard::finish_copy(*this, id, *rect, std::move(pixels), cut))
      toast(ui, std::move(*text), true);
    return;
  }
  auto body = [s = std::move(s), services = clipboard::services_of(*this), id, r = *rect,
               cut]() mutable -> bgop::Applier<App> {
    clipboard::CopyResult result{id, r, clipboard::render_rgba8(s, services), cut};
    // Lets go of the source's rasters and content as soon as the render is done, not when the
    // applier is destroyed.
    s = {};
    return [result = std::move(result)](App& app) mutable {
      clipboard::apply_copy_result(std::move(result), app);
    };
  };
  bgop::start_on(*this, tr("op.copy"), std::move(body), std::function<void(App&)>{}, hooks.spawn);
}

void App::paste(Ui& ui) {
  if (!hooks.open_clipboard) return;
  auto board = hooks.open_clipboard();
  if (!board) {
    logfile::log(fmt::format("paste: {}", board.error()));
    return;
  }
  // Files first: a file manager's copy opens or places the pictures among them.
  std::vector<fs::path> files;
  for (fs::path& p : (*board)->files())
    if (openjob::is_openable_path(p)) files.push_back(std::move(p));
  if (!files.empty()) {
    logfile::log(fmt::format("paste: {} files", files.size()));
    for (fs::path& p : files) {
      // Files placed into a document carry its id, so the request keeps its target even if another
      // tab becomes active; without a document each file opens on its own.
      if (active)
        open_requests.push_back(OpenRequest{std::move(p), OpenTarget::PlaceInto, active->doc.id});
      else
        open_requests.push_back(OpenRequest{std::move(p), OpenTarget::Open, 0});
    }
    return;
  }
  // An image beyond the limits cannot be read either: the log says which it was. Its side alone
  // can be over the limit at a few megabytes (a panorama strip), so no memory text is given.
  const auto unreadable = [&](std::string_view why) {
    logfile::log(fmt::format("paste: {}", why));
    toast(ui, tr("clip.empty"), true);
  };
  auto image = (*board)->image();
  if (!image)
    return unreadable(image.error() == sysclip::ImageFault::TooLarge
                          ? "the clipboard's image is too large"
                          : "no image on the clipboard");
  const std::uint64_t w = image->width, h = image->height;
  // Refused before anything of its size is allocated.
  if (w > sysclip::MAX_SIDE || h > sysclip::MAX_SIDE)
    return unreadable("the clipboard's image is too large");
  // Zero sides are ruled out before the division. Dividing the byte count avoids a product that
  // could overflow: 10 x 5 pixels need 200 bytes, and 199 / 4 / 10 gives 4, which is below 5, so
  // the paste ends.
  if (w == 0 || h == 0 || image->rgba.size() / 4 / w < h) return;
  raster::RgbaRaster pasted = clipboard::convert_tiles(w, h, image->rgba);
  // The bytes are released once the float raster exists.
  image->rgba = {};
  const std::string name = tr("clip.layer");
  if (!active) {
    raster::Rgba16Raster px =
        clipboard::raster_filled(w, h, raster::Rect{0, 0, w, h}, 0, 0, pasted, {0, 0, 0, 0});
    OpenDocument od{};
    od.doc =
        document::make_document(next_document_id++, name,
                                document::from_single_layer(std::move(px), tr("layer.background")));
    add_document(std::move(od));
    fit_requested = true;
    library.shown = false;
    return;
  }
  const document::DocumentContent& c = active->doc.content;
  const std::uint64_t W = c.width, H = c.height;
  const auto space = static_cast<color::WorkingSpace>(c.space);
  const color::ColorMode m = color::mode_or_rgb(c.mode);
  const auto [px, py] = clipboard::paste_position(W, H, w, h, clipboard::copy_origin(*this));
  // The colours go to the document's RGB space first, because the conversions to its mode below
  // start from there.
  pasted = raster::convert_space_rgba(pasted, color::WorkingSpace::Srgb, space, true);
  std::optional<raster::RgbaRaster> k;
  if (m == color::ColorMode::Cmyk) {
    auto planes = raster::map_tiles_memo_rgb(pasted, placed::to_cmyk(space));
    pasted = std::move(planes.first);
    k = std::move(planes.second);
  } else {
    pasted = raster::rgb_to_mode_rgba(pasted, m, space);
  }
  const raster::Rect clip = clipboard::paste_clip(W, H, px, py, w, h);
  logfile::log(fmt::format("pasted {}x{} at ({}, {})", w, h, px, py));
  openjob::Placed placed;
  placed.doc_id = active->doc.id;
  placed.name = name;
  // Transparent outside the clip, so the layer has the document's full size whatever the image's
  // size is.
  placed.layer.pixels = clipboard::raster_filled(W, H, clip, px, py, pasted, {0, 0, 0, 0});
  if (k) placed.layer.k_plane = clipboard::raster_white(W, H, clip, px, py, *k);
  placed.layer.name = name;
  placed.layer.doc_id = active->doc.id;
  placed.layer.mode = m;
  placed.layer.space = space;
  // Layers are placed by tab index, which is looked up from the document's id; without a match
  // nothing is placed.
  const auto [found, index] = find_tab_by_document_id(placed.doc_id);
  if (found) jobs::place_layers(*this, index, std::move(placed));
}

}  // namespace app
