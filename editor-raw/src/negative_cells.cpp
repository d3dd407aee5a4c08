// The negative's run: decode, checks, the frame's black-and-white model, the grey developed cell
// by cell on the GPU (lens, light, fringes, black and white) and the file written.
#include <algorithm>
#include <cmath>

#include "gpu/develop/bw_model.hpp"
#include "gpu/develop/dehaze.hpp"
#include "gpu/develop/driver.hpp"
#include "gpu/develop/framemap.hpp"
#include "gpu/develop/fringes.hpp"
#include "gpu/develop/lens.hpp"
#include "gpu/develop/light.hpp"
#include "gpu/develop/writers.hpp"
#include "gpu/transfer.hpp"
#include "job.hpp"
#include "negative.hpp"
#include "raw/source.hpp"

namespace gpu::develop {

namespace {

// The job's cancel word is written by the UI thread while this thread reads it.
bool word_set(const std::int32_t* cancel) {
  return cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0;
}

bool stopped(const std::int32_t* cancel) {
  return word_set(cancel) || job::cancelled();
}

std::uint64_t sub0(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

bool fringes_on(const ::develop::Develop& d) {
  return d.defringe.purple.amount > 0.0f || d.defringe.green.amount > 0.0f || d.defringe.view;
}

// A held decode of this file whose demosaic fits the process, else a decode of its bytes.
std::expected<FullDecode, io::FileError> decode_for(const document::RawSource& source,
                                                    std::span<const HeldDecode> held,
                                                    const std::int32_t* cancel) {
  const std::uint32_t kind = decode_kind_for(source.develop.process);
  const auto& slot = source.decode;
  if (slot)
    for (const auto& h : held) {
      if (h.file != slot || !h.decoded || h.decoded->kind != kind) continue;
      // The decoder's own interpolation differs by quality; the program's demosaic does not.
      if (kind == 2 && h.decoded->quality != FULL_DECODE_QUALITY) continue;
      return FullDecode{h.decoded, h.shot, h.dust};
    }
  if (!slot)
    return std::unexpected(raw_error(SOURCE_UNREADABLE, "no file", io::FileErrorKind::RawDevelop));
  auto bytes = raw::source_bytes(slot->bytes, slot->path, slot->fingerprint);
  if (!bytes)
    return std::unexpected(
        raw_error(SOURCE_UNREADABLE, bytes.error(), io::FileErrorKind::RawDevelop));
  const FullDecoder decoder = full_decoder();
  if (!decoder)
    return std::unexpected(raw_error(SOURCE_UNREADABLE, "no raw decoder in this program",
                                     io::FileErrorKind::RawDevelop));
  auto made = decoder(**bytes, kind, FULL_DECODE_QUALITY, cancel);
  if (!made) {
    const auto k = made.error().code == DECODE_CANCELLED ? io::FileErrorKind::Cancelled
                                                         : io::FileErrorKind::RawDevelop;
    return std::unexpected(raw_error(made.error().code, made.error().message, k));
  }
  return std::move(*made);
}

// The margin every cell borrows from its neighbours: lens, auto-mask brushes, fringes.
std::expected<std::uint64_t, GpuError> negative_margin(const Shot& shot,
                                                       const ::develop::Develop& nd,
                                                       const RawAnalysis& analysis, std::uint64_t w,
                                                       std::uint64_t h) {
  std::uint64_t lens = 4;
  if (lens_needed(shot, nd, analysis, w, h)) {
    const auto m = lens_margin(shot, nd, analysis, w, h);
    if (!m) return std::unexpected(m.error());
    lens += *m;
  }
  return lens + brush_margin(has_auto_brush(nd), w, h) +
         fringe_margin(fringes_on(nd), nd.defringe.reach);
}

Batch cell_batch(const ContextRef& ctx) {
  Batch b(ctx);
  b.sliced = ctx->shared ? 1 : 0;
  b.budget = BATCH_BUDGET;
  b.poll = true;
  return b;
}

// Where one cell lies in the whole image, with and without its margins.
struct Cell {
  std::uint64_t x0, y0, x1, y1;      // interior
  std::uint64_t ex0, ey0, ex1, ey1;  // with the margins, clipped to the image
};

// Textures kept from one cell for the next on the same context.
struct Saved {
  ContextRef context;
  std::vector<Texture> records;
};

// One cell through lens, light, fringes and black and white; its interior's red channel comes
// back as read-back triples.
std::expected<std::vector<Rgb>, GpuError> develop_cell(
    const ContextRef& ctx, BatchTextures& textures, const raw::RawImage& raw, const Cell& c,
    const Shot& shot, const ::develop::Develop& nd, const RawAnalysis& analysis,
    const FrameMap& map, const bw::BwModel& model) {
  const std::uint64_t pw = c.ex1 - c.ex0;
  Texture input = textures.frame_texture(Format::Rgba32Float);
  {
    const std::uint64_t r = std::max<std::uint64_t>(1, UPLOAD_CHUNK / (pw * 16));
    std::vector<std::array<float, 4>> staging(r * pw);
    for (std::uint64_t y = c.ey0; y < c.ey1; y += r) {
      const std::uint64_t n = std::min(r, c.ey1 - y);
      const std::span<std::array<float, 4>> rows(staging.data(), n * pw);
      stage_rows(raw, rows, y, c.ex0, pw);
      ctx->device->write_texture(input.handle(), 0, y - c.ey0, pw, n, std::as_bytes(rows), pw * 16);
    }
  }
  Batch batch = cell_batch(ctx);
  auto times = DevelopTimes::make();
  Chain chain{.batch = batch,
              .textures = textures,
              .develop = nd,
              .shot = shot,
              .analysis = analysis,
              .frame_map = &map,
              .times = &times,
              .scale = 1.0f,
              .space = 0,
              .reuse = false,
              .source_key = 0,
              .mono = true,
              .p1 = {},
              .p2 = {},
              .p3 = {},
              .p4 = {},
              .detail_masks = false,
              .tone_table = {},
              .target = std::nullopt};
  StageImage current = Unchanged{};
  const auto now = [&]() -> const Texture& {
    const Texture* t = image_of(current);
    return t ? *t : input;
  };
  const auto advance = [&](StageImage next) {
    if (image_of(next) == nullptr) return;
    hand_back(textures, current);
    current = std::move(next);
  };
  advance(
      lens_stage(batch, textures, input, std::nullopt, nullptr, shot, nd, analysis, false).image);
  {
    // The masks carry only the filter control, which reaches the grey through the frame's
    // model: the light stage gets no local planes.
    LightOutput lit =
        light(batch, textures, false, 0, now(), shot, nd, analysis, false, nullptr, nullptr);
    advance(Own{std::move(lit.image)});
    if (lit.stops) textures.give_back(std::move(*lit.stops));
  }
  if (fringes_on(nd)) advance(Own{defringe(1.0f, batch, textures, now(), nd.defringe)});
  advance(bw_step(chain, now(), model));
  batch.submit();
  auto rows = read_back(*ctx, now(), c.y0 - c.ey0, c.y1 - c.ey0, c.x0 - c.ex0, c.x1 - c.ex0);
  hand_back(textures, current);
  textures.give_back(std::move(input));
  if (!rows) textures.finish();
  return rows;
}

}  // namespace

::develop::Develop negative_develop(const ::develop::Develop& photo) {
  const Prepared prepared(photo);
  ::develop::Develop d = prepared.get();
  static constexpr std::uint8_t FILTER_ONLY[] = {FILTER};
  d.masks = masks_for_controls(prepared.get().masks.list(), FILTER_ONLY);
  d.sharpen_radius = 1.0f;
  for (float* v :
       {&d.contrast, &d.shadows, &d.whites, &d.blacks, &d.texture, &d.clarity, &d.dehaze,
        &d.noise_luma, &d.noise_color, &d.sharpen, &d.capture, &d.capture_radius, &d.vignette,
        &d.distortion, &d.lens_distortion, &d.lens_vignetting, &d.vibrance, &d.saturation})
    *v = 0.0f;
  d.hsl = {};
  return d;
}

bool has_auto_brush(const ::develop::Develop& d) {
  for (const rawmask::Mask* m : active_masks(d.masks.list()))
    for (const auto& part : m->parts)
      if (const auto* b = std::get_if<rawmask::Brush>(&part.shape))
        for (const auto& s : b->strokes())
          if (s.auto_) return true;
  return false;
}

std::expected<void, io::FileError> negative_dng(const document::RawSource& source,
                                                std::span<const HeldDecode> decoded,
                                                const std::filesystem::path& target,
                                                const std::int32_t* cancel,
                                                std::optional<std::uint32_t> max_side) {
  // The decoded image.
  auto decode = decode_for(source, decoded, cancel);
  if (!decode) return std::unexpected(decode.error());
  const raw::Decoded& dec = *decode->decoded;
  const Shot& shot = decode->shot;
  const RawAnalysis analysis = RawAnalysis::from_decoded(dec);

  // Checks, then the record the cells read.
  if (auto ok = negative_check(source.develop); !ok) return std::unexpected(ok.error());
  const std::uint64_t w = dec.width, h = dec.height;
  if (w == 0 || h == 0) return std::unexpected(io::gpu_error(GpuError::Failed));
  const ::develop::Develop nd = negative_develop(source.develop);
  // Dust removed as the editor and the full-size develop show it: the repair is made once per
  // decode, by whichever develop asks first.
  std::span<const raw::RepairedPixel> repaired;
  if (source.develop.dust && decode->dust) repaired = decode->dust->get(dec.view(), scan_repair());
  const raw::RawImage image = dec.view(repaired);

  // The frame pass: brush references and the black-and-white model of the whole image.
  auto made = frame_map(image, analysis, shot, nd);
  if (!made) return std::unexpected(io::gpu_error(made.error()));
  const FrameMap map = std::move(*made);
  if (!map.bw) return std::unexpected(io::gpu_error(GpuError::Failed));
  const bw::BwModel& model = *map.bw;

  // Margin, grid and the exposure gain divided out of the grey.
  const auto margin = negative_margin(shot, nd, analysis, w, h);
  if (!margin) return std::unexpected(io::gpu_error(margin.error()));
  std::uint64_t side = FALLBACK_TEXTURE_SIDE;
  if (max_side)
    side = *max_side;
  else if (auto ctx = context())
    side = (*ctx)->max_texture_side;
  const auto grid = negative_grid(w, h, side, *margin);
  if (!grid) return std::unexpected(io::gpu_error(grid.error()));
  const auto [cw, rh] = *grid;
  const float gain = negative_gain(shot.baseline_ev, source.develop.exposure);

  // The cells, row of cells by row of cells, left to right.
  std::vector<float> gray(w * h, 0.0f);
  const std::uint64_t m = *margin;
  std::optional<Saved> saved;
  for (std::uint64_t y0 = 0; y0 < h; y0 += rh) {
    for (std::uint64_t x0 = 0; x0 < w; x0 += cw) {
      if (stopped(cancel)) return std::unexpected(io::gpu_error(GpuError::Cancelled));
      const Cell c{x0,          y0,          std::min(w, x0 + cw),     std::min(h, y0 + rh),
                   sub0(x0, m), sub0(y0, m), std::min(w, x0 + cw + m), std::min(h, y0 + rh + m)};
      const bool last = c.y1 == h && c.x1 == w;
      auto cell = guarded<std::vector<Rgb>>(
          [&](ContextRef ctx) -> std::expected<std::vector<Rgb>, GpuError> {
            // The model lives on the frame pass's context; another cannot read it.
            if (!model.made_on(ctx)) return std::unexpected(GpuError::Failed);
            const std::uint64_t pw = c.ex1 - c.ex0, ph = c.ey1 - c.ey0;
            if (pw > side || ph > side || pw > ctx->max_texture_side || ph > ctx->max_texture_side)
              return std::unexpected(GpuError::TooLarge);
            BatchTextures textures;
            textures.context = ctx;
            textures.frame_width = pw;
            textures.frame_height = ph;
            textures.whole_width = w;
            textures.whole_height = h;
            textures.left = c.ex0;
            textures.top = c.ey0;
            if (saved && saved->context == ctx) move_textures(textures, std::move(saved->records));
            saved.reset();
            auto rows = develop_cell(ctx, textures, image, c, shot, nd, analysis, map, model);
            if (!rows) return rows;
            if (last)
              textures.finish();
            else
              saved = Saved{ctx, pool_free_lists(textures)};
            return rows;
          });
      if (!cell) return std::unexpected(io::gpu_error(cell.error()));
      const std::uint64_t iw = c.x1 - c.x0;
      for (std::uint64_t y = c.y0; y < c.y1; ++y)
        for (std::uint64_t x = c.x0; x < c.x1; ++x)
          gray[y * w + x] = negative_gray((*cell)[(y - c.y0) * iw + (x - c.x0)][0], gain);
    }
  }
  saved.reset();

  // What the file says besides its pixels, and its bytes.
  NegativeInfo info;
  if (analysis.camera) {
    info.make = analysis.camera->color.make;
    info.model = analysis.camera->color.model;
  } else {
    info.make = shot.camera;
  }
  info.lens = shot.lens;
  info.iso = shot.iso;
  info.shutter = shot.shutter;
  info.aperture = shot.aperture;
  info.focal = shot.focal;
  info.gain = gain;
  info.bw = *source.develop.bw;
  // The previews show the finished photo, developed small with its own record; without them
  // the negative is still complete, so a failed preview is no failure.
  std::optional<dngwrite::DngPreview> previews;
  {
    const auto [pw, ph] = negative_preview_size(w, h);
    const auto small = image.rgb_pixels(pw, ph);
    const RawInput in{raw::RawImage::from_f32(small, pw, ph), 0};
    const float scale = static_cast<float>(pw) / static_cast<float>(w);
    if (auto out = render_job(in, analysis, shot, source.develop, scale))
      if (auto made = dng_previews(out->raster)) previews = std::move(*made);
  }
  const auto bytes =
      negative_bytes(info, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), gray,
                     previews ? &*previews : nullptr);
  if (!bytes) return std::unexpected(bytes.error());
  // A cancel while the file was built still leaves the target untouched.
  return negative_write(target, *bytes, stopped(cancel));
}

}  // namespace gpu::develop
