// The black-and-white types preview: key, worker and the UI thread's upkeep.
#include "panels/bwui/types.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/mod.hpp"
#include "app/state.hpp"
#include "bw/mod.hpp"
#include "develop/text.hpp"
#include "gpu/composite_develop.hpp"
#include "gpu/develop/framemap.hpp"
#include "gpu/develop/full.hpp"
#include "gpu/develop/hazeframe.hpp"
#include "gpu/develop/inputs.hpp"
#include "gpu/develop/reducedbw.hpp"
#include "hash.hpp"
#include "raw/decoded.hpp"
#include "shell/logfile.hpp"
#include "shell/shell.hpp"

namespace bwui {

// Frames that already fit are not enlarged, because the factor stops at 1. A 6000 x 4000 frame
// gets 192 / 6000 = 0.032 and becomes 192 x 128, while 100 x 50 stays as it is. The 1 in the
// maximum keeps the division defined for a 0 x 0 frame, which comes out as 1 x 1.
std::pair<std::uint64_t, std::uint64_t> types_size(std::uint64_t width, std::uint64_t height) {
  const std::uint64_t longest = std::max<std::uint64_t>({width, height, 1});
  const double s = std::min(1.0, static_cast<double>(TYPES_SIDE) / static_cast<double>(longest));
  const auto side = [&](std::uint64_t v) {
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(v * s)));
  };
  return {side(width), side(height)};
}

// The image counts by its address, not its pixels, so decoding the same photo into a new object
// gives a new key.
std::uint64_t types_key(const TypesKeyInput& in) {
  hash::SipHasher13 h;
  h.write_u64(reinterpret_cast<std::uintptr_t>(in.image));
  if (in.develop) {
    develop::Develop colour = *in.develop;
    // Done on a copy: the caller's record keeps its black-and-white settings, and changing them
    // leaves the key as it was.
    colour.bw.reset();
    h.write(develop_text::write(colour));
  }
  // Marks where the develop text ends and the geometry begins. It is written even without a
  // develop record, so the parts of the key keep their order.
  h.write_u8(0xFF);
  for (const develop::GeomOp& op : in.geometry) {
    h.write(op.to_text());
    h.write_u8('\n');
  }
  h.write_u8(0xFF);
  h.write_u64(in.source_width);
  h.write_u64(in.source_height);
  h.write_u64(in.raster_width);
  h.write_u64(in.raster_height);
  return h.finish();
}

std::vector<std::uint8_t> rgba8_of(const raster::Rgba16Raster& r) {
  std::vector<std::uint8_t> out(r.width() * r.height() * 4);
  std::size_t i = 0;
  for (std::uint64_t y = 0; y < r.height(); ++y)
    for (std::uint64_t x = 0; x < r.width(); ++x) {
      // Adding half the divisor rounds to the nearest byte instead of cutting off: 128 gives 0,
      // 129 gives 1 and 65535 gives 255. The largest product, 65535 * 255, fits in 32 bits.
      const raster::Rgba16 p = r.get(x, y);
      for (int c = 0; c < 4; ++c)
        out[i++] =
            static_cast<std::uint8_t>((static_cast<std::uint32_t>(p[c]) * 255 + 32767) / 65535);
    }
  return out;
}

// Every path ends in one send, also when the image or the develop function is absent or a develop
// fails. The UI thread frees its job slot on that reply, and the reply then simply has no images.
void types_worker(TypesRequest req) {
  TypesReply reply;
  reply.key = req.key;
  const auto [w, h] = types_size(req.frame_width, req.frame_height);
  reply.width = w;
  reply.height = h;
  if (req.decoded && req.develop) {
    const raw::Decoded& d = *req.decoded;
    // The decoded light at the scale of the previews, made once for all eleven develops.
    const double s = std::min(
        1.0, static_cast<double>(TYPES_SIDE) / static_cast<double>(std::max<std::uint64_t>(
                                                   {req.frame_width, req.frame_height, 1})));
    // The decoded image shrinks by the frame's factor, not by its own longest side, as the two
    // sizes can differ. With a 3000 x 2000 frame the factor is 0.064, so a 6000 x 4000 decode
    // becomes 384 x 256.
    const std::uint64_t rw = std::max<std::uint64_t>(1, std::llround(d.width * s)),
                        rh = std::max<std::uint64_t>(1, std::llround(d.height * s));
    const std::vector<raw::Rgb> rgb = d.view().rgb_pixels(rw, rh);
    const raw::RawImage input = raw::RawImage::from_f32(rgb, rw, rh);
    // Taken from the rounded width, so it states the reduction that really happened, which can
    // differ slightly from `s`.
    const float scale = d.width ? static_cast<float>(rw) / static_cast<float>(d.width) : 1.0f;
    std::vector<std::vector<std::uint8_t>> images;
    for (std::size_t k = 0; k < bw::KIND_COUNT; ++k) {
      // A fresh copy for each type, so that neither the settings nor a replaced look carries over
      // to the next one.
      document::RawSource typed = req.source;
      typed.develop.bw = bw::kind_settings(static_cast<bw::BwKind>(k));
      // The earlier monochrome look would grey the colours each type filters: the colour look.
      if (typed.develop.look == develop::Look::Monochrome)
        typed.develop.look = develop::Look::Standard;
      auto px = req.develop(typed, d, input, scale, w, h);
      if (!px) break;
      images.push_back(rgba8_of(*px));
    }
    // All or nothing: the position in the list is the type's number, so a partial list is not
    // handed on.
    if (images.size() == bw::KIND_COUNT) reply.images = std::move(images);
  }
  // The reply goes out before the repaint request, so the frame that request brings about can
  // already find it.
  req.tx.send(std::move(reply));
  if (req.repaint) req.repaint();
}

TypesView cell_size(float available, float spacing, std::uint64_t image_w, std::uint64_t image_h) {
  TypesView v;
  // With 308 available and a spacing of 6, a cell is (308 - 8 - 12) / 3 = 96 wide. A 128 x 192
  // portrait would be 144 tall there and is held at 115.2.
  v.cell_width = std::max((available - 8.0f - 2.0f * spacing) / 3.0f, 40.0f);
  const float aspect =
      image_w && image_h ? static_cast<float>(image_h) / static_cast<float>(image_w) : 0.6666667f;
  v.picture_width = v.cell_width;
  v.picture_height = std::min(v.cell_width * aspect, v.cell_width * 1.2f);
  return v;
}

namespace {

bool start_job(app::App& app, std::function<void()> body) {
  const std::string name(TYPES_THREAD);
  const bool started = app.hooks.spawn(name, std::move(body));
  if (!started) logfile::log(fmt::format("could not start thread {}: {}", name, "spawn failed"));
  return started;
}

}  // namespace

// The order matters: the poll can free the job slot and bring a new result, then a result of
// another photo is dropped, and only then is the key compared and a job started. A result for
// older settings of the same photo stays on show while its replacement is made.
TypesView types_preview(app::App& app, TypesState& st, const TypesInput& in, float available,
                        float spacing) {
  const void* image = in.decoded.get();
  // Poll: a delivered result becomes the shown one; a closed channel ends the job too.
  if (st.running) {
    // Does not wait, so a slow develop never holds up the frame.
    auto got = st.running->rx.try_recv();
    if (got.status == chan::Status::Message) {
      if (got.value->images) {
        st.result = std::make_shared<const TypesReply>(std::move(*got.value));
        // The reply does not carry the image it was made from, so it is taken from the job record
        // before that is cleared.
        st.result_image = st.running->image;
      }
      st.running.reset();
    } else if (got.status == chan::Status::Disconnected) {
      st.running.reset();
    }
  }

  // Also drops a result that arrived just now for a photo that is no longer the one shown.
  const bool usable = st.result && image != nullptr && st.result_image == image;
  if (!usable) st.result.reset();
  std::uint64_t key = 0;
  if (in.source) {
    key = types_key({image, &in.source->develop, in.source->geometry,
                     in.decoded ? in.decoded->width : 0, in.decoded ? in.decoded->height : 0,
                     in.raster_width, in.raster_height});
  }
  const bool current = usable && st.result->key == key;
  // Changes made during a job start nothing yet. If the settings go from A through B to C while A
  // is developed, the key is compared again once A is in, and the next job is for C.
  if (!current && !st.running && in.source && image && in.raster_width && in.raster_height) {
    auto [tx, rx] = chan::make<TypesReply>();
    // The worker outlives this frame, so it gets its own copy of the source and a share in the
    // decoded image.
    TypesRequest req{std::move(tx),
                     *in.source,
                     in.decoded,
                     in.raster_width,
                     in.raster_height,
                     key,
                     in.develop ? in.develop : gpu_types_develop(),
                     [] { shell::request_repaint(); }};
    st.running = TypesState::Running{image, std::move(rx)};
    if (start_job(app, [req = std::move(req)]() mutable { types_worker(std::move(req)); }))
      ++st.jobs_started;
  }

  // Textures of a new result.
  if (st.result && in.textures && st.textures_key != st.result->key) {
    st.textures.clear();
    // `images` is set here, as the poll above accepts no reply without it.
    for (std::size_t k = 0; k < st.result->images->size(); ++k)
      st.textures.push_back(in.textures->put(fmt::format("raw-bw-kind-{}", k), st.result->width,
                                             st.result->height, (*st.result->images)[k].data(),
                                             {ui::Filter::Linear, ui::Wrap::Clamp}));
    // Remembering the key limits the upload to once per result instead of once per frame.
    st.textures_key = st.result->key;
  }
  if (!st.result) {
    st.textures.clear();
    // Forgetting the key as well lets a later result with the same key be uploaded again.
    st.textures_key.reset();
    if (in.ui) in.ui->repaint_after(100);
  }
  TypesView v = st.result ? cell_size(available, spacing, st.result->width, st.result->height)
                          : cell_size(available, spacing, 0, 0);
  if (st.result) v.textures = st.textures;
  return v;
}

TypesDevelop gpu_types_develop() {
  return [](const document::RawSource& source, const raw::Decoded& d, const raw::RawImage& input,
            float scale, std::uint64_t width,
            std::uint64_t height) -> std::expected<raster::Rgba16Raster, gpu::GpuError> {
    const gpu::develop::RawInput in{input, 0};
    auto px = gpu::composite::develop_layer(
        source, gpu::develop::shot_from(d.shot), in, gpu::develop::RawAnalysis::from_decoded(d),
        document::MODE_RGB, static_cast<std::uint8_t>(color::WorkingSpace::Srgb), scale, width,
        height);
    if (!px) return std::unexpected(px.error());
    return std::move(px->pixels);
  };
}

// [SECTION] the colours the mixer sees

std::uint64_t hue_key(const void* image, const develop::Develop& d) {
  // Geometry and raster size are left out because the frame is made from the decoded image and the
  // develop record alone.
  hash::SipHasher13 h;
  h.write_u64(reinterpret_cast<std::uintptr_t>(image));
  develop::Develop colour = d;
  colour.bw.reset();
  h.write(develop_text::write(colour));
  h.write_u8(0xFF);
  return h.finish();
}

std::optional<HueFrame> gpu_hue_frame(const develop::Develop& d, const raw::Decoded& decoded) {
  // No black-and-white step, no colours entering it.
  if (!d.bw || d.scan) return std::nullopt;
  const raw::RawImage raw = decoded.view();
  const auto analysis = gpu::develop::RawAnalysis::from_decoded(decoded);
  const auto shot = gpu::develop::shot_from(decoded.shot);
  // The same brush references and haze model as the frame's black-and-white model, so that the
  // hue under the pointer is measured on the colours that step converts, and both share one
  // reduced develop.
  auto refs = gpu::develop::sample_brush_refs(raw, analysis, shot, d);
  if (!refs) return std::nullopt;
  auto haze = gpu::develop::haze_frame(raw, analysis, shot, d, refs->get());
  if (!haze) return std::nullopt;
  // The span only points into what `refs` holds, so `refs` has to live until the reduced develop
  // returns. It stays empty when there are no brush references.
  std::span<const gpu::develop::BrushRef> samples;
  if (*refs) samples = **refs;
  auto r = gpu::develop::reduced_to_bw(raw, analysis, shot, d, samples,
                                       *haze ? &(*haze)->model : nullptr);
  if (!r || !r->pixels) return std::nullopt;
  HueFrame f;
  f.width = r->width;
  f.height = r->height;
  f.source_width = decoded.width;
  f.source_height = decoded.height;
  f.pixels.assign(r->pixels->begin(), r->pixels->end());
  return f;
}

// Works like the types preview, with one job at a time and a poll before anything else, but the
// caller gets the frame itself.
std::shared_ptr<const HueFrame> hue_frame(app::App& app, HueState& st,
                                          const develop::Develop& develop,
                                          std::shared_ptr<const raw::Decoded> decoded,
                                          const HueDevelop& make) {
  const void* image = decoded.get();
  if (st.running) {
    auto got = st.running->rx.try_recv();
    if (got.status == chan::Status::Message) {
      // An empty answer ends the job but leaves the earlier frame in place.
      if (*got.value) {
        st.frame = std::make_shared<const HueFrame>(std::move(**got.value));
        st.frame_image = st.running->image;
      }
      st.running.reset();
    } else if (got.status == chan::Status::Disconnected) {
      st.running.reset();
    }
  }
  // A frame for older settings may still be returned, one of another photo may not.
  if (st.frame && st.frame_image != image) st.frame.reset();
  // Without a black-and-white step there is no frame to make: nothing starts.
  if (!image || !develop.bw || develop.scan) return st.frame;
  // Computed before the job body is built, which moves `decoded` away.
  const std::uint64_t key = hue_key(image, develop);
  if ((!st.frame || st.frame->key != key) && !st.running) {
    auto [tx, rx] = chan::make<std::optional<HueFrame>>();
    st.running = HueState::Running{image, std::move(rx)};
    HueDevelop fn = make ? make : HueDevelop(gpu_hue_frame);
    auto body = [tx = std::move(tx), fn = std::move(fn), develop, decoded = std::move(decoded),
                 key]() mutable {
      std::optional<HueFrame> f = fn(develop, *decoded);
      // The key from the start of the job, not of the settings by now: if those changed meanwhile,
      // the comparison fails and a new job follows.
      if (f) f->key = key;
      tx.send(std::move(f));
      shell::request_repaint();
    };
    const std::string name(HUE_THREAD);
    const bool started = app.hooks.spawn(name, std::move(body));
    if (!started) logfile::log(fmt::format("could not start thread {}: {}", name, "spawn failed"));
  }
  return st.frame;
}

}  // namespace bwui
