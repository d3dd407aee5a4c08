#include "cmyk/mod.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch.hpp"

namespace {

using color::ColorMode;
using color::WorkingSpace;
using raster::Rgba;
using raster::Rgba16;

const std::uint8_t* bytes() {
  return cmyk::PROFILE_BYTES.data();
}

std::uint32_t be32(std::size_t at) {
  const std::uint8_t* b = bytes() + at;
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         b[3];
}
std::uint16_t be16(std::size_t at) {
  const std::uint8_t* b = bytes() + at;
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}
std::string sig(std::size_t at) {
  return std::string(reinterpret_cast<const char*>(bytes() + at), 4);
}

bool all_zero(std::size_t at, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (bytes()[at + i] != 0) return false;
  return true;
}

TEST(CmykProfile, HeaderAndTagLayout) {
  EXPECT_EQ(be32(0), 334608u);
  EXPECT_EQ(sig(4), "none");
  EXPECT_EQ(be32(8), 0x02400000u);
  EXPECT_EQ(sig(12), "prtr");
  EXPECT_EQ(sig(16), "CMYK");
  EXPECT_EQ(sig(20), "Lab ");
  const std::array<std::uint16_t, 6> date = {2026, 10, 14, 0, 0, 0};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(be16(24 + 2 * i), date[i]);
  EXPECT_EQ(sig(36), "acsp");
  EXPECT_TRUE(all_zero(40, 28));  // platform .. intent
  EXPECT_EQ(be32(68), 0x0000F6D6u);
  EXPECT_EQ(be32(72), 0x00010000u);
  EXPECT_EQ(be32(76), 0x0000D32Du);
  EXPECT_EQ(sig(80), "none");
  EXPECT_TRUE(all_zero(84, 44));
  EXPECT_EQ(be32(128), 9u);

  struct Tag {
    const char* sig;
    std::uint32_t offset, size;
  };
  const std::array<Tag, 9> tags = {{{"desc", 240, 129},
                                    {"cprt", 372, 78},
                                    {"wtpt", 452, 20},
                                    {"A2B0", 472, 43002},
                                    {"A2B1", 472, 43002},
                                    {"A2B2", 472, 43002},
                                    {"B2A0", 43476, 291132},
                                    {"B2A1", 43476, 291132},
                                    {"B2A2", 43476, 291132}}};
  for (std::size_t i = 0; i < tags.size(); ++i) {
    SCOPED_TRACE(tags[i].sig);
    EXPECT_EQ(sig(132 + 12 * i), tags[i].sig);
    EXPECT_EQ(be32(136 + 12 * i), tags[i].offset);
    EXPECT_EQ(be32(140 + 12 * i), tags[i].size);
  }
  // Zero padding to 4-byte boundaries; the B2A table ends the file.
  EXPECT_TRUE(all_zero(369, 3));
  EXPECT_TRUE(all_zero(450, 2));
  EXPECT_TRUE(all_zero(43474, 2));
  EXPECT_EQ(43476u + 291132u, cmyk::PROFILE_SIZE);

  // desc: ASCII count 39 and the text with its zero, then empty Unicode and ScriptCode parts.
  EXPECT_EQ(sig(240), "desc");
  EXPECT_TRUE(all_zero(244, 4));
  EXPECT_EQ(be32(248), 39u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes() + 252)),
            "Verdalux SWOP (TR001-style coated web)");
  EXPECT_TRUE(all_zero(291, 78));
  // cprt: a 69-character sentence and its zero.
  EXPECT_EQ(sig(372), "text");
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(bytes() + 380)), 69u);
  EXPECT_EQ(bytes()[449], 0);
  // wtpt: the paper.
  EXPECT_EQ(sig(452), "XYZ ");
  EXPECT_EQ(be32(460), 0x0000CC24u);
  EXPECT_EQ(be32(464), 0x0000D465u);
  EXPECT_EQ(be32(468), 0x0000A84Eu);
}

// The lut16 headers: channels, grid, identity matrix, 256-entry tables, identity curves where
// the tables have no shaping.
TEST(CmykProfile, LookupTableHeadersAndCurves) {
  struct Lut {
    std::size_t at;
    unsigned in, out, grid;
  };
  for (const Lut l : {Lut{472, 4, 3, 9}, Lut{43476, 3, 4, 33}}) {
    EXPECT_EQ(sig(l.at), "mft2");
    EXPECT_TRUE(all_zero(l.at + 4, 4));
    EXPECT_EQ(bytes()[l.at + 8], l.in);
    EXPECT_EQ(bytes()[l.at + 9], l.out);
    EXPECT_EQ(bytes()[l.at + 10], l.grid);
    EXPECT_EQ(bytes()[l.at + 11], 0);
    for (std::size_t i = 0; i < 9; ++i)
      EXPECT_EQ(be32(l.at + 12 + 4 * i), i % 4 == 0 ? 0x00010000u : 0u);
    EXPECT_EQ(be16(l.at + 48), 256);
    EXPECT_EQ(be16(l.at + 50), 256);
  }
  // A2B input curves: monotonic 0 .. 65535 with the published mid-tone values.
  const std::array<std::array<double, 3>, 4> mid = {{{0.3532, 0.637, 0.8479},
                                                     {0.3206, 0.5923, 0.8137},
                                                     {0.3774, 0.6578, 0.8562},
                                                     {0.3025, 0.5657, 0.7894}}};
  for (std::size_t ink = 0; ink < 4; ++ink) {
    const std::size_t t = 472 + 52 + ink * 512;
    EXPECT_EQ(be16(t), 0);
    EXPECT_EQ(be16(t + 510), 65535);
    for (std::size_t i = 1; i < 256; ++i) EXPECT_GE(be16(t + 2 * i), be16(t + 2 * i - 2));
    EXPECT_NEAR(be16(t + 2 * 64) / 65535.0, mid[ink][0], 1e-4);
    EXPECT_NEAR(be16(t + 2 * 128) / 65535.0, mid[ink][1], 1e-4);
    EXPECT_NEAR(be16(t + 2 * 191) / 65535.0, mid[ink][2], 1e-4);
  }
  const std::size_t a2b_out = 472 + 43002 - 3 * 512;
  const std::size_t b2a_in = 43476 + 52, b2a_out = 43476 + 291132 - 4 * 512;
  for (std::size_t i = 0; i < 256; ++i) {
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(be16(a2b_out + c * 512 + 2 * i), i * 257);
    for (std::size_t c = 1; c < 3; ++c) EXPECT_EQ(be16(b2a_in + c * 512 + 2 * i), i * 257);
    for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(be16(b2a_out + c * 512 + 2 * i), i * 257);
  }
  // B2A lightness curve: the identity up to the node at L* 97.25, then rising to full scale at
  // entry 254 so that white (65280, between entries 254 and 255) reads the top node.
  for (std::size_t i = 0; i < 256; ++i) {
    const unsigned v = be16(b2a_in + 2 * i);
    SCOPED_TRACE(i);
    if (i * 257 <= 31 * 65535 / 32) {
      EXPECT_EQ(v, i * 257);
    }
    if (i >= 254) {
      EXPECT_EQ(v, 65535u);
    } else if (i > 0) {
      EXPECT_GT(v, be16(b2a_in + 2 * i - 2));
    }
  }
}

// Engine transforms between the profile and D50 Lab, for one intent.
struct LabPair {
  cmsHTRANSFORM to_lab = nullptr, from_lab = nullptr;
  explicit LabPair(cmsUInt32Number intent) {
    cmsHPROFILE lab = cmsCreateLab2Profile(nullptr);
    to_lab = cmsCreateTransform(cmyk::profile(), TYPE_CMYK_DBL, lab, TYPE_Lab_DBL, intent,
                                cmsFLAGS_NOCACHE);
    from_lab = cmsCreateTransform(lab, TYPE_Lab_DBL, cmyk::profile(), TYPE_CMYK_DBL, intent,
                                  cmsFLAGS_NOCACHE);
    cmsCloseProfile(lab);
  }
  ~LabPair() {
    if (to_lab) cmsDeleteTransform(to_lab);
    if (from_lab) cmsDeleteTransform(from_lab);
  }
  cmsCIELab lab(const std::array<double, 4>& percent) const {
    cmsCIELab l;
    cmsDoTransform(to_lab, percent.data(), &l, 1);
    return l;
  }
  std::array<double, 4> ink(const cmsCIELab& l) const {
    std::array<double, 4> o{};
    cmsDoTransform(from_lab, &l, o.data(), 1);
    return o;
  }
};

TEST(CmykProfile, CornerColoursAndIntents) {
  ASSERT_NE(cmyk::profile(), nullptr);
  const LabPair rel(INTENT_RELATIVE_COLORIMETRIC);
  ASSERT_NE(rel.to_lab, nullptr);
  ASSERT_NE(rel.from_lab, nullptr);
  struct Corner {
    std::array<double, 4> ink;
    cmsCIELab lab;
  };
  const std::array<Corner, 10> corners = {{
      {{0, 0, 0, 0}, {100, 0, 0}},
      {{100, 0, 0, 0}, {59.24, -38.96, -44.89}},
      {{0, 100, 0, 0}, {50.19, 74.88, -3.16}},
      {{0, 0, 100, 0}, {91.06, -4.94, 88.87}},
      {{0, 0, 0, 100}, {20.5, 0.59, -0.09}},
      {{0, 100, 100, 0}, {50.09, 68.8, 45.27}},
      {{100, 0, 100, 0}, {55.62, -65.19, 29.29}},
      {{100, 100, 0, 0}, {27.31, 21.72, -45.23}},
      {{100, 100, 100, 0}, {25.72, 2.0, 0.11}},
      {{100, 100, 100, 100}, {9.02, 0.18, 0.0}},
  }};
  for (const auto& c : corners) {
    const cmsCIELab got = rel.lab(c.ink);
    EXPECT_LT(cmsDeltaE(&got, &c.lab), 1.0)
        << c.ink[0] << " " << c.ink[1] << " " << c.ink[2] << " " << c.ink[3];
  }
  // Every intent reads the same tables in both directions.
  for (const cmsUInt32Number intent : {INTENT_PERCEPTUAL, INTENT_SATURATION}) {
    const LabPair other(intent);
    for (const auto& c : corners) {
      const cmsCIELab a = rel.lab(c.ink), b = other.lab(c.ink);
      EXPECT_EQ(a.L, b.L);
      EXPECT_EQ(a.a, b.a);
      EXPECT_EQ(a.b, b.b);
      EXPECT_EQ(rel.ink(c.lab), other.ink(c.lab));
    }
  }
}

// The B2A grid node (l, a, b): its four ink values in u16.
std::array<std::uint16_t, 4> b2a_node(std::size_t l, std::size_t a, std::size_t b) {
  const std::size_t clut = 43476 + 52 + 3 * 512;
  const std::size_t at = clut + ((l * 33 + a) * 33 + b) * 8;
  return {be16(at), be16(at + 2), be16(at + 4), be16(at + 6)};
}
// Below the top node, which is the paper's white.
double node_lightness(std::size_t l) {
  return l == 32 ? 100.0 : l * 65535.0 / 32.0 / 652.8;
}

TEST(CmykProfile, BlackGenerationOnTheGreyAxis) {
  double last_k = 0.0;
  for (std::size_t l = 33; l-- > 0;) {
    const double L = node_lightness(l);
    const auto n = b2a_node(l, 16, 16);
    const double k = n[3] / 65535.0;
    SCOPED_TRACE(L);
    if (L >= 75.29) {
      EXPECT_EQ(n[3], 0);
    }
    // Whole steps of 4 % of full ink, never falling towards the shadows.
    EXPECT_NEAR(k * 25.0, std::round(k * 25.0), 1e-3);
    EXPECT_GE(k, last_k - 1e-9);
    last_k = k;
  }
  EXPECT_NEAR(node_lightness(16), 50.2, 0.01);
  const auto mid = b2a_node(16, 16, 16);
  // The published grey balance, to its printed precision.
  EXPECT_NEAR(mid[0] / 655.35, 43.5, 0.05);
  EXPECT_NEAR(mid[1] / 655.35, 34.2, 0.05);
  EXPECT_NEAR(mid[2] / 655.35, 27.3, 0.05);
  EXPECT_NEAR(mid[3] / 655.35, 20.0, 1e-3);
  EXPECT_NEAR(node_lightness(7), 22.0, 0.1);
  EXPECT_NEAR(b2a_node(7, 16, 16)[3] / 655.35, 88.0, 1e-3);
  EXPECT_NEAR(b2a_node(0, 16, 16)[3] / 655.35, 92.0, 1e-3);
  EXPECT_EQ(b2a_node(24, 16, 16)[3], 0);
  EXPECT_GT(b2a_node(23, 16, 16)[3], 0);
}

TEST(CmykProfile, TotalInkAndBlackCeilingOverTheWholeTable) {
  double worst = 0.0, worst_k = 0.0;
  for (std::size_t l = 0; l < 33; ++l)
    for (std::size_t a = 0; a < 33; ++a)
      for (std::size_t b = 0; b < 33; ++b) {
        const auto n = b2a_node(l, a, b);
        worst = std::max(worst, (static_cast<double>(n[0]) + n[1] + n[2] + n[3]) / 655.35);
        worst_k = std::max(worst_k, n[3] / 655.35);
      }
  EXPECT_LE(worst, 294.06);
  EXPECT_GT(worst, 280.0);  // the deepest shadows do use the ink budget
  EXPECT_LE(worst_k, 92.0 + 1e-3);
}

// The last line a command prints, or nothing when it fails.
std::string last_line_of(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out = buf;
    if (pclose(p) != 0) out.clear();
  }
  return out;
}

// Two independent colour engines read the profile bytes: LittleCMS's transicc and argyll's
// xicclu (its own engine). Each must find full ink's Lab, no ink for white (sRGB white and
// Lab white) and the grey balance at L* 50.2.
TEST(CmykProfile, IndependentEnginesConvertWithIt) {
  // A folder of its own: the suite and the sanitizer's copy of it may run this test at the same
  // time, and a shared file would be rewritten or removed under the other's readers.
  const scratch::Dir dir("cmyk-profile");
  const auto path = dir / "profile.icc";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes()), cmyk::PROFILE_SIZE);
  }
  const std::string icc = "'" + path.string() + "'";
  const double grey_l = 16 * 65535.0 / 32.0 / 652.8;
  struct Case {
    const char* tool;
    std::string cmd;
    std::vector<double> want;
    double tol;
  };
  const std::vector<Case> cases = {
      {"transicc",
       "printf '100 100 100 100\\n' | transicc -n -t1 -i " + icc + " -o '*Lab'",
       {9.02, 0.18, 0.0},
       0.1},
      {"transicc",
       "printf '255 255 255\\n' | transicc -n -t1 -i '*sRGB' -o " + icc,
       {0, 0, 0, 0},
       0.0},
      {"transicc", "printf '100 0 0\\n' | transicc -n -t1 -i '*Lab' -o " + icc, {0, 0, 0, 0}, 0.0},
      {"transicc",
       fmt::format("printf '{} 0 0\\n' | transicc -n -t1 -i '*Lab' -o {}", grey_l, icc),
       {43.5, 34.2, 27.3, 20.0},
       0.06},
      {"xicclu",
       "printf '100 100 100 100\\n' | xicclu -ff -ir -pl -s100 " + icc,
       {9.02, 0.18, 0.0},
       0.1},
      {"xicclu", "printf '100 0 0\\n' | xicclu -fb -ir -pl -s100 " + icc, {0, 0, 0, 0}, 1e-4},
      {"xicclu",
       fmt::format("printf '{} 0 0\\n' | xicclu -fb -ir -pl -s100 {}", grey_l, icc),
       {43.5, 34.2, 27.3, 20.0},
       0.06},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    if (std::system(fmt::format("command -v {} >/dev/null 2>&1", c.tool).c_str()) != 0) {
      std::cerr << c.tool << " not installed: case skipped\n";
      continue;
    }
    std::string out = last_line_of(c.cmd + " 2>&1");
    // xicclu echoes the input before "->" and names the space after the result.
    if (const auto arrow = out.rfind("->"); arrow != std::string::npos) out = out.substr(arrow + 2);
    std::istringstream in(out);
    for (const double w : c.want) {
      double v = 0;
      ASSERT_TRUE(static_cast<bool>(in >> v)) << out;
      EXPECT_NEAR(v, w, c.tol) << out;
    }
  }
}

// ---- Transforms and single colours ---------------------------------------------------------

cmsCIELab lab_of_rgb(const color::Rgb& rgb, WorkingSpace s) {
  const color::Rgb xyz = color::rgb_to_xyz(rgb, s);
  const cmsCIEXYZ x{xyz[0], xyz[1], xyz[2]};
  cmsCIELab l;
  cmsXYZ2Lab(cmsD50_XYZ(), &l, &x);
  return l;
}

TEST(CmykTransforms, PaperIsWhiteAndFullInkIsDarkNeutral) {
  for (const auto s : color::ALL_SPACES) {
    SCOPED_TRACE(static_cast<int>(s));
    // White to the last 16-bit level: paper stays 65535 in every channel.
    const color::Rgb white = cmyk::value_to_rgb({1, 1, 1}, 1, s);
    for (const float v : white) EXPECT_NEAR(v, 1.0f, 0.5f / 65535.0f);
    const color::Rgb dark = cmyk::value_to_rgb({0, 0, 0}, 0, s);
    const cmsCIELab l = lab_of_rgb(dark, s);
    EXPECT_NEAR(l.L, 9.02, 1.0);
    EXPECT_LT(std::hypot(l.a, l.b), 2.0);
    // Stored values beyond 0..1 reach the engine unclamped; the RGB result is clamped.
    for (const float v : cmyk::value_to_rgb({-3, 7, 0.5f}, 2, s)) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
    }
  }
}

TEST(CmykTransforms, RgbRoundTripThroughInkStaysClose) {
  // In-gamut colours (given in sRGB) survive RGB -> ink -> RGB within a small colour difference.
  const std::array<color::Rgb, 4> colours = {
      {{0.5f, 0.5f, 0.5f}, {0.8f, 0.6f, 0.5f}, {0.3f, 0.4f, 0.5f}, {0.9f, 0.9f, 0.7f}}};
  for (const auto s : color::ALL_SPACES)
    for (const auto& srgb : colours) {
      const color::Rgb c = color::srgb_to_space(srgb, s);
      const auto ink = color::to_cmyk_ink(c, s);
      const color::Rgb back = cmyk::value_to_rgb({ink[0], ink[1], ink[2]}, ink[3], s);
      const cmsCIELab a = lab_of_rgb(c, s), b = lab_of_rgb(back, s);
      EXPECT_LT(cmsDeltaE(&a, &b), 2.0) << static_cast<int>(s);
    }
}

TEST(CmykTransforms, RunRefusesMismatchedBuffers) {
  const auto& tf = cmyk::transforms(WorkingSpace::Srgb);
  std::array<float, 8> ink{};
  std::array<float, 3> rgb{};
  EXPECT_FALSE(tf.to_rgb.run(ink, rgb).has_value());
  EXPECT_FALSE(cmyk::Transform{}.run(ink, rgb).has_value());
  EXPECT_TRUE(tf.to_rgb.run(std::span<const float>(ink).first(4), rgb).has_value());
}

TEST(CmykTransforms, EightThreadsBuildEverySpaceAtOnce) {
  std::vector<std::thread> threads;
  std::array<std::array<color::Rgb, color::SPACE_COUNT>, 8> seen{};
  for (std::size_t t = 0; t < 8; ++t)
    threads.emplace_back([t, &seen] {
      for (std::size_t i = 0; i < color::SPACE_COUNT; ++i) {
        const auto s = color::ALL_SPACES[(i + t) % color::SPACE_COUNT];
        cmyk::init_transforms_once(s);
        seen[t][static_cast<std::size_t>(s)] = cmyk::value_to_rgb({0.2f, 0.5f, 0.7f}, 0.9f, s);
      }
    });
  for (auto& th : threads) th.join();
  for (std::size_t t = 1; t < 8; ++t) EXPECT_EQ(seen[t], seen[0]);
}

// ---- Document and screen colours -----------------------------------------------------------

TEST(CmykColours, DocumentAndScreenColours) {
  for (const auto s : color::ALL_SPACES) {
    SCOPED_TRACE(static_cast<int>(s));
    // White needs no ink at all: a faint tint would print over every white area.
    for (const float v : mode::color_to_document({1, 1, 1}, ColorMode::Cmyk, s)) EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(mode::cmyk_from_rgb({1, 1, 1}, s), (std::array<float, 4>{1, 1, 1, 1}));
    const auto black = mode::cmyk_from_rgb({0, 0, 0}, s);
    EXPECT_LT(black[3], 0.15f);  // 92 % black ink at most
    const auto doc = mode::color_to_document({0.2f, 0.6f, 0.3f}, ColorMode::Cmyk, s);
    const auto full = mode::cmyk_from_rgb({0.2f, 0.6f, 0.3f}, s);
    EXPECT_EQ(doc, (color::Rgb{full[0], full[1], full[2]}));
    // Other modes go through mode::from_rgb.
    EXPECT_EQ(mode::color_to_document({0.25f, 0.5f, 0.75f}, ColorMode::Lab, s),
              mode::from_rgb(color::srgb_to_space({0.25f, 0.5f, 0.75f}, s), ColorMode::Lab, s));
    // A CMYK value without K shows as if K were 1 (no black ink).
    const color::Rgb v{0.4f, 0.7f, 0.9f};
    EXPECT_EQ(color::mode_value_to_screen(v, std::nullopt, ColorMode::Cmyk, s),
              color::mode_value_to_screen(v, 1.0f, ColorMode::Cmyk, s));
    const color::Rgb paper =
        color::mode_value_to_screen({1, 1, 1}, std::nullopt, ColorMode::Cmyk, s);
    for (const float c : paper) EXPECT_NEAR(c, 1.0f, 2e-3f);
  }
  // An sRGB document shows its RGB values as they are; another space's colour is re-encoded.
  EXPECT_EQ(color::mode_value_to_screen({0.1f, 0.2f, 0.3f}, std::nullopt, ColorMode::Rgb,
                                        WorkingSpace::Srgb),
            (color::Rgb{0.1f, 0.2f, 0.3f}));
  const color::Rgb pro = color::mode_value_to_screen({0.0f, 1.0f, 0.0f}, std::nullopt,
                                                     ColorMode::Rgb, WorkingSpace::ProPhoto);
  EXPECT_EQ(pro[1], 1.0f);  // far outside sRGB: clamped
  EXPECT_EQ(pro[0], 0.0f);
}

// ---- Display grid ----------------------------------------------------------------------------

TEST(CmykGrid, LayoutValuesAndLookup) {
  const auto grid = cmyk::gpu_grid(WorkingSpace::AdobeRgb);
  ASSERT_EQ(grid.size(), 250563u);                                        // 3 x 17^4
  EXPECT_EQ(grid.data(), cmyk::gpu_grid(WorkingSpace::AdobeRgb).data());  // built once
  const auto node = [&](std::size_t i, std::size_t j, std::size_t k, std::size_t l) {
    const std::size_t at = 3 * (i + 17 * (j + 17 * (k + 17 * l)));
    return color::Rgb{grid[at], grid[at + 1], grid[at + 2]};
  };
  for (const float v : node(16, 16, 16, 16)) EXPECT_NEAR(v, 1.0f, 2e-3f);
  for (const float v : node(0, 0, 0, 0)) EXPECT_LT(v, 0.15f);
  EXPECT_EQ(node(3, 9, 12, 5), cmyk::value_to_rgb({3 / 16.0f, 9 / 16.0f, 12 / 16.0f}, 5 / 16.0f,
                                                  WorkingSpace::AdobeRgb));
  for (const float v : grid) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  // The lookup hits nodes exactly, clamps stored values, and blends between nodes.
  const auto at_node = cmyk::grid_lookup(grid, {3 / 16.0f, 9 / 16.0f, 12 / 16.0f, 5 / 16.0f});
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(at_node[c], node(3, 9, 12, 5)[c], 1e-6f);
  EXPECT_EQ(cmyk::grid_lookup(grid, {2, 5, 1, 9}), node(16, 16, 16, 16));
  EXPECT_EQ(cmyk::grid_lookup(grid, {-1, -1, -1, -1}), node(0, 0, 0, 0));
  const auto half = cmyk::grid_lookup(grid, {1, 1, 1, 31 / 32.0f});
  for (std::size_t c = 0; c < 3; ++c)
    EXPECT_NEAR(half[c], (node(16, 16, 16, 16)[c] + node(16, 16, 16, 15)[c]) / 2, 1e-6f);
}

// ---- Tile kernels --------------------------------------------------------------------------

TEST(CmykTiles, FloatKernelAlphaKAndSharing) {
  const auto& tf = cmyk::transforms(WorkingSpace::Srgb);
  // 2 x 1 tiles: the left tile varies, the right one is uniform paper.
  auto colour = raster::new_rgba(300, 2, {1, 1, 1, 0.25f});
  colour.tile_mut(0)[0] = {0.2f, 0.6f, 0.9f, 0.5f};
  colour.tile_mut(0)[1] = {-1.0f, 3.0f, 0.5f, 1.0f};
  auto k = raster::new_rgba(300, 2, {1, 1, 1, 0.0f});  // K alpha is ignored
  const std::array<std::size_t, 2> slots = {1, 0};
  const auto with_k = cmyk::to_rgb_tiles(slots, colour, &k, tf);
  const auto without = cmyk::to_rgb_tiles(slots, colour, nullptr, tf);
  ASSERT_EQ(with_k.size(), 2u);
  for (std::size_t t = 0; t < 2; ++t) {
    // K stored 1 everywhere is the same as no K plane.
    EXPECT_TRUE(std::equal(with_k[t]->elems().begin(), with_k[t]->elems().end(),
                           without[t]->elems().begin()));
    EXPECT_NE(with_k[t]->serial(), colour.tile_id(slots[t]));  // always a new tile
  }
  const Rgba paper = with_k[0]->elems()[0];
  EXPECT_NEAR(paper[0], 1.0f, 2e-3f);
  EXPECT_EQ(paper[3], 0.25f);
  const Rgba p0 = with_k[1]->elems()[0];
  const color::Rgb single = cmyk::value_to_rgb({0.2f, 0.6f, 0.9f}, 1.0f, WorkingSpace::Srgb);
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(p0[c], single[c], 1e-5f);
  EXPECT_EQ(p0[3], 0.5f);
  for (std::size_t c = 0; c < 3; ++c) {  // out-of-range stored values: clamped result
    EXPECT_GE(with_k[1]->elems()[1][c], 0.0f);
    EXPECT_LE(with_k[1]->elems()[1][c], 1.0f);
  }

  // Whole image: distinct pairs are converted once and the result tiles are shared.
  auto wide = raster::new_rgba(700, 10, {0.5f, 0.5f, 0.5f, 1.0f});
  auto wide_k = raster::new_rgba(700, 10, {0.5f, 0.5f, 0.5f, 1.0f});
  wide_k.tile_mut(2)[0] = {0.0f, 0.0f, 0.0f, 1.0f};
  const auto rgb = cmyk::image_to_rgb(wide, &wide_k, WorkingSpace::Srgb);
  EXPECT_EQ(rgb.tile_id(0), rgb.tile_id(1));
  EXPECT_NE(rgb.tile_id(0), rgb.tile_id(2));
  EXPECT_LT(rgb.get(512, 0)[0], rgb.get(513, 0)[0]);
  // Tiles of the same uniform colour that are not one tile come out as one tile.
  auto twins = raster::new_rgba16(512, 256, {0, 0, 0, 65535});
  twins.tile_mut(0)[0] = {0, 0, 0, 65535};
  twins.tile_mut(1)[0] = {0, 0, 0, 65535};
  ASSERT_NE(twins.tile_id(0), twins.tile_id(1));
  const auto shared = cmyk::image_to_rgb16(twins, nullptr, WorkingSpace::Srgb);
  EXPECT_EQ(shared.tile_id(0), shared.tile_id(1));
  // A K plane of another size is not used.
  const auto no_k = cmyk::image_to_rgb(wide, nullptr, WorkingSpace::Srgb);
  const auto bad_k = cmyk::image_to_rgb(wide, &k, WorkingSpace::Srgb);
  EXPECT_EQ(no_k.get(3, 3), bad_k.get(3, 3));
  EXPECT_GT(no_k.get(3, 3)[0], rgb.get(3, 3)[0]);
}

TEST(CmykTiles, SixteenBitKernel) {
  const auto& tf = cmyk::transforms(WorkingSpace::DisplayP3);
  auto colour = raster::new_rgba16(4, 4, {65535, 65535, 65535, 12345});
  colour.tile_mut(0)[1] = {0, 0, 0, 65535};
  auto k = raster::new_rgba16(4, 4, {0, 0, 0, 7});
  const std::array<std::size_t, 1> slot = {0};
  const auto plain = cmyk::to_rgb_tiles16(slot, colour, nullptr, tf);
  const auto out = plain[0]->elems();
  for (std::size_t c = 0; c < 3; ++c) EXPECT_GE(out[0][c], 65400);  // paper
  EXPECT_EQ(out[0][3], 12345);
  EXPECT_EQ(out[1][3], 65535);
  const auto inked_tiles = cmyk::to_rgb_tiles16(slot, colour, &k, tf);
  const auto inked = inked_tiles[0]->elems();
  EXPECT_LT(inked[0][0], 20000);  // solid black
  EXPECT_EQ(inked[0][3], 12345);
  const auto via_image = cmyk::image_to_rgb16(colour, &k, WorkingSpace::DisplayP3);
  EXPECT_EQ(via_image.get(0, 0), inked[0]);
}

}  // namespace
