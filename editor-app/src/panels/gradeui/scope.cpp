/*
 * Draws a vectorscope of the document, with hue as angle and chroma as distance from the centre,
 * and keeps its image up to date in the background. Each frame collects a finished image, compares
 * the key of the reduced copy with the key of the image on show, and starts a worker when they
 * differ. The worker owns a copy of the reduced document, composes it, samples it to display
 * bytes, bins these into cells and sends the picture back over a channel. Image and overlay share
 * one scale, on which a chroma of 0.25 reaches the rim.
 */
#include "panels/gradeui/scope.hpp"

#include <imgui.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>

#include "adjust/grade.hpp"
#include "app/mod.hpp"
#include "app/state.hpp"
#include "document/key.hpp"
#include "document/mod.hpp"
#include "gpu/document_composite.hpp"
#include "hash.hpp"
#include "num.hpp"
#include "text.hpp"
#include "ui/widgets.hpp"

namespace gradeui {

namespace {

constexpr float PI = 3.14159265f;
// While dragging, the scope is refreshed no more than five times per second.
constexpr double DRAG_INTERVAL = 0.2;
// Below this side length in pixels the scope is left out entirely.
constexpr float MIN_SIDE = 70.0f;

struct Target {
  const char* label;
  color::Rgb srgb;
};
constexpr Target TARGETS[] = {
    {"R", {0.75f, 0.0f, 0.0f}},  {"Y", {0.75f, 0.75f, 0.0f}}, {"G", {0.0f, 0.75f, 0.0f}},
    {"C", {0.0f, 0.75f, 0.75f}}, {"B", {0.0f, 0.0f, 0.75f}},  {"M", {0.75f, 0.0f, 0.75f}},
};
// Only the hue of this colour is used, as the direction of the skin line.
constexpr color::Rgb SKIN = {0.85f, 0.63f, 0.52f};

// A cell index of a scope coordinate: saturating, NaN to 0; -1 for anything left of the image.
std::int64_t cell(float v) {
  // NaN and large values are dealt with before the cast, because converting a float that does not
  // fit the integer type is undefined.
  if (!(v == v)) return 0;
  const float f = std::floor(v);
  if (f < -1.0f) return -1;
  if (f > static_cast<float>(SCOPE_SIZE)) return SCOPE_SIZE;
  return static_cast<std::int64_t>(f);
}

float encode_srgb(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

}  // namespace

// Filled on first use under call_once, so the worker and any other thread can ask for it at the
// same time and all see the complete table. Byte 10 still falls on the linear part of the sRGB
// curve, byte 11 on the power part.
const std::array<float, 256>& srgb_to_linear_table() {
  static std::once_flag once;
  static std::array<float, 256> table{};
  std::call_once(once, [] {
    for (std::size_t i = 0; i < table.size(); ++i) {
      const float v = static_cast<float>(i) / 255.0f;
      table[i] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    }
  });
  return table;
}

// Converts each pixel to Oklab, adds it to the cell of its hue and chroma, then turns each cell's
// count into opacity and its mean colour into the drawn colour. The alpha byte is not read, so
// transparent pixels count too, and an incomplete pixel at the end is ignored.
ScopeImage vectorscope_image(std::span<const std::uint8_t> rgba) {
  const auto& lin = srgb_to_linear_table();
  constexpr std::size_t N = SCOPE_SIZE;
  std::vector<std::array<float, 4>> acc(N * N, {0.0f, 0.0f, 0.0f, 0.0f});
  for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) {
    const float r = lin[rgba[i]], g = lin[rgba[i + 1]], b = lin[rgba[i + 2]];
    const float l = std::cbrt(0.4122215f * r + 0.5363325f * g + 0.05144599f * b);
    const float m = std::cbrt(0.2119035f * r + 0.6806995f * g + 0.107397f * b);
    const float s = std::cbrt(0.08830246f * r + 0.2817189f * g + 0.6299787f * b);
    const float a = 1.977998f * l - 2.428592f * m + 0.4505937f * s;
    const float bb = 0.02590404f * l + 0.7827718f * m - 0.8086758f * s;
    float h = std::atan2(bb, a) * 180.0f / PI;
    if (h < 0.0f) h += 360.0f;
    // Adding 360 to a tiny negative angle can round to exactly 360, which this brings back to 0.
    if (h >= 360.0f) h -= 360.0f;
    const float k = std::sqrt(a * a + bb * bb);
    const float hr = h * PI / 180.0f;
    // The centre is neutral and a chroma of 0.25 reaches the edge; chroma 0.1 at hue 0 lands at
    // 0.7 of the width. The sine is subtracted because rows grow downwards, so hue 90 points up.
    const std::int64_t x = cell((0.5f + 0.5f * 4.0f * k * std::cos(hr)) * static_cast<float>(N));
    const std::int64_t y = cell((0.5f - 0.5f * 4.0f * k * std::sin(hr)) * static_cast<float>(N));
    // Colours beyond the edge are dropped, not clamped, which would pile them up in the border
    // cells.
    if (x < 0 || y < 0 || x >= static_cast<std::int64_t>(N) || y >= static_cast<std::int64_t>(N))
      continue;
    auto& c = acc[static_cast<std::size_t>(y) * N + static_cast<std::size_t>(x)];
    c[0] += static_cast<float>(rgba[i]) / 255.0f;
    c[1] += static_cast<float>(rgba[i + 1]) / 255.0f;
    c[2] += static_cast<float>(rgba[i + 2]) / 255.0f;
    c[3] += 1.0f;
  }
  // Starting at 1 keeps the logarithm of 1 + most above zero when no pixel was counted.
  float most = 1.0f;
  for (const auto& c : acc) most = std::max(most, c[3]);
  ScopeImage out(N * N * 4, 0);
  for (std::size_t p = 0; p < acc.size(); ++p) {
    const auto& c = acc[p];
    if (c[3] == 0.0f) continue;
    // The logarithm keeps sparse cells visible beside crowded ones. With a largest count of 999, a
    // cell of 9 gets about a third of full opacity; a cell of 1 would get 0.10 and is raised to
    // 0.15, alpha 38.
    const float i = std::min(1.0f, std::max(0.15f, std::log(1.0f + c[3]) / std::log(1.0f + most)));
    const auto alpha = static_cast<std::uint32_t>(std::floor(i * 255.0f));
    const std::array<float, 3> mean = {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
    // Scales the mean so that its largest channel becomes full: 0.4, 0.2, 0.1 gives 255, 127, 63.
    // The floor of 0.2 keeps very dark colours from being brightened all the way.
    const float peak = std::max({mean[0], mean[1], mean[2], 0.2f});
    for (std::size_t ch = 0; ch < 3; ++ch) {
      auto v = static_cast<std::uint32_t>(
          std::floor(std::clamp(mean[ch] / peak * 255.0f, 0.0f, 255.0f)));
      if (alpha != 255) {
        // Premultiplied, rounded as an exact division by 255 would be.
        const std::uint32_t t = v * alpha + 128;
        v = (t + (t >> 8)) >> 8;
      }
      out[p * 4 + ch] = static_cast<std::uint8_t>(v);
    }
    out[p * 4 + 3] = static_cast<std::uint8_t>(alpha);
  }
  return out;
}

void vectorscope_worker(std::vector<std::uint8_t> rgba, chan::Sender<ScopeImage> tx) {
  tx.send(vectorscope_image(rgba));
}

// Fits the longer side to SCOPE_SOURCE without ever enlarging. A side is at least 1 even for an
// empty or very narrow image, so later divisions by it are valid.
std::array<std::uint64_t, 2> scope_sample_size(std::uint64_t w, std::uint64_t h) {
  const double k = std::min(static_cast<double>(SCOPE_SOURCE) /
                                static_cast<double>(std::max<std::uint64_t>(std::max(w, h), 1)),
                            1.0);
  return {std::max<std::uint64_t>(
              1, static_cast<std::uint64_t>(std::floor(static_cast<double>(w) * k))),
          std::max<std::uint64_t>(
              1, static_cast<std::uint64_t>(std::floor(static_cast<double>(h) * k)))};
}

std::vector<std::uint8_t> display_bytes(const raster::RgbaRaster& composite, color::ColorMode mode,
                                        color::WorkingSpace space, std::uint64_t sw,
                                        std::uint64_t sh) {
  std::vector<std::uint8_t> out(sw * sh * 4, 0);
  const std::uint64_t cw = composite.width(), ch = composite.height();
  if (cw == 0 || ch == 0) return out;
  for (std::uint64_t y = 0; y < sh; ++y)
    for (std::uint64_t x = 0; x < sw; ++x) {
      // Takes the source pixel under the centre of each sample, in integers: from 1000 to 250
      // columns, sample 0 reads column 2 and sample 249 column 998. A composite smaller than the
      // sampling size repeats pixels.
      const std::uint64_t px = std::min(cw - 1, (2 * x + 1) * cw / (2 * sw));
      const std::uint64_t py = std::min(ch - 1, (2 * y + 1) * ch / (2 * sh));
      const raster::Rgba v = composite.get(px, py);
      const color::Rgb rgb = color::mode_pixel_to_rgb({v[0], v[1], v[2]}, mode, space);
      const color::Rgb lin = grade::to_linear_srgb(rgb, space);
      std::uint8_t* o = &out[(y * sw + x) * 4];
      for (std::size_t c = 0; c < 3; ++c) o[c] = num::unit_to_byte(encode_srgb(lin[c]));
      o[3] = num::unit_to_byte(v[3]);
    }
  return out;
}

// Covers the size, the mode and space, the selection view and each layer in order. Something else
// that changes the composite has to be added here, or the scope would keep showing the old image.
std::uint64_t scope_content_key(const document::DocumentContent& doc) {
  hash::SipHasher13 h;
  h.write_u64(doc.width);
  h.write_u64(doc.height);
  h.write_u8(doc.mode);
  h.write_u8(doc.space);
  h.write_u64(doc.grade_selection_layer.value_or(0));
  // Tells "no layer" apart from a layer whose id is 0.
  h.write_u8(doc.grade_selection_layer.has_value());
  for (const document::Layer& l : doc.layers) document::write_layer_key(h, l);
  return h.finish();
}

// Uses the same factor of 4 as the binning of pixels; both must change together or the overlay no
// longer lies over the matching colours.
std::array<float, 2> scope_point(float cx, float cy, float R, float chroma, float hue) {
  const float r = hue * PI / 180.0f;
  return {cx + 4.0f * chroma * R * std::cos(r), cy - 4.0f * chroma * R * std::sin(r)};
}

namespace {

// Starts the worker: the reduced copy composited (on the worker), reduced to the sampling size
// and turned into display bytes, then the image.
void start_job(app::App& app, const ScopeKey& key, double now) {
  const document::Document& d = app.active->doc;
  // The sampling size comes from the full document, whereas the pixels come from the reduced copy.
  const auto [sw, sh] = scope_sample_size(d.content.width, d.content.height);
  auto [tx, rx] = chan::make<ScopeImage>();
  auto hook = app.hooks.composite;
  // Captures by value, so the document can be edited or closed while the worker runs.
  auto body = [doc = d.reduced, sw, sh, hook, tx]() mutable {
    std::optional<raster::RgbaRaster> colour;
    if (auto c = hook(doc, doc.layers.size())) colour = std::move(c->colour);
    if (!colour) return;  // the sender goes with the body: the UI sees the failure
    vectorscope_worker(display_bytes(*colour, color::mode_or_rgb(doc.mode),
                                     color::space_or_srgb(doc.space), sw, sh),
                       std::move(tx));
  };
  // Releases the local sender, leaving the body's as the one that keeps the channel open; when the
  // body ends without sending, the receiver can notice it.
  tx = chan::Sender<ScopeImage>{};
  const bool started = app.hooks.spawn("vectorscope", std::move(body));
  // A thread that did not start has logged why and dropped its sender: the next frame retries.
  (void)started;
  state(app).scope.job.reset();
  state(app).scope.job = ScopeJob{std::move(rx), key, now};
}

void poll(app::App& app, app::Ui& ui, ui::TextureStore* textures) {
  ScopeState& st = state(app).scope;
  if (!st.job) return;
  auto r = st.job->receiver.try_recv();
  if (r.status == chan::Status::Empty) {
    ui.repaint_after(16);
    return;
  }
  if (r.status == chan::Status::Message && r.value && textures) {
    st.texture = textures->put("vectorscope", SCOPE_SIZE, SCOPE_SIZE, r.value->data(),
                               ui::TextureOptions{ui::Filter::Linear, ui::Wrap::Clamp});
    // Takes the key of the job, not of the present document: an edit made while the worker ran
    // leaves the keys different, and a new job follows.
    st.key = st.job->key;
    st.time = st.job->time;
  } else if (r.status == chan::Status::Message && r.value) {
    // Without a texture store (windowless runs) the image is still taken as shown.
    st.texture = reinterpret_cast<void*>(std::uintptr_t{1});
    st.key = st.job->key;
    st.time = st.job->time;
  }
  // Reached after a message as well as after a closed channel. In the second case the key is
  // unchanged, so an image that is out of date is requested again.
  st.job.reset();
}

}  // namespace

void vectorscope(app::App& app, app::Ui& ui, const adjust::Grade& g, float V,
                 ui::TextureStore* textures) {
  if (V < MIN_SIDE) return;
  const ImVec2 a = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##vectorscope", ImVec2(V, V));
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 b(a.x + V, a.y + V);
  dl->PushClipRect(a, b, true);
  dl->AddRectFilled(a, b, IM_COL32(21, 21, 21, 255), 6.0f);

  ScopeState& st = state(app).scope;
  // Runs before the keys are compared, so an image that arrives in this frame counts as current.
  poll(app, ui, textures);
  if (app.active) {
    const ScopeKey key{app.active->doc.id, scope_content_key(app.active->doc.reduced)};
    const double now = ui.time;
    const bool current = st.texture && st.key == key;
    // The interval counts from the start of the job that made the image on show: if that was at
    // 10.0 s, a change at 10.1 s during a drag waits until 10.2 s. Releasing the pointer ends the
    // wait at once.
    const bool wait = ui.pointer_held && now - st.time < DRAG_INTERVAL;
    if (!current && !wait && !st.job) start_job(app, key, now);
    // Asks for another frame, so the refresh also comes when the pointer is held still.
    if (!current && wait) ui.repaint_after(16);
  }

  const float cx = a.x + V / 2, cy = a.y + V / 2, R = V / 2 - 8;
  // The overlay's colours are given premultiplied and drawn straight: the toolkit's letters and
  // its antialiased edges take their shape from the atlas's alpha alone, which a premultiplied
  // blend would not apply to the colour (a letter came out as a solid block).
  for (int i = 1; i <= 4; ++i)
    dl->AddCircle(ImVec2(cx, cy), R * static_cast<float>(i) / 4.0f,
                  ui::from_premultiplied(18, 18, 18, 18), 64, 1.0f);
  {
    const grade::Lch skin = grade::oklch(SKIN);
    const auto p = scope_point(cx, cy, R, 0.25f, skin.h);
    dl->AddLine(ImVec2(cx, cy), ImVec2(p[0], p[1]), ui::from_premultiplied(113, 89, 71, 120), 1.0f);
  }
  for (const float off : grade::harmony_offsets(g.harmony)) {
    const auto p = scope_point(cx, cy, R, 0.25f, g.harmony_hue + off);
    dl->AddLine(ImVec2(cx, cy), ImVec2(p[0], p[1]), ui::from_premultiplied(90, 71, 28, 90), 1.0f);
  }
  for (const Target& t : TARGETS) {
    const grade::Lch l = grade::oklch(t.srgb);
    // Targets with a chroma above 0.25 are held at the rim.
    const float r = std::min(4.0f * l.chr * R, R);
    const float hr = l.h * PI / 180.0f;
    const ImVec2 p(cx + r * std::cos(hr), cy - r * std::sin(hr));
    dl->AddRect(ImVec2(p.x - 4, p.y - 4), ImVec2(p.x + 4, p.y + 4),
                ui::from_premultiplied(60, 60, 60, 60), 1.0f, 0, 1.0f);
    const float size = 9.0f;
    const ImVec2 ts = ImGui::GetFont()->CalcTextSizeA(size, 1e9f, 0.0f, t.label);
    dl->AddText(ImGui::GetFont(), size,
                ImVec2(p.x + 9 * std::cos(hr) - ts.x / 2, p.y - 9 * std::sin(hr) - ts.y / 2),
                ui::from_premultiplied(90, 90, 90, 90), t.label);
  }
  // The texture store is checked too, because without one the texture is only a marker value that
  // must not be drawn.
  if (st.texture && textures)
    ui::image_premultiplied(dl, st.texture, ImVec2(cx - R, cy - R), ImVec2(cx + R, cy + R),
                            ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
  dl->PopClipRect();
  if (hovered) {
    const std::string tip = app.tr("grade.scope.tip");  // held: tr gives a new string
    ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
  }
}

}  // namespace gradeui
