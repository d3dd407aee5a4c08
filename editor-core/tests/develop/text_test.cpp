/*
 * Pins the text form of develop settings: the exact lines written, what the reader makes of odd
 * input, and the round trip between the two. Golden strings fix the order and spelling of the
 * lines, while table cases feed single lines to the reader and look at the field they set. The
 * reader rarely fails as a whole: a bad version line refuses the document, but a bad value further
 * down is clamped, skipped or replaced by a default. Random records at the end join both halves,
 * and their values are drawn so that neither clamping nor rounding can change them.
 */
#include "develop/text.hpp"

#include "develop/fields.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "notation.hpp"

namespace {

using develop::Develop;
using develop::DevelopDocument;
namespace dt = develop_text;

// The body written for an untouched record, in the writer's order. Settings such as dehaze, the
// hue table, scan, dust, black and white and masks have no line here because they are written when
// set. Several golden tests build on this string, so a new line that is written by default has to
// be added here.
constexpr const char* DEFAULT_BODY =
    "temperature=0\ntint=0\nexposure=0\ncontrast=0\nhighlights_ev=0\nshadows_ev=0\nwhites=0\n"
    "blacks=0\ntexture=0\nclarity=0\nnoise_luma=0\nnoise_color=0.25\nsharpen=0.75\n"
    "sharpen_radius=1\ncapture=0\ncapture_radius=0\nvignette=0\ndistortion=0\nca_red=0\n"
    "ca_blue=0\nlens_distortion=1\nlens_vignetting=1\nlens_ca=1\nvibrance=0\nsaturation=0\n"
    "look=standard\nlens_profile=0\nlens_id=0\nca_auto=0\n"
    "fringe_purple=0\nfringe_purple_hue=305\nfringe_purple_range=70\n"
    "fringe_green=0\nfringe_green_hue=145\nfringe_green_range=60\nfringe_reach=4\nprocess=1\n";

TEST(DevelopText, DefaultsGolden) {
  EXPECT_EQ(dt::write(Develop{}), DEFAULT_BODY);
  EXPECT_EQ(dt::parse_fields(DEFAULT_BODY), Develop{});
}

// Every optional line at once, in the writer's order.
TEST(DevelopText, EveryOptionalLineGolden) {
  Develop d;
  d.dehaze = std::numeric_limits<float>::quiet_NaN();  // NaN counts as set
  // The first index picks the colour and the second the channel: [0][2] is written as hsl_red_l
  // and [7][0] as hsl_magenta_h. Entries left at 0 get no line.
  d.hsl[0][2] = 5.0f;
  d.hsl[7][0] = -1.5f;
  d.look = develop::Look::Monochrome;
  // The largest 64-bit value, which would lose digits if it went through a floating-point type on
  // its way to text or back.
  d.lens_id = 18446744073709551615u;
  d.scan = true;
  d.dust = true;
  bw::Bw b;
  b.kind = bw::BwKind::HighKey;
  b.emulsion = bw::Emulsion::Xp2;
  b.filter = bw::BwFilter::Blue;
  b.filter_strength = 40.0f;
  b.mix[1] = 10.0f;
  b.points = {{20.0f, -5.0f}, {300.5f, 7.0f}};
  b.reach = 3.0f;
  b.skin = 50.0f;
  b.grade = 2.5f;
  b.split = std::pair{-1.0f, 0.5f};
  // One zone that is set brings out the whole list of eleven, since a zone is known by its place
  // in the line; a colour mix is written by name, so just the orange one appears.
  b.zones[10] = 0.25f;
  b.toner = bw::Toner::SepiaSelenium;
  b.toning = 60.0f;
  b.toning_reach = 20.0f;
  b.paper_tone = -3.0f;
  d.bw = b;
  rawmask::Mask m;
  // Holds the characters that part keys, fields and lines, and the percent sign itself. Left as
  // they are they would cut the mask line short, so each is written as a percent code, "=" as %3D
  // for instance.
  m.name = "a=b;c\n%:";
  m.on = false;
  m.amount = 0.5f;
  // Controls at 0 are left out of the mask line; these two appear there as exposure and filter.
  m.local[2] = 1.0f;
  m.local[14] = -20.0f;
  m.parts.push_back({rawmask::Linear{{0.1f, 0.2f}, {0.3f, 0.4f}}, rawmask::MaskMode::Add, false});
  m.parts.push_back({rawmask::Radial{{0.5f, 0.5f}, {0.2f, 0.1f}, 1.5f, 0.25f},
                     rawmask::MaskMode::Subtract, true});
  rawmask::Brush brush;
  // Point coordinates are rounded to five decimals in the text: 0.1234567 becomes 0.12346, and
  // -0.0000004 becomes "-0" with its sign kept.
  brush.strokes_mut().push_back(
      {{{0.1234567f, -0.0000004f}, {2.0f, 0.5f}}, 0.05f, 0.5f, 1.0f, 0.75f, true, false});
  // A stroke without points is still written, with an empty p, although the reader will not take
  // it back.
  brush.strokes_mut().push_back({{}, 0.05f, 0.5f, 1.0f, 1.0f, false, true});
  m.parts.push_back({brush, rawmask::MaskMode::Intersect, false});
  d.masks.edit().push_back(m);
  const std::string text = dt::write(d);
  // The text is cut at "look=" because the optional dehaze and hue lines go in just before it, in
  // the middle of the default body.
  const std::string tail = text.substr(text.find("look="));
  EXPECT_EQ(text.substr(0, text.find("look=")),
            std::string(DEFAULT_BODY).substr(0, std::string_view(DEFAULT_BODY).find("look=")) +
                "dehaze=NaN\nhsl_red_l=5\nhsl_magenta_h=-1.5\n");
  EXPECT_EQ(tail,
            "look=mono\nlens_profile=0\nlens_id=18446744073709551615\nca_auto=0\n"
            "fringe_purple=0\nfringe_purple_hue=305\nfringe_purple_range=70\n"
            "fringe_green=0\nfringe_green_hue=145\nfringe_green_range=60\nfringe_reach=4\n"
            "process=1\nscan=1\ndust=1\n"
            "bw=high_key\nbw_emulsion=xp2\nbw_filter=blue\nbw_filter_strength=40\n"
            "bw_mix_orange=10\nbw_points=20:-5,300.5:7\nbw_reach=3\nbw_skin=50\nbw_grade=2.5\n"
            "bw_split=-1:0.5\nbw_zones=0,0,0,0,0,0,0,0,0,0,0.25\n"
            "bw_toner=sepia_selenium\nbw_toning=60\nbw_toning_reach=20\nbw_paper_tone=-3\n"
            "mask=name:a%3Db%3Bc%0A%25%3A;on:0;amount:0.5;exposure:1;filter:-20\n"
            "mask_part=linear;a:0.1,0.2;b:0.3,0.4;mode:add;invert:0\n"
            "mask_part=radial;c:0.5,0.5;r:0.2,0.1;angle:1.5;feather:0.25;mode:sub;invert:1\n"
            "mask_part=brush;mode:and;invert:0\n"
            "mask_stroke=r:0.05;feather:0.5;flow:1;density:0.75;erase:1;auto:0;p:0.12346,-0 2,0.5\n"
            "mask_stroke=r:0.05;feather:0.5;flow:1;density:1;erase:0;auto:1;p:\n");
  // Read back: the name and everything in range return; the stroke without points is dropped.
  const Develop back = dt::parse_fields(text);
  // Stops the test here if the mask was lost, since the lines below index into the list.
  ASSERT_EQ(back.masks.size(), 1u);
  EXPECT_EQ(back.masks.list()[0].name, m.name);
  EXPECT_EQ(back.bw, d.bw);
  // Part 2 is the brush; of its two strokes the one with points is left.
  EXPECT_EQ(std::get<rawmask::Brush>(back.masks.list()[0].parts[2].shape).size(), 1u);
  EXPECT_EQ(back.dehaze, 0.0f);  // NaN is not read
}

// A percent code above 127 is the character of that code: read as the lone byte, "Caf%E9" was
// no text, and the sidecar written of it next was refused as not UTF-8, losing every setting.
TEST(DevelopText, APercentCodeIsTheCharacterOfThatCode) {
  // Hex digits are taken in either case, and a percent sign without two digits after it, as in the
  // closing %4, stays as plain text.
  const Develop d = dt::parse_fields("mask=name:Caf%e9 %FF%41%4;on:1;amount:1\n");
  ASSERT_EQ(d.masks.size(), 1u);
  EXPECT_EQ(d.masks.list()[0].name, "Caf\u00e9 \u00ffA%4");
  // Writing the name again must give text the reader accepts, and the loose "%4" must not turn
  // into a code on the second pass.
  const std::string again = dt::write(d);
  EXPECT_TRUE(notation::valid_utf8(again));
  EXPECT_EQ(dt::parse_fields(again).masks.list()[0].name, d.masks.list()[0].name);
}

TEST(DevelopText, BlackAndWhiteWithOnlyAKindWritesFourLines) {
  bw::Bw b;
  b.kind = bw::BwKind::Ortho;
  b.emulsion = bw::Emulsion::Ortho;
  b.filter = bw::BwFilter::None;
  // The strength is written though nothing here changed it. The reader's default for it depends on
  // the kind (a bare "bw=portrait" gives 50), so leaving out a 100 could change the value on
  // reading.
  EXPECT_EQ(dt::write_bw(b),
            "bw=ortho\nbw_emulsion=ortho\nbw_filter=none\nbw_filter_strength=100\n");
}

// Numbers have at most five decimals and no trailing zeros or exponent. 99.999999f is already 100
// as a float, and 1e12f prints as 999999995904 because that is the nearest float.
TEST(DevelopText, ShortFloatTable) {
  const struct {
    float v;
    const char* text;
  } cases[] = {
      {0.123456f, "0.12346"},
      {0.5f, "0.5"},
      {2.0f, "2"},
      {-0.0000004f, "-0"},
      {-0.0f, "-0"},
      {0.0f, "0"},
      {-1.25f, "-1.25"},
      {99.999999f, "100"},
      {0.015625f, "0.01562"},  // an exact tie rounds to even, as "%.5f" does
      {0.046875f, "0.04688"},
      {1e12f, "999999995904"},
  };
  for (const auto& c : cases) EXPECT_EQ(dt::format_float(c.v), c.text) << c.text;
  // A fixed seed makes a failure repeat with the same values on the next run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
  for (int i = 0; i < 20000; ++i) {
    const float v = coord(rng);
    char buf[64];
    // Widening to double is exact, so printf rounds the float's own value and serves as an
    // independent reference.
    std::snprintf(buf, sizeof buf, "%.5f", static_cast<double>(v));
    std::string ref = buf;
    while (ref.back() == '0') ref.pop_back();
    // The zeros go first and the point after them: "5.00000" becomes "5." and then "5". The point
    // stops the loop, so the zeros of a whole number such as 100 are kept.
    if (ref.back() == '.') ref.pop_back();
    ASSERT_EQ(dt::format_float(v), ref) << v;
  }
}

TEST(DevelopText, DocumentGoldenAndDates) {
  DevelopDocument doc;
  // The control character in the fingerprint is written as it is, while line breaks in the label
  // and the file name become spaces, as they would otherwise start a new line in the header.
  doc.fingerprint = "fp\x01";
  doc.label = "red\nx";
  // Above the top rating; the writer lowers it to 5.
  doc.rating = 9;
  doc.size = {6000, 4000};
  const std::string text = dt::write_document(doc, "IMG\n1.CR2", 951782400);
  EXPECT_EQ(text, std::string("verdalux=1\nengine=24\nfile=IMG 1.CR2\nfingerprint=fp\x01\n"
                              "modified=2000-02-29T00:00:00Z\nrating=5\nlabel=red x\n"
                              "size=6000 4000\n[develop]\n") +
                      DEFAULT_BODY + "[geometry]\n");
  // The header-only form leaves out the engine and size lines and all sections, even though the
  // document has a size.
  EXPECT_EQ(
      dt::write_header_only(doc, "a.NEF", 0),
      std::string("verdalux=1\nfile=a.NEF\nfingerprint=fp\x01\nmodified=1970-01-01T00:00:00Z\n"
                  "rating=5\nlabel=red x\n"));
  // The last second of 29 February 2000 and the first of 1 March: a century year divisible by 400
  // is a leap year. The line after these goes on to a year of five digits.
  EXPECT_EQ(dt::utc_time(951782400 + 86399), "2000-02-29T23:59:59Z");
  EXPECT_EQ(dt::utc_time(951782400 + 86400), "2000-03-01T00:00:00Z");
  EXPECT_EQ(dt::utc_time(253402300800), "10000-01-01T00:00:00Z");
  doc.geometry = {develop::Rotate{true}, develop::Scale{10, 20}};
  const std::string with_geometry = dt::write_document(doc, "a", 0);
  EXPECT_TRUE(with_geometry.ends_with("[geometry]\ngeom=rotate 1\ngeom=scale 10 20\n"));
  const auto back = dt::parse(with_geometry);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->geometry, doc.geometry);
  // The values as written come back, not those first put into doc: 9 was lowered to 5 and the line
  // break in the label replaced.
  EXPECT_EQ(back->rating, 5);
  EXPECT_EQ(back->label, "red x");
  EXPECT_TRUE(back->has_develop);
}

// Another program's lines are dropped where keeping them would pass the reader's limit: a
// sidecar of nearly 16 MiB, rewritten with the program's own keys, was refused at the next open
// and all its settings were lost.
TEST(DevelopText, ADocumentWrittenStaysWithinTheReadersLimit) {
  // The text parsed next is about 160 bytes below the limit, so it is accepted, but the default
  // body the writer adds is longer than that and no longer fits beside this line.
  const std::string wide = "wide=" + std::string(dt::MAX_TEXT_BYTES - 200, 'w') + "\n";
  auto doc = dt::parse("verdalux=1\n" + wide + "[develop]\nexposure=0.9\n");
  ASSERT_TRUE(doc);
  doc->develop.contrast = 40.0f;
  const std::string text = dt::write_document(*doc, "a.cr2", 0);
  // The wide line has to give way, while the settings, both the one read and the one changed
  // since, must come through.
  ASSERT_LE(text.size(), dt::MAX_TEXT_BYTES);
  const auto back = dt::parse(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->develop.exposure, 0.9f);
  EXPECT_EQ(back->develop.contrast, 40.0f);
  // Within the limit the lines stay.
  auto small = dt::parse("verdalux=1\nwide=w\n[develop]\n");
  EXPECT_NE(dt::write_document(*small, "a.cr2", 0).find("wide=w\n"), std::string::npos);
  EXPECT_NE(dt::write_header_only(*small, "a.cr2", 0).find("wide=w\n"), std::string::npos);
}

// The reader's edge cases; each text is read as a whole document, with "\r\n" line ends where
// the case says so.
TEST(DevelopText, ReaderEdgeCases) {
  const std::string head = "verdalux=1\n";
  // Reads body lines inside a develop section under a good version line, so the cases below fail
  // on the body alone.
  const auto doc = [&](const std::string& body) { return dt::parse(head + "[develop]\n" + body); };
  // Version lines.
  for (const char* bad : {"verdalux=0", "verdalux=-1", "verdalux=+", "verdalux= 1", "Verdalux=1",
                          "verdalux=", "verdalux=4294967296", "verdalux=1x", "x"})
    EXPECT_FALSE(dt::parse(std::string(bad) + "\n[develop]\n")) << bad;
  // The version is a whole number from 1 to 4294967295; one more is refused rather than wrapped. A
  // plus sign, leading zeros and white space around the line are accepted, but not a space right
  // after the equals sign.
  for (const char* good : {"verdalux=+2", "verdalux=007", "  verdalux=1 \r", "verdalux=4294967295"})
    EXPECT_TRUE(dt::parse(std::string(good) + "\n")) << good;
  // No heading: text defaults, no develop; a heading with a trailing space is another section.
  const auto none = dt::parse("verdalux=1\nrating=3\n");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_develop);
  EXPECT_EQ(none->develop, Develop{});
  // Its lines are kept as they are, none read as a header key: written back below the header,
  // a "rating" there would otherwise win over the header's own when read again.
  const auto spaced = dt::parse("verdalux=1\n[develop] \nexposure=2\nrating=4\n");
  EXPECT_FALSE(spaced->has_develop);
  EXPECT_EQ(spaced->develop.exposure, 0.0f);
  EXPECT_EQ(spaced->rating, 0);
  // Kept to the letter, including the space after the bracket.
  EXPECT_EQ(spaced->foreign.sections, "[develop] \nexposure=2\nrating=4\n");
  // Header values.
  const struct {
    // A rating is read as a byte first and lowered to 5 after that: 9 gives 5, but 256 does not
    // fit and gives 0. A size needs exactly two numbers; words and a lone "+" between them are
    // passed over, a third number voids the line, and 9999999 is lowered to 1048576. The key
    // itself must match exactly, so "size =1 2" is not a size line.
    const char* line;
    std::uint8_t rating;
    std::pair<std::uint64_t, std::uint64_t> size;
  } headers[] = {
      {"rating=9", 5, {0, 0}},
      {"rating=-1", 0, {0, 0}},
      {"rating=x", 0, {0, 0}},
      {"rating=256", 0, {0, 0}},
      {"rating= +3 ", 3, {0, 0}},
      {"size=6000 4000 10", 0, {0, 0}},
      {"size=6000 word 4000", 0, {6000, 4000}},
      {"size=9999999 + 5", 0, {1048576, 5}},
      {"size =1 2", 0, {0, 0}},
  };
  for (const auto& h : headers) {
    const auto d = dt::parse(head + h.line + "\n");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rating, h.rating) << h.line;
    EXPECT_EQ(d->size, h.size) << h.line;
  }
  // Body values, one line each, against the field they set.
  const struct {
    const char* body;
    // A member pointer lets one loop check a different setting in each row.
    float Develop::*field;
    float value;
  } fields[] = {
      {"temperature=1e9", &Develop::temperature, 50000.0f},
      {"temperature=NaN", &Develop::temperature, 0.0f},
      {"temperature=1e-400", &Develop::temperature, 0.0f},
      {"tint=+5", &Develop::tint, 5.0f},
      {"highlights=0.5", &Develop::highlights, 0.75f},
      {"highlights=0.5\nhighlights_ev=2", &Develop::highlights, 2.0f},
      {"highlights_ev=2\r\nhighlights=0.5\r\n", &Develop::highlights, 2.0f},
      {"whites_ev=0.75", &Develop::whites, 50.0f},
      {"capture_radius=0.1", &Develop::capture_radius, 0.4f},
      {"capture_radius=-1", &Develop::capture_radius, 0.0f},
      {"\xC2\xA0 exposure \t= 1.5\xE3\x80\x80", &Develop::exposure, 1.5f},
      {"exposure=2\nexposure=3", &Develop::exposure, 3.0f},
      {"fringe=1", &Develop::ca_red, 66.666667f},
      {"fringe=1", &Develop::ca_blue, -66.666667f},
      {"exposure 2", &Develop::exposure, 0.0f},
  };
  // Older keys are converted: highlights 0.5 gives 0.75, whites_ev 0.75 gives 50, and one fringe
  // value sets red and blue to opposite amounts. If both highlight keys are present, highlights_ev
  // wins in either order; for a key that is repeated the last line counts. A capture radius of 0.1
  // falls into the gap above 0 and is lifted to 0.4, while a negative one becomes 0.
  for (const auto& f : fields) {
    const auto d = doc(f.body);
    ASSERT_TRUE(d) << f.body;
    EXPECT_EQ(d->develop.*f.field, f.value) << f.body;
  }
  // A body without a capture line means 0, not the 1 that a new raw starts with.
  EXPECT_EQ(doc("")->develop.capture, 0.0f);
  // With the lens profile on and no ca_auto line, automatic correction counts as on; an explicit 0
  // overrides that.
  EXPECT_TRUE(doc("lens_profile=1\r\n")->develop.ca_auto);
  EXPECT_FALSE(doc("lens_profile=1\nca_auto=0")->develop.ca_auto);
  // The same two steps as for the rating: 9 fits a byte and is lowered to 4, while 300 does not
  // fit and falls back to 1, as unreadable text does.
  for (const auto& [body, process] :
       std::initializer_list<std::pair<const char*, int>>{{"process=0", 1},
                                                          {"process=+", 1},
                                                          {"process=a", 1},
                                                          {"process=9", 4},
                                                          {"process=+3", 3},
                                                          {"process=300", 1}})
    EXPECT_EQ(doc(body)->develop.process, process) << body;
  // A lens id out of the 64-bit range reads as 0 and is neither wrapped nor clamped, since a near
  // value would name another lens.
  EXPECT_EQ(doc("lens_id=-1")->develop.lens_id, 0u);
  EXPECT_EQ(doc("lens_id=18446744073709551616")->develop.lens_id, 0u);
  EXPECT_EQ(doc("look=vivid")->develop.look, develop::Look::Vivid);
  // Names are matched by case; an unknown one leaves the standard look.
  EXPECT_EQ(doc("look=Vivid")->develop.look, develop::Look::Standard);
  // A hue is an angle, so it is wrapped rather than clamped: -30 + 360 = 330.
  EXPECT_EQ(doc("fringe_purple_hue=-30")->develop.defringe.purple.hue, 330.0f);
  // Masks.
  EXPECT_TRUE(doc("mask_stroke=r:1;p:0,0\n")->develop.masks.empty());
  const std::string brush = "mask=name:x\nmask_part=brush\n";
  // Counts the strokes that the reader kept for the one brush part.
  const auto strokes = [&](const std::string& body) {
    const auto d = doc(brush + body);
    return std::get<rawmask::Brush>(d->develop.masks.list()[0].parts[0].shape).size();
  };
  // The point at 150 is out of range and dropped, which leaves the stroke without points, so it
  // goes too.
  EXPECT_EQ(strokes("mask_stroke=r:1;p:150,0\n"), 0u);
  // A radius of 0 or one that cannot be read drops the stroke, but a negative radius does not.
  EXPECT_EQ(strokes("mask_stroke=r:0;p:1,0\n"), 0u);
  EXPECT_EQ(strokes("mask_stroke=r:x;p:1,0\n"), 0u);
  EXPECT_EQ(strokes("mask_stroke=r:-20;p:1,0 2,2\r\n"), 1u);
  // A part line needs a mask line before it and does not start a mask of its own.
  EXPECT_EQ(doc("mask_part=brush\n")->develop.masks.size(), 0u);
  std::string many;
  // One more than the 64 masks the reader keeps. The part line that follows the surplus mask is
  // attached to the last mask kept, m63.
  for (int i = 0; i < 65; ++i) many += "mask=name:m" + std::to_string(i) + "\n";
  many += "mask_part=linear;a:0,0;b:1,1\n";
  const auto capped = doc(many);
  ASSERT_EQ(capped->develop.masks.size(), 64u);
  EXPECT_EQ(capped->develop.masks.list()[63].name, "m63");
  EXPECT_EQ(capped->develop.masks.list()[63].parts.size(), 1u);
  // Amount and exposure are clamped to 1 and -4, and the percent codes that are not valid stay as
  // text. In the radial part the second c does not replace the first, the radius of -2 loses its
  // sign, the one of 0 is raised to 0.0001, and the missing feather reads as 0.5.
  const auto radial = doc(
      "mask=amount:7;exposure:-9;name:%41%zz%4\nmask_part=radial;c:0,0;r:-2,0;c:5,5;mode:sub\n");
  const auto& m = radial->develop.masks.list()[0];
  EXPECT_EQ(m.name, "A%zz%4");
  EXPECT_EQ(m.amount, 1.0f);
  EXPECT_EQ(m.local[2], -4.0f);
  const auto& r = std::get<rawmask::Radial>(m.parts[0].shape);
  EXPECT_EQ(r.center, (rawmask::Point{0.0f, 0.0f}));
  EXPECT_EQ(r.radii, (std::array<float, 2>{2.0f, 0.0001f}));
  EXPECT_EQ(r.feather, 0.5f);
  EXPECT_EQ(m.parts[0].mode, rawmask::MaskMode::Subtract);
  // Black and white.
  EXPECT_FALSE(doc("bw_filter=red\n")->develop.bw);
  // An unknown kind still makes a black-and-white record, of the classic kind. Ten zones instead
  // of eleven void the whole list, while an unreadable point is skipped on its own: 400:500
  // becomes hue 40 at 100, and -10 becomes 350.
  const auto unknown = doc("bw=gothic\nbw_zones=1,2,3,4,5,6,7,8,9,10\nbw_points=400:500,x,-10:0\n");
  ASSERT_TRUE(unknown->develop.bw);
  EXPECT_EQ(unknown->develop.bw->kind, bw::BwKind::Classic);
  EXPECT_EQ(unknown->develop.bw->filter, bw::BwFilter::Yellow);
  EXPECT_EQ(unknown->develop.bw->zones, (std::array<float, 11>{}));
  EXPECT_EQ(unknown->develop.bw->points,
            (std::vector<bw::HuePoint>{{40.0f, 100.0f}, {350.0f, 0.0f}}));
  EXPECT_EQ(doc("bw=portrait")->develop.bw->filter_strength, 50.0f);
  // Geometry lines.
  const auto geo =
      dt::parse("verdalux=1\n[geometry]\ngeom=crop 1 2 3\ngeom=turn 1\ngeom=scale 0 -5\r\r\n");
  // The crop with three numbers and the unknown word are dropped one by one without harm to the
  // scale step after them, which is clamped and kept despite its doubled carriage return.
  ASSERT_EQ(geo->geometry.size(), 1u);
  EXPECT_EQ(geo->geometry[0], develop::GeomOp(develop::Scale{1, 1}));
}

// Random in-range records written and read back give equal records.
TEST(DevelopText, RandomRecordsRoundTrip) {
  std::mt19937 rng(42);
  const auto in = [&](float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng);
  };
  const auto coin = [&]() { return std::bernoulli_distribution(0.5)(rng); };
  for (int round = 0; round < 200; ++round) {
    Develop d;
    for (const develop::Field& f : develop::FIELDS) {
      if (f.kind != develop::FieldKind::Number) continue;
      // Anywhere in the reader's range; now and then the value that is not written (sparse) or
      // the one below a gap (lo, when values just above it are lifted).
      const float from = std::max(f.lo, f.least);
      // A value inside the gap must not be drawn: a capture radius of 0.1, say, would be read back
      // as 0.4 and the records would differ.
      d.*f.number = (f.sparse || from > f.lo) && coin() ? (f.sparse ? 0.0f : f.lo) : in(from, f.hi);
    }
    d.ca_auto = coin();
    d.lens_profile = coin();
    d.lens_id = rng();
    // Hues are drawn up to 359, clear of the wrap at a full turn.
    d.defringe.purple = {in(0, 100), in(0, 359), in(10, 180)};
    d.defringe.reach = in(1, 12);
    d.look = static_cast<develop::Look>(rng() % 6);
    d.hsl[rng() % 8][rng() % 3] = in(-100, 100);
    d.scan = coin();
    d.process = static_cast<std::uint8_t>(1 + rng() % 4);
    if (coin()) {
      bw::Bw b;
      b.kind = static_cast<bw::BwKind>(rng() % 11);
      b.emulsion = static_cast<bw::Emulsion>(rng() % 14);
      b.filter = static_cast<bw::BwFilter>(rng() % 6);
      b.mix[rng() % 8] = in(-100, 100);
      b.points = {{in(0, 359), in(-100, 100)}};
      // The optional values are set in some rounds and absent in others, so both the written and
      // the left-out form are read back.
      if (coin()) b.grade = in(-1, 5);
      if (coin()) b.split = std::pair{in(-2, 2), in(-2, 2)};
      b.zones[rng() % 11] = in(-1, 1);
      if (coin()) {
        b.toner = static_cast<bw::Toner>(rng() % 8);
        b.toning = in(0, 100);
        b.toning_reach = in(0, 100);
      }
      d.bw = b;
    }
    // Zero, one or two masks, so the empty list is covered and so is the step from one mask to the
    // next.
    for (int k = static_cast<int>(rng() % 3); k > 0; --k) {
      rawmask::Mask m;
      // Any byte but leading white space, which the reader trims; the six escaped ones included.
      static constexpr char ESCAPED[] = {'\n', '\r', '%', ':', ';', '='};
      auto last = static_cast<char>(rng() % 256);
      if (last == ' ' || (last >= '\t' && last <= '\r')) last = 'z';
      // A letter comes first and the last character is not white space, so trimming cannot touch
      // either end; the character between them would break the line if it were not escaped.
      m.name = std::string(1, static_cast<char>('a' + rng() % 26)) + ESCAPED[rng() % 6] + last;
      m.amount = in(0, 1);
      // The range matches the reader's limits for exposure, where -9 is raised to -4.
      m.local[rng() % 15] = in(-4, 4);
      // Radii start at 0.001, above the 0.0001 to which the reader raises smaller ones.
      m.parts.push_back(
          {rawmask::Radial{
               {in(-2, 2), in(-2, 2)}, {in(0.001f, 1), in(0.001f, 1)}, in(-3, 3), in(0, 1)},
           rawmask::MaskMode::Intersect, coin()});
      rawmask::Brush b;
      rawmask::Stroke s;
      // Unlike the points, the radius may be any float in its range, so it has to be written with
      // enough digits to come back exactly.
      s.r = in(0.01f, 10);
      // Points on the 5-decimal grid come back exactly.
      for (int p = 0; p < 5; ++p)
        s.points.push_back(
            {static_cast<float>(static_cast<int>(rng() % 200000) - 100000) / 1e5f, 0.5f});
      b.strokes_mut().push_back(s);
      m.parts.push_back({b, rawmask::MaskMode::Add, false});
      d.masks.edit().push_back(m);
    }
    const Develop back = dt::parse_fields(dt::write(d));
    // Equality is exact, with no tolerance; on failure the written text and the record read from
    // it are printed to show which field moved.
    ASSERT_EQ(back, d) << dt::write(d) << "\n" << develop::debug_text(back);
  }
}

}  // namespace
