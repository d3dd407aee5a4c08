// Prepared adjustments: the cache key text, the film's GPU table and reach, and how an
// adjustment is adapted to the document it composites in.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "adjust/prepared.hpp"
#include "document/mod.hpp"
#include "gpu/composite_adjust.hpp"

namespace {

using adjust::Adjustments;
using Change = std::function<void(Adjustments&)>;

// One change per field of the record, nested records included.
std::vector<std::pair<std::string, Change>> every_field() {
  std::vector<std::pair<std::string, Change>> c;
  // Each entry pairs a label for failure messages with a change to run on a default record. The
  // change must move its field off the default value, or the key test reports that field as not
  // covered by the key.
  auto add = [&](std::string name, Change f) { c.emplace_back(std::move(name), std::move(f)); };
  add("exposure", [](Adjustments& a) { a.exposure = 0.5f; });
  add("contrast", [](Adjustments& a) { a.contrast = 1.0f; });
  add("highlights", [](Adjustments& a) { a.highlights = 1.0f; });
  add("shadows", [](Adjustments& a) { a.shadows = 1.0f; });
  add("whites", [](Adjustments& a) { a.whites = 1.0f; });
  add("blacks", [](Adjustments& a) { a.blacks = 1.0f; });
  add("temperature", [](Adjustments& a) { a.temperature = 1.0f; });
  add("tint", [](Adjustments& a) { a.tint = 1.0f; });
  add("vibrance", [](Adjustments& a) { a.vibrance = 1.0f; });
  add("saturation", [](Adjustments& a) { a.saturation = 1.0f; });
  // The stock is optional, so stock 0 must not read like no stock. The next entry, stock 3, checks
  // that the value itself reaches the key and not just whether one is set.
  add("film.stock", [](Adjustments& a) { a.film.stock = 0; });
  add("film.stock value", [](Adjustments& a) { a.film.stock = 3; });
  add("film.strength", [](Adjustments& a) { a.film.strength = 0.5f; });
  add("film.grain", [](Adjustments& a) { a.film.grain = 0.5f; });
  add("film.format", [](Adjustments& a) { a.film.format = 1; });
  add("film.exposure", [](Adjustments& a) { a.film.exposure = 0.5f; });
  add("film.halation", [](Adjustments& a) { a.film.halation = 0.5f; });
  add("film.filter", [](Adjustments& a) { a.film.filter = 1; });
  add("film.daylight", [](Adjustments& a) { a.film.daylight = true; });
  add("scan", [](Adjustments& a) { a.scan = scan::Scan{}; });
  // The scan is optional too, so each change first puts a default Scan in place and then alters
  // one field. The bare "scan" entry above is that same default Scan, so a scan field missing from
  // the key would collide with it. The closure takes f by value because it is stored and runs
  // after scan_field has returned.
  auto scan_field = [&](std::string name, std::function<void(scan::Scan&)> f) {
    add("scan." + name, [f](Adjustments& a) {
      a.scan = scan::Scan{};
      f(*a.scan);
    });
  };
  scan_field("film", [](scan::Scan& s) { s.film = 2; });
  scan_field("lab", [](scan::Scan& s) { s.lab = 1; });
  scan_field("linear", [](scan::Scan& s) { s.linear = true; });
  // The index k is captured by value, since the stored closures run long after the loop variable
  // is gone.
  for (int k = 0; k < 3; ++k) {
    scan_field("base" + std::to_string(k), [k](scan::Scan& s) { s.base[k] = 0.5f; });
    scan_field("reads" + std::to_string(k), [k](scan::Scan& s) { s.reads[k] = 0.5f; });
    scan_field("gain" + std::to_string(k), [k](scan::Scan& s) { s.gain[k] = 0.5f; });
    scan_field("offset" + std::to_string(k), [k](scan::Scan& s) { s.offset[k] = 0.5f; });
  }
  scan_field("anchor", [](scan::Scan& s) { s.anchor = 0.5f; });
  scan_field("brightness", [](scan::Scan& s) { s.brightness = 0.5f; });
  scan_field("contrast", [](scan::Scan& s) { s.contrast = 0.5f; });
  scan_field("warmth", [](scan::Scan& s) { s.warmth = 0.5f; });
  scan_field("tint", [](scan::Scan& s) { s.tint = 0.5f; });
  scan_field("dark", [](scan::Scan& s) { s.dark = 0.5f; });
  scan_field("bright", [](scan::Scan& s) { s.bright = 0.5f; });
  scan_field("blacks", [](scan::Scan& s) { s.blacks = 0.5f; });
  scan_field("whites", [](scan::Scan& s) { s.whites = 0.5f; });
  for (int i = 0; i < 5; ++i) {
    const auto n = std::to_string(i);
    add("curve n" + n, [i](Adjustments& a) { a.curves[i].n = 3; });
    add("curve point" + n, [i](Adjustments& a) { a.curves[i].pts[1][1] = 0.9f; });
    // Index 15 is changed without raising n, so the key has to cover the stored point slots and
    // not just the points in use. Two records that compare unequal then do not share a key because
    // the difference lies in a spare slot.
    add("curve unused point" + n, [i](Adjustments& a) { a.curves[i].pts[15][0] = 0.3f; });
    add("levels black" + n, [i](Adjustments& a) { a.levels[i].black = 0.1f; });
    add("levels white" + n, [i](Adjustments& a) { a.levels[i].white = 0.9f; });
    add("levels gamma" + n, [i](Adjustments& a) { a.levels[i].gamma = 2.0f; });
    add("levels out_black" + n, [i](Adjustments& a) { a.levels[i].out_black = 0.1f; });
    add("levels out_white" + n, [i](Adjustments& a) { a.levels[i].out_white = 0.9f; });
    add("grade curve n" + n, [i](Adjustments& a) { a.grade.curves[i].n = 2; });
    add("grade curve point" + n, [i](Adjustments& a) { a.grade.curves[i].pts[11][1] = 0.5f; });
  }
  // Takes an accessor instead of a wheel, because the record to change does not exist until the
  // stored closure runs. One call adds three entries, for example "lift.x", "lift.y" and
  // "lift.master".
  auto wheel = [&](std::string name, std::function<adjust::Wheel&(adjust::Grade&)> w) {
    add(name + ".x", [w](Adjustments& a) { w(a.grade).x = 0.1f; });
    add(name + ".y", [w](Adjustments& a) { w(a.grade).y = 0.1f; });
    add(name + ".master", [w](Adjustments& a) { w(a.grade).master = 0.1f; });
  };
  // The return type is spelled out because a deduced one would drop the reference: the accessor
  // would yield a copy and the change would never reach the record.
  wheel("lift", [](adjust::Grade& g) -> adjust::Wheel& { return g.lift; });
  wheel("gamma", [](adjust::Grade& g) -> adjust::Wheel& { return g.gamma; });
  wheel("gain", [](adjust::Grade& g) -> adjust::Wheel& { return g.gain; });
  wheel("offset", [](adjust::Grade& g) -> adjust::Wheel& { return g.offset; });
  auto zone = [&](std::string name, std::function<adjust::Zone&(adjust::Grade&)> z) {
    add(name + ".x", [z](Adjustments& a) { z(a.grade).x = 0.1f; });
    add(name + ".y", [z](Adjustments& a) { z(a.grade).y = 0.1f; });
    add(name + ".exposure", [z](Adjustments& a) { z(a.grade).exposure = 0.1f; });
    add(name + ".saturation", [z](Adjustments& a) { z(a.grade).saturation = 0.1f; });
  };
  zone("shadows", [](adjust::Grade& g) -> adjust::Zone& { return g.shadows; });
  zone("midtones", [](adjust::Grade& g) -> adjust::Zone& { return g.midtones; });
  zone("highlights", [](adjust::Grade& g) -> adjust::Zone& { return g.highlights; });
  add("grade.low_range", [](Adjustments& a) { a.grade.low_range = -1.0f; });
  add("grade.high_range", [](Adjustments& a) { a.grade.high_range = 1.0f; });
  add("grade.contrast", [](Adjustments& a) { a.grade.contrast = 0.1f; });
  add("grade.pivot", [](Adjustments& a) { a.grade.pivot = 0.1f; });
  add("grade.saturation", [](Adjustments& a) { a.grade.saturation = 0.1f; });
  add("grade.density", [](Adjustments& a) { a.grade.density = 0.1f; });
  // Two opposite corners of the warp table stand for the entries between them; a key that stopped
  // short of the last row or the last component would fail on the second.
  add("grade.warp first", [](Adjustments& a) { a.grade.warp[0][0] = 0.1f; });
  add("grade.warp last", [](Adjustments& a) { a.grade.warp[35][2] = 0.1f; });
  add("grade.harmony", [](Adjustments& a) { a.grade.harmony = adjust::Harmony::Triad; });
  add("grade.harmony_hue", [](Adjustments& a) { a.grade.harmony_hue = 10.0f; });
  add("grade.harmony_strength", [](Adjustments& a) { a.grade.harmony_strength = 0.1f; });
  add("grade.skin", [](Adjustments& a) { a.grade.skin = 0.1f; });
  add("grade.mix", [](Adjustments& a) { a.grade.mix = 0.5f; });
  add("grade.lut.id", [](Adjustments& a) { a.grade.lut.id = 7; });
  add("grade.lut.mix", [](Adjustments& a) { a.grade.lut.mix = 0.5f; });
  add("grade.lut.srgb", [](Adjustments& a) { a.grade.lut.srgb = false; });
  add("qualifier.on", [](Adjustments& a) { a.grade.qualifier.on = true; });
  add("qualifier.hue", [](Adjustments& a) { a.grade.qualifier.hue = 41.0f; });
  add("qualifier.hue_width", [](Adjustments& a) { a.grade.qualifier.hue_width = 90.0f; });
  add("qualifier.chroma0", [](Adjustments& a) { a.grade.qualifier.chroma[0] = 0.1f; });
  add("qualifier.chroma1", [](Adjustments& a) { a.grade.qualifier.chroma[1] = 0.9f; });
  add("qualifier.lum0", [](Adjustments& a) { a.grade.qualifier.lum[0] = 0.1f; });
  add("qualifier.lum1", [](Adjustments& a) { a.grade.qualifier.lum[1] = 0.9f; });
  add("qualifier.soft", [](Adjustments& a) { a.grade.qualifier.soft = 0.5f; });
  add("qualifier.invert", [](Adjustments& a) { a.grade.qualifier.invert = true; });
  return c;
}

TEST(AdjustKey, EverySingleFieldChangesTheKey) {
  const std::string base = adjust::key_text(Adjustments{});
  // Two separately built default records must give the same text, otherwise a key could never find
  // an earlier result again.
  EXPECT_EQ(adjust::key_text(Adjustments{}), base);
  std::set<std::string> seen{base};
  for (const auto& [name, change] : every_field()) {
    // A fresh record on each pass keeps the changes from adding up, so a differing key can be put
    // down to this one field.
    Adjustments a;
    change(a);
    const std::string k = adjust::key_text(a);
    EXPECT_NE(k, base) << name;
    // The set starts with the default key, and insert reports false for a text already in it. This
    // catches two fields written so that they can be confused: film.strength and film.grain are
    // both set to 0.5 above, and their keys must still differ.
    EXPECT_TRUE(seen.insert(k).second) << name << " gives the key of another change";
  }
}

TEST(AdjustKey, FloatsByTheirExactBits) {
  Adjustments a, b;
  // 0.0f and -0.0f compare equal with ==, so a key built on value comparison or on shortened
  // decimals could merge them. The pair below differs by one step of the last bit, 1 and 1 +
  // 2^-23.
  a.exposure = 0.0f;
  b.exposure = -0.0f;
  EXPECT_NE(adjust::key_text(a), adjust::key_text(b));
  a.exposure = 1.0f;
  b.exposure = std::nextafter(1.0f, 2.0f);
  EXPECT_NE(adjust::key_text(a), adjust::key_text(b));
  // The reverse case: a NaN is unequal to itself, yet two records with the same NaN bits must
  // share a key, or a result stored under it could not be found again.
  a.exposure = b.exposure = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(adjust::key_text(a), adjust::key_text(b));
}

TEST(AdjustKey, DocumentPartsOfThePlanKey) {
  namespace gc = gpu::composite;
  const Adjustments a;
  const std::string k = gc::adjust_key(a, 0, 0, 10, 20, false, false);
  // The document parts follow the adjustment's text in argument order, separated by bars, with the
  // two sizes as a pair in brackets. Each variant below changes one argument of this call, so an
  // argument left out of the text shows up as an equal key.
  EXPECT_EQ(k, adjust::key_text(a) + "|0|0|(10, 20)|false|false");
  for (const auto& other :
       {gc::adjust_key(a, 1, 0, 10, 20, false, false),
        gc::adjust_key(a, 0, 1, 10, 20, false, false),
        gc::adjust_key(a, 0, 0, 11, 20, false, false),
        gc::adjust_key(a, 0, 0, 10, 21, false, false), gc::adjust_key(a, 0, 0, 10, 20, true, false),
        gc::adjust_key(a, 0, 0, 10, 20, false, true)})
    EXPECT_NE(other, k);
}

TEST(PreparedAdjustment, ToneValuesAndKind) {
  Adjustments a;
  EXPECT_EQ(adjust::prepare(a, 1, 1, color::WorkingSpace::Srgb, color::ColorMode::Rgb).kind,
            adjust::NEUTRAL);
  a.contrast = 100.0f;
  a.whites = 250.0f;
  a.shadows = 50.0f;
  const auto p = adjust::prepare(a, 1, 1, color::WorkingSpace::Srgb, color::ColorMode::Rgb);
  EXPECT_EQ(p.kind, adjust::RENDERS);
  // Contrast is held as a slope and not as the control's value: control -100 gives 0, 0 gives 1
  // and +100 gives 20. The other two controls here are scaled by 1/100, so shadows 50 becomes 0.5.
  EXPECT_EQ(p.contrast, 20.0f);
  EXPECT_EQ(p.whites, 1.0f);  // clamped to 100 first
  EXPECT_EQ(p.shadows, 0.5f);
  EXPECT_EQ(adjust::contrast_slope(0.0f), 1.0f);
  EXPECT_EQ(adjust::contrast_slope(-100.0f), 0.0f);
}

TEST(AdaptedAdjustment, ByDocumentModeAndScans) {
  namespace gc = gpu::composite;
  // The record carries a film, a scan, a white balance shift and a grade at once, so that each
  // document mode below shows which of them it keeps and which it resets.
  Adjustments a;
  a.film.stock = 4;
  a.film.strength = 0.5f;
  a.film.format = 2;
  a.scan = scan::Scan{};
  a.temperature = 30.0f;
  a.tint = -10.0f;
  a.grade.contrast = 0.4f;
  document::DocumentContent doc;
  doc.mode = document::MODE_RGB;
  // RGB: the film is removed because the adjustment itself converts a scan.
  auto rgb = gc::adapted(doc, a);
  EXPECT_FALSE(rgb.film.stock);
  // Removing the film clears the stock and puts the strength back from 0.5 to 1, but the format
  // stays at 2. A removed film is therefore not the same as a default film record.
  EXPECT_EQ(rgb.film.strength, 1.0f);
  EXPECT_EQ(rgb.film.format, 2);
  EXPECT_TRUE(rgb.scan);
  EXPECT_EQ(rgb.grade, a.grade);
  // With the adjustment's own scan gone and no layers in the document, nothing rules the film out,
  // and it must come through with every field as set.
  a.scan.reset();
  EXPECT_EQ(gc::adapted(doc, a).film, a.film);
  // Any scanned layer removes every film.
  document::Layer scanned;
  scanned.content = document::Pixels{};
  scanned.scan = scan::Scan{};
  doc.layers.push_back(scanned);
  EXPECT_FALSE(gc::adapted(doc, a).film.stock);
  // The scanned layer has to go before the next mode is tried, or it would still remove the film
  // that the grey check expects to keep.
  doc.layers.clear();
  doc.mode = document::MODE_GRAY;
  auto gray = gc::adapted(doc, a);
  EXPECT_EQ(gray.grade, adjust::Grade{});
  EXPECT_EQ(gray.temperature, 0.0f);
  EXPECT_EQ(gray.tint, 0.0f);
  EXPECT_EQ(gray.film, a.film);
  doc.mode = document::MODE_CMYK;
  // The scan was reset above and is set again to show that CMYK drops it. Unlike grey, CMYK keeps
  // the temperature; both modes reset the grade.
  a.scan = scan::Scan{};
  auto cmyk = gc::adapted(doc, a);
  EXPECT_FALSE(cmyk.scan);
  EXPECT_FALSE(cmyk.film.stock);
  EXPECT_EQ(cmyk.grade, adjust::Grade{});
  EXPECT_EQ(cmyk.temperature, 30.0f);
}

TEST(PreparedFilm, GpuTableLayout) {
  auto rendering = std::make_shared<adjust::FilmRendering>();
  rendering->tone = {1, 2};
  rendering->slopes = {3, 4};
  rendering->inverse = {5, 6, 7};
  rendering->hues.fill(0.25f);
  rendering->chroma_gains[10] = 0.75f;
  adjust::PreparedFilm f;
  f.rendering = rendering;
  f.kind = adjust::FilmKind::BlackAndWhite;
  f.strength = 0.8f;
  f.exposure_scale = 1.5f;
  f.scene[8] = 9.0f;
  f.grain_cell = 2.0f;
  // Every layer and entry gets its own value, so the tail of the table shows the order in which
  // they are written: both entries of layer 0, then of layer 1, then of layer 2, densities before
  // outputs.
  for (int l = 0; l < 3; ++l) {
    f.densities[l] = {10.0f + l, 20.0f + l};
    f.outputs[l] = {30.0f + l, 40.0f + l};
  }
  const auto g = f.gpu();
  // A fixed part of 128 floats, 108 hue values, then two floats for each of three layers in
  // densities and again in outputs, and last the tone, slopes and inverse tables at their own
  // lengths of 2, 2 and 3: 255 in all.
  ASSERT_EQ(g.table.size(), 128u + 108 + 6 + 6 + 2 + 2 + 3);
  EXPECT_EQ(g.spatial.layers, 1u);
  const auto& t = g.table;
  EXPECT_EQ(t[0], 0.8f);
  EXPECT_EQ(t[1], 2.0f);
  EXPECT_EQ(t[37], 2.0f);
  EXPECT_EQ((std::vector<float>(t.begin() + 38, t.begin() + 53)),
            (std::vector<float>{2, 2, 2, -7, 2, -6, 6, 4.5f, 3, 1.5f, -16, 4, -20, 0.8f, 0.5f}));
  // This and the next line pin single entries inside longer blocks: scene[8] sits at index 70 and
  // chroma_gains[10] at 99. Inserting a value earlier in the fixed part would move both and fail
  // here.
  EXPECT_EQ(t[70], 9.0f);
  EXPECT_EQ(t[99], 0.75f);
  EXPECT_EQ((std::vector<float>(t.begin() + 103, t.begin() + 107)),
            (std::vector<float>{0.9f, 0.4f, 0.55f, 1.0f / 3.0f}));
  EXPECT_EQ(t[127], 0.0f);
  EXPECT_EQ(t[128], 0.25f);
  EXPECT_EQ(
      (std::vector<float>(t.begin() + 236, t.end())),
      (std::vector<float>{10, 20, 11, 21, 12, 22, 30, 40, 31, 41, 32, 42, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(PreparedFilm, ReachAndReduction) {
  using adjust::PreparedFilm;
  adjust::FilmSpatial s;
  EXPECT_EQ(PreparedFilm::reach(s, 4000, 3000), 2u);  // nothing blurs: the two area passes' margin
  EXPECT_EQ(PreparedFilm::reduction(s, 4000, 3000), 1u);
  s.spread = {1.0f, 2.0f, 0.2f};  // kernels of radius ceil(2.5 sigma): 3 and 5
  // The widest layer decides: radius 5 from sigma 2 plus the margin of 2. With one layer, the
  // first sigma alone counts, giving 3 + 2 = 5.
  EXPECT_EQ(PreparedFilm::reach(s, 4000, 3000), 7u);
  s.layers = 1;
  EXPECT_EQ(PreparedFilm::reach(s, 4000, 3000), 5u);
  s.layers = 3;
  // Reduced by 8: sigma' = sqrt(144 - 64/12) / 8 = 1.47, a kernel of radius 4, plus 2, times 8.
  s.area_sigma = 12.0f;
  EXPECT_EQ(PreparedFilm::reduction(s, 4000, 3000), 8u);
  // The area blur enters twice, 2 x 48 = 96, and the widest layer kernel and the margin add 5 + 2,
  // so the reach is 103 pixels. A smaller reach would let a region be rendered without all the
  // neighbours its blur reads.
  EXPECT_EQ(PreparedFilm::reach(s, 4000, 3000), 2 * (4 + 2) * 8u + 5 + 2);
  // Too small an image to reduce: three full-size boxes of radius 12 reach 36.
  EXPECT_EQ(PreparedFilm::reduction(s, 20, 3000), 1u);
  EXPECT_EQ(PreparedFilm::reach(s, 20, 3000), 2 * 36u + 5 + 2);
}

}  // namespace

namespace {

// Here the mode comes before the space, the other way round from adjust::prepare, so that most
// tests can name just a mode.
adjust::Prepared prepared(const Adjustments& a, color::ColorMode mode = color::ColorMode::Rgb,
                          color::WorkingSpace space = color::WorkingSpace::Srgb) {
  return adjust::prepare(a, 8, 8, space, mode);
}

// Expected values go through the same curve object the colour code offers, so the tests do not
// hold a second copy of the formula.
float srgb_enc(float v) {
  return color::space_info(color::WorkingSpace::Srgb).curve().encode(v);
}

}  // namespace

TEST(PreparedAdjustment, LutClampsAndInterpolates) {
  // Three entries make two cells over 0..1. At 0.25 the position is 0.5, halfway from 0 to 1; at
  // 0.75 it is 1.5, halfway from 1 to 4, which gives 2.5.
  const std::vector<float> t = {0.0f, 1.0f, 4.0f};  // n = 2
  EXPECT_EQ(adjust::lut(t, -3.0f), 0.0f);
  EXPECT_EQ(adjust::lut(t, 0.25f), 0.5f);
  EXPECT_EQ(adjust::lut(t, 0.75f), 2.5f);
  EXPECT_EQ(adjust::lut(t, 1.0f), 4.0f);  // the last cell at fraction 1
  EXPECT_EQ(adjust::lut(t, std::numeric_limits<float>::infinity()), 4.0f);
  const auto e = adjust::encode_srgb({0.0f, 0.18f, 1.0f});
  EXPECT_EQ(e[0], 0.0f);
  EXPECT_NEAR(e[1], srgb_enc(0.18f), 1e-4f);
  EXPECT_NEAR(e[2], 1.0f, 1e-6f);
}

TEST(PreparedAdjustment, ANeutralRecordLeavesEveryColourBitIdentical) {
  const auto p = prepared({});
  const float inf = std::numeric_limits<float>::infinity();
  // The colours lie partly outside 0..1 and include infinities and a negative zero, which a clamp
  // or a table lookup would alter. Bits are compared because == would accept 0.0 in place of -0.0.
  for (const color::Rgb c : {color::Rgb{0.2f, 0.5f, 0.9f}, color::Rgb{-0.5f, 1.5f, 7.0f},
                             color::Rgb{inf, -inf, -0.0f}}) {
    const auto out = p.apply(c);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(std::bit_cast<std::uint32_t>(out[k]), std::bit_cast<std::uint32_t>(c[k]));
    for (auto mode : {color::ColorMode::Rgb, color::ColorMode::Gray, color::ColorMode::Lab,
                      color::ColorMode::Cmyk})
      EXPECT_EQ(prepared({}, mode).in_mode(c, mode), c);
  }
}

TEST(PreparedAdjustment, ExposureDoublesLinearLight) {
  Adjustments a;
  a.exposure = 1.0f;
  const auto p = prepared(a);
  ASSERT_TRUE(p.exposure);
  // The three channel tables lie one after another, TONE_LEN entries each, so entry k of channel
  // ch is at ch * TONE_LEN + k. The reference points into p, which has to stay alive while t is
  // used.
  const auto& t = *p.exposure;
  // Without temperature and tint the three channels share one table.
  EXPECT_TRUE(std::equal(t.begin(), t.begin() + adjust::TONE_LEN, t.begin() + adjust::TONE_LEN));
  EXPECT_TRUE(
      std::equal(t.begin(), t.begin() + adjust::TONE_LEN, t.begin() + 2 * adjust::TONE_LEN));
  const auto out = p.apply({srgb_enc(0.18f), srgb_enc(0.18f), srgb_enc(0.18f)});
  for (float v : out) EXPECT_NEAR(v, srgb_enc(0.36f), 2e-4f);
  // Table entries at or above the encoding of 0.5 are white (the sRGB curve's 1 rounds below 1).
  const float half = std::ceil(srgb_enc(0.5f) * 4096.0f) / 4096.0f;
  // The encoding of 0.5 is about 0.7354; rounding it up to a multiple of 1/4096 puts the lookup on
  // a table entry. Just below that, interpolation would mix in an entry that is not yet white.
  for (float v : p.apply({half, 0.9f, 1.0f})) EXPECT_NEAR(v, 1.0f, 1e-7f);
  // A NaN control builds tables as a changed one does.
  a.exposure = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(prepared(a).exposure);
}

// Regression: an exposure of 128 stops or more (or a huge temperature or tint) overflowed the
// gain to inf, and 0 x inf put NaN into the tables' first entry.
TEST(PreparedAdjustment, HugeFiniteGainsClipLikeLargeOnesInsteadOfGivingNaN) {
  enum Want { Up, Down, Any };  // Up: like exposure +60, Down: like exposure -200
  struct Case {
    const char* what;
    float exposure, temperature, tint;
    std::array<Want, 3> want;
  };
  // Shifts add up as exponents before the gain is formed. By the gain test below, temperature
  // gives red a 200th of its value in stops, so in the last row +5e27 cannot outweigh -1e30 and
  // red stays down. Any marks a channel the row leaves at gain 1, which matches neither reference
  // table.
  const Case cases[] = {
      {"exposure 128", 128.0f, 0.0f, 0.0f, {Up, Up, Up}},
      {"exposure 1e30", 1e30f, 0.0f, 0.0f, {Up, Up, Up}},
      {"exposure -1e30", -1e30f, 0.0f, 0.0f, {Down, Down, Down}},
      {"temperature 1e30", 0.0f, 1e30f, 0.0f, {Up, Any, Down}},
      {"tint -1e30", 0.0f, 0.0f, -1e30f, {Any, Up, Any}},
      {"exposure 200, temperature -1e30", 200.0f, -1e30f, 0.0f, {Down, Up, Up}},
      {"exposure -1e30, temperature 1e30", -1e30f, 1e30f, 0.0f, {Down, Down, Down}},
  };
  for (const auto space : {color::WorkingSpace::Srgb, color::WorkingSpace(1),
                           color::WorkingSpace(2), color::WorkingSpace(3)}) {
    Adjustments up, down;
    // Two references at the ends of the scale: 2^60 drives every non-zero entry far past white,
    // and 2^-200 is smaller than the smallest positive 32-bit float. Both are plain finite
    // exposures, so they show what the huge values should look like.
    up.exposure = 60.0f;
    down.exposure = -200.0f;
    // Copied, not bound by reference, because the prepared record is a temporary that ends with
    // this statement. The tables are rebuilt for each space since their entries depend on its
    // curve.
    const auto up_t = *prepared(up, color::ColorMode::Rgb, space).exposure;
    const auto down_t = *prepared(down, color::ColorMode::Rgb, space).exposure;
    for (const Case& c : cases) {
      Adjustments a;
      a.exposure = c.exposure;
      a.temperature = c.temperature;
      a.tint = c.tint;
      const auto p = prepared(a, color::ColorMode::Rgb, space);
      ASSERT_TRUE(p.exposure) << c.what;
      const auto& t = *p.exposure;
      for (std::size_t ch = 0; ch < 3; ++ch)
        for (std::size_t k = 0; k < adjust::TONE_LEN; ++k) {
          const std::size_t i = ch * adjust::TONE_LEN + k;
          ASSERT_TRUE(std::isfinite(t[i])) << c.what << " channel " << ch << " entry " << k;
          // Channels marked Any have been checked for finite entries above and are not compared
          // further.
          if (c.want[ch] == Any) continue;
          ASSERT_EQ(t[i], (c.want[ch] == Up ? up_t : down_t)[i])
              << c.what << " space " << int(space) << " channel " << ch << " entry " << k;
        }
      for (float v : p.apply({0.0f, 0.3f, 1.0f})) EXPECT_FALSE(std::isnan(v)) << c.what;
    }
  }
}

TEST(PreparedAdjustment, TemperatureAndTintGains) {
  struct Case {
    float temperature, tint;
    std::array<float, 3> gains;
  };
  // Temperature 100 moves red up and blue down by half a stop: linear 0.25 becomes about 0.354 and
  // 0.177, with green unchanged. Tint 100 lowers green by 0.4 stops, to about 0.189. All stay
  // below 1, so clipping does not hide a wrong gain.
  for (const Case c : {Case{100.0f, 0.0f, {std::sqrt(2.0f), 1.0f, 1.0f / std::sqrt(2.0f)}},
                       Case{0.0f, 100.0f, {1.0f, std::exp2(-0.4f), 1.0f}}}) {
    Adjustments a;
    a.temperature = c.temperature;
    a.tint = c.tint;
    // Linear sRGB 0.25 read back through the encoding.
    const float x = srgb_enc(0.25f);
    const auto out = prepared(a).apply({x, x, x});
    const auto& curve = color::space_info(color::WorkingSpace::Srgb).curve();
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(curve.decode(out[k]), 0.25f * c.gains[k], 2e-4f);
  }
}

TEST(PreparedAdjustment, ToneValueEdges) {
  Adjustments a;
  a.contrast = -100.0f;  // slope 0: every channel 0.5
  EXPECT_EQ(prepared(a).apply({0.1f, 0.7f, 1.0f}), (color::Rgb{0.5f, 0.5f, 0.5f}));
  a = {};
  a.highlights = 100.0f;  // black has no highlights
  EXPECT_EQ(prepared(a).apply({0.0f, 0.0f, 0.0f}), (color::Rgb{0.0f, 0.0f, 0.0f}));
  a = {};
  a.shadows = 100.0f;  // l = 0: gain 8, goal 0.35
  for (float v : prepared(a).apply({0.0f, 0.0f, 0.0f})) EXPECT_NEAR(v, 0.35f, 1e-6f);
  Adjustments w250, w100;
  w250.whites = 250.0f;
  w100.whites = 100.0f;
  EXPECT_EQ(prepared(w250).apply({0.6f, 0.3f, 0.9f}), prepared(w100).apply({0.6f, 0.3f, 0.9f}));
}

TEST(PreparedAdjustment, CurveTablesFollowTheDocumentMode) {
  using M = color::ColorMode;
  // Turns the five table slots into a string of digits, slot 0 first, with 1 where a table was
  // built.
  const auto present = [](const adjust::Prepared& p) {
    std::string s;
    for (const auto& t : p.curves) s += t ? '1' : '0';
    return s;
  };
  Adjustments a;
  EXPECT_EQ(present(prepared(a)), "00000");
  a.levels[0].gamma = 2.0f;
  // In RGB the master levels are folded into the tables of channels 1 to 3 and slot 0 stays empty;
  // CMYK folds them into slot 4 as well. Grey has the single channel, so its table sits in slot 0.
  EXPECT_EQ(present(prepared(a, M::Rgb)), "01110");
  EXPECT_EQ(present(prepared(a, M::Cmyk)), "01111");
  EXPECT_EQ(present(prepared(a, M::Gray)), "10000");
  a = {};
  a.levels[2].black = 0.2f;
  EXPECT_EQ(present(prepared(a, M::Lab)), "00100");
  a = {};
  a.curves[3].pts = {{{0.0f, 0.2f}, {1.0f, 0.8f}}};
  EXPECT_EQ(present(prepared(a, M::Rgb)), "00010");
  // Master gamma 2 lifts the middle: sqrt(0.25) through identity curves.
  a = {};
  a.levels[0].gamma = 2.0f;
  const auto p = prepared(a);
  EXPECT_NEAR(p.apply_curves({0.25f, 0.25f, 0.25f}, M::Rgb)[1], 0.5f, 1e-4f);
  // CMYK curves work on ink: 1 - T(1 - v).
  a = {};
  a.curves[4].pts = {{{0.0f, 0.0f}, {1.0f, 0.5f}}};
  // Worked through: v = 0.2 is looked up at 0.8, the curve halves that to 0.4, and the result is
  // 0.6. Without a table, as in the next line, the value passes through exactly.
  EXPECT_NEAR(prepared(a, M::Cmyk).adjust_k(0.2f), 1.0f - 0.4f, 1e-5f);
  EXPECT_EQ(prepared({}, M::Cmyk).adjust_k(0.3f), 0.3f);
}

TEST(PreparedAdjustment, GradePresenceAndMix) {
  Adjustments a;
  a.grade.saturation = 0.5f;
  // At mix 0 the grade would have no effect, so none is prepared although the saturation is set.
  // Larger mixes are clamped, 1.5 to 1, and a NaN counts as full strength instead of spreading
  // into the colours.
  a.grade.mix = 0.0f;
  EXPECT_FALSE(prepared(a).grade);
  a.grade.mix = 1.5f;
  ASSERT_TRUE(prepared(a).grade);
  EXPECT_EQ(prepared(a).grade->mix, 1.0f);
  // 49 points per axis make 117,649 lattice points of three floats. The mix is not part of the
  // lattice, so the repeated calls here can share one bake.
  EXPECT_EQ(prepared(a).grade->size, 49u);
  a.grade.mix = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(prepared(a).grade->mix, 1.0f);
  a = {};
  a.grade.qualifier.on = true;  // a qualifier alone grades nothing
  EXPECT_FALSE(prepared(a).grade);
}
