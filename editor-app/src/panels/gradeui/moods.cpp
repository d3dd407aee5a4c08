/*
 * Offers ready-made grades as cards and renders a small picture of the document under each. The
 * preset table is built once and shared by the cards and the preview job, so image number i
 * belongs to preset number i. mood_previews runs on the UI thread: it keys the layers below the
 * grade, collects a finished job, uploads its pictures as textures and starts a new job when the
 * key has changed. The job composites those layers, shrinks the result and passes it through one
 * baked colour table per preset. moods_tab draws the cards with whatever textures it is given and
 * replaces the grade on a click.
 */
#include "panels/gradeui/moods.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "adjust/grade.hpp"
#include "app/mod.hpp"
#include "app/state.hpp"
#include "gpu/document_composite.hpp"
#include "job.hpp"
#include "num.hpp"
#include "panels/gradeui/scope.hpp"
#include "raster/build.hpp"
#include "raster/resample.hpp"
#include "shell/theme.hpp"

namespace gradeui {

namespace {

constexpr float CARD_W = 136.0f, CARD_H = 112.0f, PICTURE_W = 132.0f, PICTURE_H = 86.0f;
constexpr float PICTURE_ASPECT = PICTURE_W / PICTURE_H;
constexpr ImU32 SELECTED_AMBER = IM_COL32(240, 166, 58, 255);

// An amount at an angle in degrees, as the x and y of a wheel or zone.
std::array<float, 2> polar(float amount, float degrees) {
  const float r = degrees * 0.017453292f;
  return {amount * std::cos(r), amount * std::sin(r)};
}
adjust::Wheel wheel(float amount, float degrees, float master) {
  const auto [x, y] = polar(amount, degrees);
  return {x, y, master};
}
adjust::Zone zone(float amount, float degrees, float exposure, float saturation) {
  const auto [x, y] = polar(amount, degrees);
  return {x, y, exposure, saturation};
}
// Points are stored in the order given; the presets list them by rising x.
adjust::GradeCurve curve(std::initializer_list<std::array<float, 2>> pts) {
  adjust::GradeCurve c;
  for (const auto& p : pts) c.pts[c.n++] = p;
  return c;
}
// Positions in a grade's curves array of the two curves the presets set.
constexpr std::size_t HUE_HUE = 0, HUE_SAT = 1;

std::vector<MoodPreset> build() {
  using H = adjust::Harmony;
  std::vector<MoodPreset> t;
  // Each row starts from a default grade, so a preset names only what it changes. The key doubles
  // as the text key of the card's name and, with ".tip" added, of its tooltip.
  const auto row = [&](std::string_view key, auto&& set) {
    adjust::Grade g;
    set(g);
    t.push_back({key, g});
  };
  row("mood.epic", [](adjust::Grade& g) {
    g.shadows = zone(0.45f, 190, 0, 0.05f);
    g.highlights = zone(0.35f, 30, 0, 0);
    g.contrast = 0.25f, g.saturation = 0.1f;
    g.harmony = H::Complementary, g.harmony_strength = 0.35f;
  });
  row("mood.nostalgia", [](adjust::Grade& g) {
    g.lift = wheel(0.35f, 35, 0.28f);
    g.gain = wheel(0.25f, 50, -0.05f);
    g.contrast = -0.15f, g.saturation = -0.2f, g.density = 0.25f;
    g.curves[HUE_SAT] = curve({{0.62f, -0.35f}, {0.75f, -0.4f}, {0.9f, -0.1f}});
  });
  row("mood.melancholy", [](adjust::Grade& g) {
    g.shadows = zone(0.4f, 215, 0, -0.1f);
    g.midtones = zone(0.2f, 200, 0, -0.2f);
    g.highlights = zone(0.12f, 190, -0.1f, 0);
    g.lift.master = 0.08f;
    g.contrast = -0.05f, g.saturation = -0.3f;
  });
  row("mood.tension", [](adjust::Grade& g) {
    g.shadows = zone(0.35f, 160, -0.1f, 0);
    g.midtones = zone(0.35f, 95, 0, -0.1f);
    g.highlights = zone(0.25f, 70, 0, -0.1f);
    g.contrast = 0.35f, g.saturation = -0.25f, g.density = 0.3f;
  });
  row("mood.serenity", [](adjust::Grade& g) {
    g.highlights = zone(0.1f, 200, 0.1f, 0);
    g.lift = wheel(0.2f, 200, 0.06f);
    g.contrast = -0.2f, g.saturation = -0.05f;
    g.harmony = H::Analogous, g.harmony_hue = 215, g.harmony_strength = 0.45f;
  });
  row("mood.passion", [](adjust::Grade& g) {
    g.shadows = zone(0.35f, 320, -0.1f, 0.1f);
    g.highlights = zone(0.25f, 20, 0, 0);
    g.contrast = 0.2f, g.saturation = 0.15f, g.density = 0.45f;
    g.harmony = H::Analogous, g.harmony_hue = 15, g.harmony_strength = 0.4f;
  });
  row("mood.dream", [](adjust::Grade& g) {
    g.highlights = zone(0.3f, 330, 0.1f, -0.1f);
    g.lift = wheel(0.3f, 270, 0.22f);
    g.contrast = -0.3f, g.pivot = -0.5f, g.saturation = -0.25f;
  });
  row("mood.noir", [](adjust::Grade& g) {
    g.shadows = zone(0.15f, 200, -0.15f, 0);
    g.contrast = 0.45f, g.saturation = -0.6f, g.density = 0.6f;
  });
  row("mood.neon", [](adjust::Grade& g) {
    g.shadows = zone(0.35f, 240, -0.1f, 0.15f);
    g.contrast = 0.25f, g.saturation = 0.25f;
    g.harmony = H::Complementary, g.harmony_hue = 330, g.harmony_strength = 0.55f;
    g.skin = 0.8f;
  });
  row("mood.autumn", [](adjust::Grade& g) {
    g.midtones = zone(0.2f, 40, 0, 0.1f);
    g.density = 0.25f;
    g.curves[HUE_HUE] = curve({{0.25f, 0.0f}, {0.4f, -0.55f}, {0.55f, -0.2f}, {0.7f, 0.0f}});
    g.harmony = H::Analogous, g.harmony_hue = 60, g.harmony_strength = 0.35f;
  });
  row("mood.technicolor", [](adjust::Grade& g) {
    g.gamma.master = -0.05f;
    g.contrast = 0.15f, g.saturation = 0.3f, g.density = 0.6f;
  });
  row("mood.western", [](adjust::Grade& g) {
    g.midtones = zone(0.35f, 55, 0, -0.1f);
    g.highlights = zone(0.3f, 45, 0.05f, -0.15f);
    g.contrast = 0.2f, g.density = 0.2f;
    g.curves[HUE_SAT] = curve({{0.55f, 0.0f}, {0.72f, -0.6f}, {0.85f, 0.0f}});
  });
  return t;
}

}  // namespace

std::span<const MoodPreset> mood_presets() {
  // Both the UI thread and the preview job ask for the table, whichever comes first, so the build
  // is guarded. The vector is never changed afterwards, which keeps the returned span valid.
  static std::once_flag once;
  static std::vector<MoodPreset> table;
  std::call_once(once, [] { table = build(); });
  return table;
}

adjust::Grade apply_mood(const adjust::Grade& g, const MoodPreset& m) {
  // Starts from the preset, so earlier wheels, zones and curves are replaced, not blended. Only
  // the settings copied below survive from the current grade.
  adjust::Grade out = m.grade;
  // Skin only ever rises: from 0.3, "mood.neon" lifts it to 0.8, and a preset with a lower value
  // picked next leaves it at 0.8.
  out.skin = std::max(g.skin, m.grade.skin);
  out.mix = g.mix;
  out.lut = g.lut;
  out.qualifier = g.qualifier;
  return out;
}

bool mood_selected(const adjust::Grade& g, const MoodPreset& m) {
  // Compares the grade with what applying the preset to it would give. Mix, LUT and qualifier are
  // carried over by apply_mood and so never count against a match, while any other difference,
  // such as a nudged contrast, clears the selection.
  adjust::Grade a = g, b = apply_mood(g, m);
  // Skin is left out because the user may raise it above the preset's value without leaving the
  // mood.
  a.skin = b.skin = 0.0f;
  a.mix = b.mix = 1.0f;
  return a == b;
}

std::array<float, 4> crop_uv(float width, float height) {
  // The floor of 1 avoids a division by zero for a picture without height.
  const float a = width / std::max(height, 1.0f);
  if (a > PICTURE_ASPECT) {
    // Wider than the card: full height, with the sides cut evenly. The card's aspect is about
    // 1.535, so a 300 by 100 picture has aspect 3, half is about 0.256 and u runs from 0.244 to
    // 0.756.
    const float half = PICTURE_ASPECT / (2.0f * a);
    return {0.5f - half, 0.0f, 0.5f + half, 1.0f};
  }
  // Narrower than the card: full width, with top and bottom cut. A 100 by 200 picture has aspect
  // 0.5, half is about 0.163 and v runs from 0.337 to 0.663.
  const float half = a / (2.0f * PICTURE_ASPECT);
  return {0.0f, 0.5f - half, 1.0f, 0.5f + half};
}

void moods_tab(adjust::Grade& g, std::span<const MoodThumb> thumbs, text::Lang lang) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 8.0f));
  const auto moods = mood_presets();
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < moods.size(); ++i) {
    const MoodPreset& m = moods[i];
    // A row that wraps: the next card goes beside this one while it fits.
    if (i > 0) {
      ImGui::SameLine();
      // SameLine has already moved the cursor to where this card would start, so its right edge
      // can be tested directly. With 300 pixels of room, cards start at 0 and 144; a third would
      // end at 424, and NewLine sends it to the next row.
      if (ImGui::GetCursorScreenPos().x + CARD_W > right) ImGui::NewLine();
    }
    const bool selected = mood_selected(g, m);
    // All cards use the same button label, so the index is what gives each its own ImGui id.
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##mood", ImVec2(CARD_W, CARD_H));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 b(a.x + CARD_W, a.y + CARD_H);
    dl->AddRectFilled(a, b, hovered ? IM_COL32(58, 58, 58, 255) : IM_COL32(44, 44, 44, 255), 6.0f);
    // There may be fewer pictures than moods, or none while the first job runs; such a card keeps
    // its plain background and still works.
    if (i < thumbs.size() && thumbs[i].texture) {
      const auto uv = crop_uv(thumbs[i].width, thumbs[i].height);
      dl->AddImage(thumbs[i].texture, ImVec2(a.x + 2, a.y + 2),
                   ImVec2(a.x + 2 + PICTURE_W, a.y + 2 + PICTURE_H), ImVec2(uv[0], uv[1]),
                   ImVec2(uv[2], uv[3]));
    }
    const std::string_view name = text::tr(lang, m.key);
    ImFont* font = ImGui::GetFont();
    const float size = 12.0f;
    dl->AddText(font, size, ImVec2(a.x + 8, b.y - 12 - size / 2),
                selected ? SELECTED_AMBER : theme::TEXT_PRIMARY_COL, name.data(),
                name.data() + name.size());
    if (selected) dl->AddRect(a, b, SELECTED_AMBER, 6.0f, 0, 2.0f);
    if (hovered) {
      const std::string tip_key = std::string(m.key) + ".tip";
      const std::string_view tip = text::tr(lang, tip_key);
      // The length is passed because a string_view need not end in a null, and the fixed format
      // keeps a percent sign in the text from being read as a directive.
      ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
    }
    // The selection was computed before the click, so the amber frame appears on the next frame.
    if (clicked) g = apply_mood(g, m);
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Previews

std::size_t mood_cut(const document::DocumentContent& c) {
  const std::size_t n = c.layers.size(), a = c.active;
  // An active adjustment layer is left out together with everything above it, because the mood
  // would replace its grade. With four layers and index 2 active, the cut is 2 if that is an
  // adjustment layer and 3 otherwise.
  if (a < n && c.layers[a].is_adjustment()) return a;
  // Without an adjustment layer a new grade goes above the active layer, so that layer is part of
  // the picture. The limit keeps an empty document at 0.
  return std::min(a + 1, n);
}

std::uint64_t mood_key(std::uint64_t doc_id, const document::DocumentContent& c, std::size_t cut) {
  // Only the layers below the cut and the settings of the canvas enter the key. Moving the active
  // grade's sliders therefore leaves it unchanged and does not render the previews again.
  document::DocumentContent below;
  below.width = c.width, below.height = c.height;
  below.mode = c.mode, below.space = c.space;
  below.grade_selection_layer = c.grade_selection_layer;
  below.layers.assign(c.layers.begin(), c.layers.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(cut, c.layers.size())));
  // The document's id and the cut are mixed in so that equal content in another document, or at
  // another cut, still gets a key of its own.
  return scope_content_key(below) ^ (doc_id * 0x9E3779B97F4A7C15ull) ^ (cut << 1);
}

std::array<std::uint64_t, 2> mood_preview_size(std::uint64_t w, std::uint64_t h) {
  const double W = static_cast<double>(std::max<std::uint64_t>(w, 1));
  const double H = static_cast<double>(std::max<std::uint64_t>(h, 1));
  // The larger ratio makes the result cover 264 by 172, twice the card's picture each way, and the
  // cap at 1 prevents enlarging. 4000 by 3000 gives a scale of 0.066 and 264 by 198; 100 by 50
  // stays as it is.
  const double s = std::min(1.0, std::max(264.0 / W, 172.0 / H));
  return {std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(W * s))),
          std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(H * s)))};
}

namespace {

// One channel's lower grid point and its weight towards the next: the last cell takes 1 with
// weight 1, so a channel at or above 1 reads the table's last point.
struct LutAxis {
  std::size_t i;
  float f;
};
// For a table of 5 points per axis, 0.6 scales to 2.4, which is point 2 with weight 0.4 towards
// point 3.
LutAxis lut_axis(float c) {
  // max(0, min(c, 1)) rather than a clamp: a NaN channel comes out of it as 0.
  const float v = std::max(0.0f, std::min(c, 1.0f)) * float(MOOD_LUT_SIDE - 1);
  // Stopping one cell short of the end leaves room for the neighbour at i + 1 that lut_element
  // reads.
  const std::size_t i = std::min(static_cast<std::size_t>(v), MOOD_LUT_SIDE - 2);
  return {i, v - static_cast<float>(i)};
}

// Trilinear interpolation: the eight table points around the colour are summed with weights that
// add up to 1. Alpha passes through unchanged.
raster::Rgba lut_element(std::span<const float, MOOD_LUT_FLOATS> t, const raster::Rgba& p) {
  constexpr std::size_t N = MOOD_LUT_SIDE;
  const LutAxis r = lut_axis(p[0]), g = lut_axis(p[1]), b = lut_axis(p[2]);
  raster::Rgba out{0, 0, 0, p[3]};
  for (std::size_t corner = 0; corner < 8; ++corner) {
    // The three bits of the corner number choose the lower or upper point per axis: corner 5 takes
    // upper red, lower green and upper blue.
    const std::size_t dr = corner & 1, dg = (corner >> 1) & 1, db = corner >> 2;
    const float w = (dr ? r.f : 1.0f - r.f) * (dg ? g.f : 1.0f - g.f) * (db ? b.f : 1.0f - b.f);
    // Red varies fastest in the table, then green, then blue, with three floats per point. The
    // order has to match the one grade::bake_lattice writes.
    const float* e = &t[((r.i + dr) + N * (g.i + dg) + N * N * (b.i + db)) * 3];
    for (std::size_t c = 0; c < 3; ++c) out[c] += w * e[c];
  }
  return out;
}

}  // namespace

void lut_tile_kernel(std::size_t first, std::size_t last, const raster::RgbaRaster& src,
                     std::span<const float, MOOD_LUT_FLOATS> table, raster::RgbaRaster& dst,
                     const raster::Rgba& fill) {
  // Tiles are addressed by the same slot number in both rasters, which only names the same place
  // when their sizes agree; otherwise nothing is written.
  if (dst.width() != src.width() || dst.height() != src.height()) return;
  last = std::min(last, src.slot_count());
  if (first >= last) return;
  const std::uint64_t across = src.tiles_x();
  // Each slot is written by one iteration only, so the tiles need no lock. After a cancel, the
  // slots not reached keep what the destination held.
  job::parallel_for(last - first, [&](std::size_t k) {
    if (job::cancelled()) return;
    const std::size_t t = first + k;
    const std::uint64_t x0 = (t % across) * raster::TILE, y0 = (t / across) * raster::TILE;
    // Tiles on the right and bottom edges reach past the picture. Only their covered part is
    // computed and the rest keeps the fill.
    const std::uint64_t w = std::min(raster::TILE, src.width() - x0);
    const std::uint64_t h = std::min(raster::TILE, src.height() - y0);
    raster::TileWriter<raster::Rgba> out(fill);
    const auto in = src.tile(t).elems();
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        const std::size_t i = y * raster::TILE + x;
        out[i] = lut_element(table, in[i]);
      }
    dst.set_tile(t, std::move(out));
  });
}

std::vector<MoodImage> mood_images(const raster::RgbaRaster& composite, std::uint8_t mode,
                                   std::uint8_t space) {
  const color::ColorMode m = color::mode_or_rgb(mode);
  const color::WorkingSpace sp = color::space_or_srgb(space);
  const auto [pw, ph] = mood_preview_size(composite.width(), composite.height());
  // The picture once at the preview size, resampled from the whole of it (a point sample
  // would alias fine detail), in RGB of the working space.
  const raster::RgbaRaster reduced = composite.width() == 0 || composite.height() == 0
                                         ? raster::RgbaRaster::make(pw, ph, {0, 0, 0, 0}).value()
                                         : raster::resized(composite, pw, ph);
  const raster::RgbaRaster small = raster::build_tiles<raster::Rgba>(
      pw, ph, raster::Rgba{0, 0, 0, 0}, [&](std::uint64_t x, std::uint64_t y) {
        const raster::Rgba v = reduced.get(x, y);
        // The tables are indexed by RGB in the working space, so a composite in another mode, such
        // as Lab, has to be converted before any lookup. Alpha is carried along.
        const color::Rgb c = color::mode_pixel_to_rgb({v[0], v[1], v[2]}, m, sp);
        return raster::Rgba{c[0], c[1], c[2], v[3]};
      });
  // Linear light to an sRGB byte: straight near black, a power curve above it. 0.5 linear becomes
  // about 0.735 before rounding to a byte.
  const auto encode = [](float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    v = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    return num::unit_to_byte(v);
  };
  std::vector<MoodImage> out;
  for (const MoodPreset& mood : mood_presets()) {
    // The grade is evaluated only at the table's points, and each pixel then costs one
    // interpolation instead of a full grade.
    const std::vector<float> table = grade::bake_lattice(mood.grade, MOOD_LUT_SIDE, sp);
    if (table.size() != MOOD_LUT_FLOATS) break;  // the bake's layout is the table's own
    raster::RgbaRaster graded = raster::RgbaRaster::make(pw, ph, {0, 0, 0, 0}).value();
    lut_tile_kernel(0, small.slot_count(), small,
                    std::span<const float, MOOD_LUT_FLOATS>(table.data(), MOOD_LUT_FLOATS), graded,
                    {0, 0, 0, 0});
    MoodImage img{pw, ph, std::vector<std::uint8_t>(pw * ph * 4)};
    for (std::uint64_t y = 0; y < ph; ++y)
      for (std::uint64_t x = 0; x < pw; ++x) {
        const raster::Rgba p = graded.get(x, y);
        const color::Rgb lin = grade::to_linear_srgb({p[0], p[1], p[2]}, sp);
        const std::size_t i = y * pw + x;
        for (std::size_t c = 0; c < 3; ++c) img.rgba[i * 4 + c] = encode(lin[c]);
        // Alpha is coverage, not light, so it skips the sRGB curve.
        img.rgba[i * 4 + 3] = num::unit_to_byte(p[3]);
      }
    out.push_back(std::move(img));
  }
  return out;
}

// Runs on the spawned thread. The document content is taken by value, so the user can go on
// editing while it is composited.
void mood_thumbnails_job(document::DocumentContent doc, std::size_t cut,
                         const MoodCompositor& composite, chan::Sender<std::vector<MoodImage>> tx) {
  // A composite that fails gives a blank canvas: the cards then show blank pictures, and the
  // answer ends the request instead of leaving it to start again every frame.
  auto c = composite(doc, cut);
  if (!c)
    c = raster::RgbaRaster::make(std::max<std::uint64_t>(doc.width, 1),
                                 std::max<std::uint64_t>(doc.height, 1), raster::Rgba{})
            .value();
  tx.send(mood_images(*c, doc.mode, doc.space));
}

std::vector<MoodThumb> mood_previews(app::App& app, app::Ui& ui, ui::TextureStore* textures) {
  auto& st = state(app);
  std::vector<MoodThumb> shown;
  // Appends to the result list, so it may run only once per call; each return path calls it
  // exactly once.
  const auto thumbs = [&] {
    if (st.mood_previews)
      for (const auto& t : st.mood_previews->textures)
        shown.push_back({t.id, static_cast<float>(t.width), static_cast<float>(t.height)});
    return shown;
  };
  if (!app.active) return thumbs();
  const document::Document& d = app.active->doc;
  // The reduced copy composes the same look at a fraction of the cost.
  const document::DocumentContent& red = d.reduced;
  const std::size_t cut = mood_cut(red);
  const std::uint64_t key = mood_key(d.id, red, cut);
  // A finished job is collected before a new one is considered, so there is never more than one at
  // a time.
  if (st.mood_job) {
    auto r = st.mood_job->receiver.try_recv();
    if (r.status == chan::Status::Empty) {
      // Nothing else may cause a redraw while the job works, so a frame is asked for to poll
      // again.
      ui.repaint_after(30);
    } else {
      if (r.status == chan::Status::Message && r.value) {
        MoodPreviews p;
        // The previous set is taken over so that its entries can be overwritten in place and
        // surplus ones removed below.
        if (st.mood_previews) p = std::move(*st.mood_previews);
        // The key from when the job started, not the current one. If the layers changed meanwhile,
        // the pictures are shown anyway, but the comparison below finds them outdated and starts
        // another job.
        p.key = st.mood_job->key;
        const std::vector<MoodImage>& images = *r.value;
        for (std::size_t i = 0; i < images.size(); ++i) {
          const std::string name = fmt::format("mood-{}", i);
          MoodPreviews::Texture t{nullptr, images[i].width, images[i].height};
          // Without a store the id stays null, and moods_tab then draws the card without a
          // picture.
          if (textures)
            t.id = textures->put(name, t.width, t.height, images[i].rgba.data(),
                                 ui::TextureOptions{ui::Filter::Linear, ui::Wrap::Clamp});
          if (i < p.textures.size())
            p.textures[i] = t;
          else
            p.textures.push_back(t);
        }
        // Names beyond the new count are released before the list is shortened, as their entries
        // are the only record of them here.
        for (std::size_t i = images.size(); i < p.textures.size(); ++i)
          if (textures) textures->remove(fmt::format("mood-{}", i));
        p.textures.resize(images.size());
        st.mood_previews = std::move(p);
      }
      // Reached with or without an answer. If the channel closed without one, the key still
      // differs and a new job can start.
      st.mood_job.reset();
    }
  }
  const bool current = st.mood_previews && st.mood_previews->key == key;
  // While the pointer is held, as in a drag, the content may change every frame, so the job waits
  // for the release and the old pictures stay up.
  if (!current && !st.mood_job && !ui.pointer_held) {
    auto [tx, rx] = chan::make<std::vector<MoodImage>>();
    // Holds its own copy of the hook, so the job does not reach into the app from its thread. Only
    // the colour part of the composite is kept.
    MoodCompositor composite = [hook = app.hooks.composite](
                                   const document::DocumentContent& doc,
                                   std::size_t end) -> std::optional<raster::RgbaRaster> {
      auto c = hook(doc, end);
      if (!c) return std::nullopt;
      return std::move(c->colour);
    };
    auto body = [doc = red, cut, composite, tx]() mutable {
      mood_thumbnails_job(std::move(doc), cut, composite, std::move(tx));
    };
    // Gives up the local sender so that the job's copy is the only one left; otherwise the channel
    // would not close when the job ends without sending.
    tx = chan::Sender<std::vector<MoodImage>>{};
    // A thread that could not start has logged why and dropped its sender: the next frame's
    // poll ends the job and tries again.
    app.hooks.spawn("mood thumbnails", std::move(body));
    // Stored with the key it was started for, which the poll above later gives to the finished
    // set.
    st.mood_job = MoodJob{key, std::move(rx)};
    ui.repaint_after(30);
  }
  return thumbs();
}

}  // namespace gradeui
