/*
 * Exercises the helpers that write film-scan, mask-shape and raw-source settings as key=value
 * lines of text and parse them back. The small pieces come first: short_float for numbers,
 * text_value for finding a line, block_text for turning stored bytes into text. The later tests
 * chain a writer with its reader, so a change to one side of the format shows up as a failed round
 * trip. The tests share no state and can run in any order.
 */
#include "psd/private.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/develop/full.hpp"
#include "gpu/develop/inputs.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PsdPrivate, ShortFloats) {
  struct Case {
    float v;
    const char* text;
  };
  for (const Case c : {Case{1.0f, "1"}, Case{0.1f, "0.1"}, Case{-2.5f, "-2.5"},
                       Case{1e-5f, "0.00001"}, Case{123456.0f, "123456"}}) {
    // The text is the short decimal form, not the float's full expansion, and stays free of
    // exponents: 1e-5f gives 0.00001.
    EXPECT_EQ(psd::short_float(c.v), c.text);
    EXPECT_EQ(std::stof(psd::short_float(c.v)), c.v);
  }
}

TEST(PsdPrivate, TextValueTakesTheFirstMatchingLine) {
  // The value is trimmed at both ends and the CRLF of the line before is accepted, so " x " comes
  // back as "x".
  EXPECT_EQ(psd::text_value("a=1\r\nkey= x \n", "key="), "x");
  EXPECT_EQ(psd::text_value("key=1\nkey=2\n", "key="), "1");
  // An absent key gives an empty optional, which callers can tell from a key with a blank value.
  EXPECT_FALSE(psd::text_value("a=1\n", "key="));
}

TEST(PsdPrivate, BlockTextReplacesInvalidBytesAndDropsTheZeroFill) {
  // C3 A9 is a valid two-byte character and stays. FF can't start one, and E2 82 is a three-byte
  // character cut short, so each of these three bytes becomes its own U+FFFD. The two trailing
  // zeros are padding and vanish.
  const Bytes b = {'a', 0xC3, 0xA9, 0xFF, 'b', 0xE2, 0x82, 0, 0};
  // The literal is split before the b because a hex escape takes in every hex digit after it;
  // joined, \xBD would swallow the letter.
  EXPECT_EQ(psd::block_text(b),
            "a\xC3\xA9\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(PsdPrivate, ShapePartsAreReadLeniently) {
  auto one = [](const char* text) { return psd::parse_shape_part(text); };
  // One part with several odd values: the third number, 0.1, is raised to 0.5, a feather of 7 is
  // held at 1, and "true" doesn't switch invert on, while subtract=1 does count.
  const auto rect = one("shape=rect 1 2 0.1 3 0\nfeather=7\ninvert=true\nsubtract=1\n");
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->kind, 2);
  EXPECT_EQ((std::vector<float>(rect->geometry.begin(), rect->geometry.begin() + 5)),
            (std::vector<float>{1, 2, 0.5f, 3, 0}));
  EXPECT_EQ(rect->softness, 1.0f);
  EXPECT_FALSE(rect->inverted);
  EXPECT_TRUE(rect->subtract);
  EXPECT_FALSE(one("shape=polygon 1 2 3 4\n"));            // two points
  EXPECT_FALSE(one("shape=linear 1 2 3\n"));               // too few numbers
  EXPECT_FALSE(one("shape=radial 1 2 3 4 5\nshape=x\n"));  // a later bad shape wins
  // The unreadable x is skipped rather than counted, which leaves the four numbers 1 2 3 4 and
  // puts 3 at index 2. A feather of nan falls back to 0.5.
  const auto soft = one("shape=linear 1 2 x 3 4\nfeather=nan\n");
  ASSERT_TRUE(soft);
  EXPECT_EQ(soft->softness, 0.5f);
  EXPECT_EQ(soft->geometry[2], 3.0f);
}

TEST(PsdPrivate, ShapePartsRoundTrip) {
  std::vector<gradmask::MaskWindow> parts(3);
  parts[0].kind = 0;
  parts[0].geometry = {10.5f, 20, 30, 40, 0.25f};
  parts[0].softness = 0.3f;
  parts[1].kind = 1;
  parts[1].geometry = {1, 2, 3, 4};
  parts[1].inverted = true;
  parts[2].kind = 3;
  // Three points make a polygon that reads back; the two-point one in the previous test is
  // refused.
  parts[2].points = {{0, 0}, {10, 0}, {5, 7.125f}};
  parts[2].subtract = true;
  const std::string text = psd::mask_parts_block(parts);
  EXPECT_NE(text.find("shape=radial 10.5 20 30 40 0.25\nfeather=0.3\ninvert=0\nsubtract=0\n--\n"),
            std::string::npos)
      << text;
  // Compares whole parts in order, so it relies on the written decimals reading back to the
  // identical floats, 0.3f included.
  EXPECT_EQ(psd::read_shape_parts(text), parts);
}

TEST(PsdPrivate, ScanVisibilityLine) {
  scan::Scan s;
  s.film = 3;
  s.brightness = 0.25f;
  const std::string off = psd::scan_block(s, false);
  EXPECT_TRUE(off.ends_with("scan.visible=0\n")) << off;
  const auto read = psd::read_scan_block(off);
  // Visibility is kept apart from the settings: a hidden scan still returns its film and
  // brightness.
  EXPECT_FALSE(read.shown);
  ASSERT_TRUE(read.scan);
  EXPECT_EQ(read.scan->film, 3);
  EXPECT_EQ(read.scan->brightness, 0.25f);
  EXPECT_TRUE(psd::read_scan_block(psd::scan_block(s, true)).shown);
}

TEST(PsdPrivate, RawTextCarriesTheEngineValue) {
  document::RawSource raw;
  // The newline must become a space in the text; otherwise "1.CR2" would stand as a line of its
  // own and the name would be cut at "IMG".
  raw.name = "IMG\n1.CR2";
  raw.develop.exposure = 0.75f;
  raw.geometry.push_back(develop::GeomOp::parse("rotate 1").value());
  struct Case {
    std::uint64_t key;
    bool missing;
    std::uint32_t engine;
  };
  // Trusted pixels, or nothing to develop them again with, give 24; a stale key on a readable
  // source gives 0.
  for (const Case c :
       {Case{document::NO_DEVELOP_KEY, false, 24}, Case{5, true, 24}, Case{5, false, 0}}) {
    raw.key = c.key;
    raw.missing = c.missing;
    const std::string text = psd::raw_block(raw, document::MODE_RGB, 0, 40, 30);
    EXPECT_NE(text.find("file_name=IMG 1.CR2\nsize=40 30\nengine=" + std::to_string(c.engine) +
                        "\ngeom=rotate 1\n"),
              std::string::npos)
        << text;
    const auto back = psd::read_raw_source(text, std::nullopt);
    ASSERT_TRUE(back);
    // The key itself isn't restored. Engine 24 reads back as NO_DEVELOP_KEY and engine 0 as key 0,
    // so a key of 5 returns as one or the other depending on whether the source was missing.
    EXPECT_EQ(back->key, c.engine == 24 ? document::NO_DEVELOP_KEY : 0u);
    EXPECT_EQ(back->develop.exposure, 0.75f);
    EXPECT_EQ(back->geometry, raw.geometry);
    EXPECT_EQ(back->name, "IMG 1.CR2");
  }
  // No source named at all: a plain pixel layer.
  EXPECT_FALSE(psd::read_raw_source("engine=24\n", std::nullopt));
  // Embedded bytes count as a source even with no name or fingerprint line; 12 bytes are enough
  // for the stated length of 10.
  const Bytes file(12, 7);
  EXPECT_TRUE(psd::read_raw_source("file_len=10\n", std::span<const std::uint8_t>(file)));
}

}  // namespace

namespace {

// A raw layer's shot description travels with its development: written as lines, read back
// the same; numbers that do not read fall back to their defaults and the white is clamped.
TEST(PsdPrivate, RawShotDescriptionRoundTrips) {
  document::RawSource raw;
  raw.name = "IMG_1.CR2";
  raw.decode = std::make_shared<document::DecodeSlot>();
  raw.decode->fingerprint = "10 00000000000000ff";
  raw.shot.camera = "Canon EOS 5D";
  raw.shot.lens = "EF 50mm f/1.8";
  raw.shot.iso_speed = 400.0f;
  raw.shot.shutter = 0.005f;
  raw.shot.aperture = 2.8f;
  raw.shot.focal_len = 50.0f;
  raw.shot.temperature = 5200.0f;
  raw.shot.tint = 3.5f;
  raw.shot.baseline_exposure = 0.25f;
  raw.shot.no_color = true;
  const std::string text = psd::raw_block(raw, document::MODE_RGB, 0, 4, 4);
  for (const char* line :
       {"camera=Canon EOS 5D\n", "lens=EF 50mm f/1.8\n", "iso=400\n", "shutter=0.005\n",
        "aperture=2.8\n", "focal=50\n", "shot_temperature=5200\n", "shot_tint=3.5\n",
        "baseline_ev=0.25\n", "mono=1\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  const auto back = psd::read_raw_source(text, std::nullopt);
  ASSERT_TRUE(back);
  // Both shots go through shot_from before they are compared, so this covers what that conversion
  // carries; the line checks above cover the text itself.
  EXPECT_EQ(gpu::develop::shot_from(back->shot), gpu::develop::shot_from(raw.shot));

  struct Case {
    const char* lines;
    float temperature, tint, baseline, iso;
  };
  // Out-of-range values stop at the limit: 80000 becomes 50000, -400 becomes -150 and 9 becomes 5.
  // Words, nan and inf give the same defaults as lines that are absent.
  for (const Case& c : {Case{"shot_temperature=80000\nshot_tint=-400\nbaseline_ev=9\n", 50000.0f,
                             -150.0f, 5.0f, 0.0f},
                        Case{"shot_temperature=warm\nshot_tint=x\nbaseline_ev=nan\niso=inf\n",
                             6504.0f, 0.0f, 0.0f, 0.0f},
                        Case{"", 6504.0f, 0.0f, 0.0f, 0.0f}}) {
    SCOPED_TRACE(c.lines);
    // The fingerprint line is there to name a source; without one, as with the lone engine line in
    // the test above, the reader returns nothing and there would be no shot to check.
    const auto got = psd::read_raw_source(std::string("file.print=1 0\n") + c.lines, std::nullopt);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->shot.temperature, c.temperature);
    EXPECT_EQ(got->shot.tint, c.tint);
    EXPECT_EQ(got->shot.baseline_exposure, c.baseline);
    EXPECT_EQ(got->shot.iso_speed, c.iso);
    EXPECT_FALSE(got->shot.no_color);
  }
}

}  // namespace
