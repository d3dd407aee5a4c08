/*
 * Checks highlights::prepare, the step that turns a decoded raw::LinearImage into the packed
 * samples, clip levels, profile and measurements that later stages read. The inputs are built in
 * layers: a small counting pattern, then camera colour on top, then a striped scene with edges and
 * noise. Each goes by value through one helper that fixes the kind, quality and start time, and
 * the tests read the result's decoded part. The only state shared between tests is the list of
 * captured log lines, which a mutex guards and the log test clears before each run.
 */
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ca.hpp"
#include "capture.hpp"
#include "denoise.hpp"
#include "highlights.hpp"
#include "hooks.hpp"
#include "io/dng.hpp"
#include "job.hpp"

namespace {

using raw::Rgb;
using raw::Rgb16;
using Clock = std::chrono::steady_clock;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float STEP = 1.0f / 65535.0f;  // one 16-bit step of a typical decode

// Log lines reach the hook of the test process; it is set once, so every test shares it.
std::mutex log_mutex;
std::vector<std::string> log_lines;
void capture_log(std::string_view line) {
  std::lock_guard lock(log_mutex);
  log_lines.emplace_back(line);
}

// A w x h image of 16-bit origin whose pixel i holds (i % 7 + 1, i % 5 + 1, i % 3 + 1) steps.
raw::LinearImage image(std::uint64_t w, std::uint64_t h) {
  raw::LinearImage im;
  im.width = w;
  im.height = h;
  im.from_16bit = true;
  im.scale = STEP;
  im.samples.resize(w * h);
  // Whole numbers of steps make the packed values predictable: pixel 5 holds 6, 1 and 3 steps. At
  // most 7 steps are used, far below any clip level, so no highlight is rebuilt.
  for (std::size_t i = 0; i < im.samples.size(); ++i)
    im.samples[i] = {float(i % 7 + 1) * STEP, float(i % 5 + 1) * STEP, float(i % 3 + 1) * STEP};
  return im;
}

// Camera colour through the decoder's single matrix: multipliers (2, 1, 1.5) applied, so the
// channels clip at (2, 1, 1.5) times the smallest.
raw::LinearImage with_colour(raw::LinearImage im) {
  auto& m = im.meta;
  m.make = "Maker";
  m.model = "Maker One";
  m.raw_color = true;
  m.post_mul = m.pre_mul = m.cam_mul = {2.0f, 1.0f, 1.5f};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.rgb_cam.m[3 * r + c] = r == c ? 1.0f : 0.0f;
  return im;
}

// Soft diagonal stripes with light noise: edges for the blur and fringe measurements.
raw::LinearImage scene(std::uint64_t w, std::uint64_t h) {
  raw::LinearImage im = with_colour(image(w, h));
  std::uint32_t state = 7;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      // The seed is fixed and the unsigned arithmetic wraps, so a given size yields the same scene
      // on each call. The upper 24 bits fit a float exactly and become a number in [0, 1), then
      // noise of at most 0.005 either way.
      state = state * 1664525u + 1013904223u;
      const float noise = (float(state >> 8) / 16777216.0f - 0.5f) * 0.01f;
      // The logistic of the sine runs from about 0.12 to 0.88, so v stays between about 0.136 and
      // 0.364. With the noise, every channel remains above 0 and well under its clip level.
      const float v = 0.1f + 0.3f / (1.0f + std::exp(-2.0f * std::sin(float(x + y) / 4.0f)));
      im.samples[y * w + x] = {v * 0.5f + noise, v + noise, v * 0.75f + noise};
    }
  return im;
}

// The 3 and 2 come back as the result's kind and quality, which the measurement test checks. The
// image is taken by value, so a test may pass a copy and keep its original; the file bytes are
// only viewed and must outlive the call.
highlights::Prepared run(raw::LinearImage im, std::span<const std::uint8_t> file = {},
                         bool measure = false, bool quiet = true) {
  return highlights::prepare(std::move(im), file, quiet, 3, 2, measure, Clock::now());
}

// The reference points into d. Callers that pass a temporary must copy the pixels in the same
// statement, as the tests do with a plain auto. If the samples stayed floats, std::get throws and
// the test fails.
const raw::Pixels16& packed(const raw::Decoded& d) {
  return std::get<raw::Samples16>(d.samples).values;
}

TEST(Prepare, MergeLines) {
  struct Case {
    const char* text;
    float clip;
    bool pano;
  };
  // A clip value counts only beside a merge=hdr line, and 0 stands for none. The merge line must
  // match as a whole, so a longer word or a leading space defeats it, while a carriage return at
  // its end does not. In the last case one bad byte in the second line also voids the valid first
  // one.
  const Case cases[] = {
      {"merge=hdr\nclip=4\n", 4.0f, false},
      {"merge=hdr\r\nclip= 4 \r\nclip=8\n", 4.0f, false},  // the first clip line, trimmed
      {"clip=4\n", 0.0f, false},                           // no merge line
      {"merge=hdr\nclip=0.5\n", 0.0f, false},
      {"merge=hdr\nclip=four\n", 0.0f, false},
      {"merge=hdr\nclip=1000000\n", 0.0f, false},
      {"merge=hdr\nclip=inf\n", 0.0f, false},
      {"merge=pano\n", 0.0f, true},
      {"x\nmerge=pano-hdr", 0.0f, true},
      {"merge=panorama\n", 0.0f, false},
      {" merge=pano\n", 0.0f, false},
      {"merge=pano\nclip=\xff", 0.0f, false},  // not UTF-8: counts as empty
  };
  for (const Case& c : cases) {
    const auto m = highlights::merge_lines(c.text);
    EXPECT_EQ(m.clip, c.clip) << c.text;
    EXPECT_EQ(m.pano, c.pano) << c.text;
  }
}

TEST(Prepare, AMergeClipValueScalesTheSamplesAndTheirStep) {
  struct Case {
    const char* text;
    float factor;
  };
  for (const Case& c : {Case{"merge=hdr\nclip=4\n", 4.0f}, Case{"clip=4\n", 1.0f},
                        Case{"merge=hdr\nclip=0.5\n", 1.0f}}) {
    auto im = with_colour(image(8, 4));
    im.private_text = c.text;
    // Set alike in all three cases, so it cannot by itself cause the scaling: the second and third
    // case still expect a factor of 1.
    im.clip_value = 4.0f;
    const auto expected = image(8, 4).samples;
    const auto out = run(std::move(im));
    const auto& d = out.decoded;
    // Every sample times the factor with the step times the factor: the same 16-bit numbers.
    const auto& s = std::get<raw::Samples16>(d.samples);
    EXPECT_EQ(s.scale, STEP * c.factor) << c.text;
    for (std::size_t i = 0; i < expected.size(); ++i)
      for (std::size_t k = 0; k < 3; ++k)
        ASSERT_EQ(s.values[i][k], std::lround(expected[i][k] / STEP)) << c.text;
    // With a factor of 4 the levels (2, 1, 1.5) become (8, 4, 6). Four is a power of two, so the
    // products are exact in float and can be compared for equality.
    const std::array<float, 3> clip{2.0f * c.factor, 1.0f * c.factor, 1.5f * c.factor};
    EXPECT_EQ(d.clip, clip) << c.text;
  }
}

TEST(Prepare, PanoramasAndSmallImagesKeepTheIdentityFringeFit) {
  struct Case {
    const char* text;
    std::uint64_t w, h;
    bool pano;
  };
  // The first case is a panorama of a larger size, the second an ordinary image of a small one, so
  // each reason for skipping the fringe fit is tried alone. Blur and noise must still be measured
  // in both.
  for (const Case& c : {Case{"merge=pano\n", 160, 160, true}, Case{"", 70, 50, false}}) {
    auto im = scene(c.w, c.h);
    im.private_text = c.text;
    const auto d = run(std::move(im), {}, true).decoded;
    EXPECT_EQ(d.pano, c.pano);
    EXPECT_EQ(d.ca, ca::CaFit{});
    EXPECT_TRUE(d.blur.has_value());
    EXPECT_TRUE(d.noise.has_value());
  }
  const auto d = run(scene(160, 160)).decoded;  // measurements off: the defaults
  EXPECT_EQ(d.ca, ca::CaFit{});
  EXPECT_FALSE(d.blur.has_value());
  EXPECT_FALSE(d.noise.has_value());
}

// The two measurement tasks give what the measurements give on the prepared samples, on any
// number of threads.
TEST(Prepare, MeasurementsMatchTheDirectOnesOnOneAndEightThreads) {
  const auto source = scene(200, 180);
  // The scene lies wholly below the clip levels, so there is nothing to rebuild and the direct
  // measurements can start from the samples as they were generated.
  auto samples = source.samples;
  const std::array<float, 3> clip{2.0f, 1.0f, 1.5f};
  const auto colour = raw::camera_profile(source);
  ASSERT_TRUE(colour.has_value());
  const auto transform = camcolor::develop_transform(colour->color, camcolor::WhiteChoice::shot());
  const auto blur = capture::measure(samples, 200, 180, clip);
  const auto noise = denoise::measure(samples, 200, 180, clip, transform);
  const auto fit = ca::measure_photo(samples, 200, 180, clip, false);
  // The expected values are computed once, outside the job, and compared for equality, so a result
  // that varied with the number of threads would fail here.
  for (unsigned threads : {1u, 8u}) {
    const auto done =
        job::run_on(job::make_job(), threads, [&] { return run(source, {}, true).decoded; });
    const auto& d = done.value;
    EXPECT_EQ(d.blur, blur) << threads;
    EXPECT_EQ(d.noise, noise) << threads;
    EXPECT_EQ(d.ca, fit) << threads;
    EXPECT_EQ(d.kind, 3u);
    EXPECT_EQ(d.quality, 2u);
  }
}

TEST(Prepare, PackingKeepsRebuiltHighlightsAndFloatsForNaN) {
  // No camera colour: nothing is rebuilt, so the samples reach the packing as given.
  auto wide = image(4, 2);
  // This sample is about 1.5, more than 65535 of the original steps, so the packing has to widen
  // its step instead of cutting the value off.
  wide.samples[5][1] = 1.5f * STEP * 65535.0f;
  const auto d = run(std::move(wide)).decoded;
  const auto& s = std::get<raw::Samples16>(d.samples);
  // Written with the same operations in the same order as the sample itself, so that the rounding
  // agrees to the last bit. The largest sample then lands on 65535, and the first pixel's single
  // step becomes 1 / 1.5 = 0.67, which rounds to 1.
  const float wider = 1.5f * STEP * 65535.0f / 65535.0f;
  EXPECT_EQ(s.scale, wider);
  EXPECT_EQ(s.values[5][1], 65535);
  EXPECT_EQ(s.values[0][0], std::lround(STEP / wider));

  auto nan = image(4, 2);
  nan.samples[3][2] = NaN;
  const auto f = run(std::move(nan)).decoded;
  ASSERT_TRUE(std::holds_alternative<raw::Pixels>(f.samples));
  EXPECT_TRUE(std::isnan(std::get<raw::Pixels>(f.samples)[3][2]));

  auto floats = image(4, 2);
  floats.from_16bit = false;
  EXPECT_TRUE(std::holds_alternative<raw::Pixels>(run(std::move(floats)).decoded.samples));

  auto plain = image(4, 2);
  plain.samples[1] = {0.5f * STEP, 1.49f * STEP, -3.0f};  // half away from zero; clamped at 0
  const auto p = packed(run(std::move(plain)).decoded);
  EXPECT_EQ(p[1], (Rgb16{1, 1, 0}));
}

// Every sample is packed alike wherever it falls, four at a time or in the last few: rounded
// half away from zero (std::round), clamped to 0..65535, a NaN anywhere keeping the floats.
TEST(Prepare, PackingRoundsEverySampleAlike) {
  // 0.49999997 must give 0, though adding 0.5 and truncating would give 1 in float arithmetic. The
  // plain 0.5 must give 1, where rounding ties to even would give 0.
  const float tricky[] = {0.0f,   -0.0f,    0.49999997f, 0.5f,       1.5f,     2.4999998f,
                          -0.5f,  -7.0f,    65534.5f,    65534.49f,  65535.0f, 65534.51f,
                          12.25f, 32767.5f, 1.0e-30f,    0.99999994f};
  // 5 x 3 pixels: 45 samples, so the last one follows the runs of four.
  for (std::size_t shift = 0; shift < 16; shift += 5) {
    SCOPED_TRACE(shift);
    auto im = image(5, 3);
    auto* v = reinterpret_cast<float*>(im.samples.data());
    for (std::size_t i = 0; i < 45; ++i) v[i] = tricky[(i + shift) % 16] * STEP;
    const auto p = packed(run(std::move(im)).decoded);
    const auto* got = reinterpret_cast<const std::uint16_t*>(p.data());
    for (std::size_t i = 0; i < 45; ++i) {
      // Multiplying by the step and dividing again can move a value slightly, so the expectation
      // takes the same round trip before it rounds.
      const float q = tricky[(i + shift) % 16] * STEP / STEP;
      const float want = q >= 65535.0f ? 65535.0f : q >= 0.0f ? std::round(q) : 0.0f;
      EXPECT_EQ(got[i], static_cast<std::uint16_t>(want)) << i << ": " << q;
    }
    // Sample 0 opens the first run of four, 22 lies inside a middle run and 44 is the one left
    // over after the runs.
    for (const std::size_t at : {std::size_t{0}, std::size_t{22}, std::size_t{44}}) {
      auto bad = image(5, 3);
      reinterpret_cast<float*>(bad.samples.data())[at] = NaN;
      EXPECT_TRUE(std::holds_alternative<raw::Pixels>(run(std::move(bad)).decoded.samples)) << at;
    }
  }
}

TEST(Prepare, WithoutCameraColourTheSrgbMatrixAndChannelScalesApply) {
  auto im = image(2, 1);
  im.from_16bit = false;
  im.samples = {{0.2f, 0.3f, 0.4f}, {0.1f, 0.0f, 0.0f}};
  im.srgb_matrix = true;
  im.camera_to_srgb = color::Mat3{{0.5f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
  im.channel_scale = {1.0f, 0.5f, 0.01f};  // 0.01 is not a usable scale
  const auto d = run(std::move(im)).decoded;
  EXPECT_FALSE(d.profile.has_value());
  // The camera matrix stands on the right and so acts first. The two are multiplied into one
  // matrix before use, because applying them in turn could round differently and break the exact
  // comparison below.
  const auto P = color::space_matrix(color::WorkingSpace::Srgb, color::WorkingSpace::ProPhoto) *
                 color::Mat3{{0.5f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
  const auto& s = std::get<raw::Pixels>(d.samples);
  EXPECT_EQ(s[0], P.apply({0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(d.clip, (std::array<float, 3>{2.0f, 2.0f, 2.0f}));
}

TEST(Prepare, HighlightsAreRebuiltAtTheWhiteLevels) {
  // Green clips at 1 while red and blue go on: the rebuilt green rises above 1.
  auto im = with_colour(image(64, 64));
  im.from_16bit = false;
  for (std::size_t i = 0; i < im.samples.size(); ++i) {
    const float k = float(i % 64) / 32.0f;
    // Green reaches its limit from column 36 on, where 0.9 * 36 / 32 = 1.01. In column 63 it would
    // be 1.77, while red at 1.18 and blue at 0.98 are still under their levels of 2 and 1.5 and
    // can guide the rebuilding.
    im.samples[i] = {0.6f * k, std::min(1.0f, 0.9f * k), 0.5f * k};
  }
  const auto d = run(std::move(im)).decoded;
  const auto& s = std::get<raw::Pixels>(d.samples);
  EXPECT_GT(s[63][1], 1.2f);
  EXPECT_EQ(s[10][1], 0.9f * (10.0f / 32.0f));  // unclipped pixels keep their values
}

TEST(Prepare, BlackAndWhiteNegatives) {
  struct Case {
    const char* text;
    bool flag;
    std::optional<bw::BwKind> kind;
    float strength;
  };
  // The text is read only if it begins with negative=bw and a bare line feed; unlike the merge
  // lines, a carriage return there spoils the match. Otherwise a flagged negative falls back to
  // the sensor kind at strength 100, and without the flag the text has no effect.
  const Case cases[] = {
      {"negative=bw\nbw=ortho\nbw_filter_strength=40\n", true, bw::BwKind::Ortho, 40.0f},
      {"negative=bw\nexposure=1\n", true, bw::BwKind::Sensor, 100.0f},  // no bw line
      {"bw=ortho\n", true, bw::BwKind::Sensor, 100.0f},                 // no such beginning
      {"negative=bw\r\nbw=ortho\n", true, bw::BwKind::Sensor, 100.0f},
      {"negative=bw\nbw=ortho\n", false, std::nullopt, 0.0f},
  };
  for (const Case& c : cases) {
    auto im = image(2, 2);
    im.private_text = c.text;
    im.bw_negative = c.flag;
    const auto d = run(std::move(im)).decoded;
    ASSERT_EQ(d.bw.has_value(), c.kind.has_value()) << c.text;
    if (!d.bw) continue;
    EXPECT_EQ(d.bw->kind, *c.kind) << c.text;
    EXPECT_EQ(d.bw->filter_strength, c.strength) << c.text;
  }
  const bw::Bw def = highlights::negative_default_bw();
  EXPECT_EQ(def.emulsion, bw::Emulsion::Sensor);
  EXPECT_EQ(def.filter, bw::BwFilter::None);
  EXPECT_EQ(def.toning, 100.0f);
  EXPECT_EQ(def.toning_reach, 50.0f);
  EXPECT_FALSE(def.grade.has_value());
}

void put(std::vector<std::uint8_t>& b, std::uint64_t v, int n) {
  // Lowest byte first, so the value 8 in four bytes becomes 8, 0, 0, 0.
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A little-endian TIFF whose first directory holds the DNG version (when `dng`), the hue/sat
// map divisions and as many data triples as the divisions ask for.
std::vector<std::uint8_t> dng_file(bool dng, std::uint32_t hues, std::uint32_t sats) {
  const std::uint32_t cells = hues * sats;
  const std::uint16_t entries = dng ? 3 : 2;
  std::vector<std::uint8_t> b = {'I', 'I', '*', 0};
  put(b, 8, 4);
  put(b, entries, 2);
  // The offset just past the directory: header, entry count, 12 bytes per entry and the link to
  // the next directory. With three entries that is 8 + 2 + 36 + 4 = 50, so the divisions start at
  // 50 and the triples 12 bytes later at 62. Any change to the layout must keep this sum in step.
  const std::uint64_t data = 8 + 2 + 12 * entries + 4;
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                         std::uint32_t value) {
    put(b, tag, 2), put(b, type, 2), put(b, count, 4), put(b, value, 4);
  };
  // Four single bytes fit in the entry's value field, so no offset is needed; written lowest byte
  // first they read 1, 4, 0, 0.
  if (dng) entry(io::dng::DNG_VERSION, 1, 4, 0x00000401);
  entry(io::dng::HUE_SAT_MAP_DIMS, 4, 3, static_cast<std::uint32_t>(data));
  entry(io::dng::HUE_SAT_MAP_DATA_1, 11, 3 * cells, static_cast<std::uint32_t>(data + 12));
  put(b, 0, 4);
  put(b, hues, 4), put(b, sats, 4), put(b, 1, 4);
  for (std::uint32_t i = 0; i < 3 * cells; ++i) put(b, std::bit_cast<std::uint32_t>(1.0f), 4);
  return b;
}

TEST(Prepare, ProfileTablesComeFromTheFileOnlyWithCameraColour) {
  struct Case {
    std::vector<std::uint8_t> file;
    bool colour;
    bool table;
  };
  const Case cases[] = {
      {dng_file(true, 3, 2), true, true},
      {dng_file(true, 90, 1), true, false},  // fewer than two saturation divisions
      {dng_file(false, 3, 2), true, false},  // not a DNG
      {{'P', 'K', 3, 4, 0, 0, 0, 0, 0}, true, false},
      {dng_file(true, 3, 2), false, false},
  };
  for (const Case& c : cases) {
    auto im = image(2, 2);
    if (c.colour) im = with_colour(std::move(im));
    const auto d = run(std::move(im), c.file).decoded;
    ASSERT_EQ(d.profile.has_value(), c.colour);
    if (!d.profile) continue;
    EXPECT_EQ(d.profile->tables.hue_sat_1.has_value(), c.table);
    if (c.table) {
      // Three hue by two saturation divisions make six triples, although the file's entry counts
      // 18 single floats.
      EXPECT_EQ(d.profile->tables.hue_sat_1->entries.size(), 6u);
    }
    EXPECT_FALSE(d.profile->tables.hue_sat_2.has_value());
    EXPECT_FALSE(d.profile->tables.look.has_value());
  }
}

TEST(Prepare, TheExtraPlaneStaysOnlyWithOneValuePerPixel) {
  // The image has 3 x 2 = 6 pixels. A plane of five values is dropped and flagged, while the level
  // and the size still come through.
  for (std::size_t len : {6u, 5u}) {
    auto im = image(3, 2);
    im.extra_plane = std::vector<std::uint16_t>(len, 9);
    im.raw_level = 77;
    const auto d = run(std::move(im)).decoded;
    EXPECT_EQ(d.extra_plane_ok, len == 6);
    EXPECT_EQ(d.extra_plane.has_value(), len == 6);
    EXPECT_EQ(d.raw_level, 77u);
    EXPECT_EQ(d.width, 3u);
    EXPECT_EQ(d.height, 2u);
  }
}

TEST(Prepare, LogLines) {
  hooks::set_log_hook(capture_log);
  const auto logged = [](raw::LinearImage im, bool quiet) {
    {
      // The lock must be released before prepare runs: the hook takes the same mutex, which is not
      // recursive, so holding it here would block the first logged line.
      std::lock_guard lock(log_mutex);
      log_lines.clear();
    }
    // A start after the entry counts as no decoding time.
    highlights::prepare(std::move(im), {}, quiet, 0, 0, false,
                        Clock::now() + std::chrono::hours(1));
    std::lock_guard lock(log_mutex);
    return log_lines;
  };
  auto im = image(6, 4);
  // The times are printed as whole milliseconds with halves going to the even number: 30.5 shows
  // as 30 and 21.5 as 22.
  im.times = {12.4f, 30.5f, 21.5f, std::nullopt};
  auto lines = logged(im, false);
  ASSERT_EQ(lines.size(), 1u);
  const std::string head =
      "RAW decoded 6×4: LibRaw 0 ms (reading the sensor's data 12, the image of it 30, of which "
      "demosaicing 22), then the rest (highlights, fringes, blur) ";
  // Only the text up to the last figure is fixed. That figure is real elapsed time, so the checks
  // below ask just for digits followed by the unit.
  EXPECT_EQ(lines[0].substr(0, head.size()), head);
  const std::string rest = lines[0].substr(head.size());
  EXPECT_TRUE(rest.ends_with(" ms")) << rest;
  EXPECT_EQ(rest.find_first_not_of("0123456789"), rest.size() - 3) << rest;

  im.times.xtrans = raw::XTransTimes{1.2f, 250.0f, 4, 240.6f, 9.5f, 3.0f};
  lines = logged(im, false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "RAW X-Trans demosaicing: the mosaic copied 1 ms; LibRaw's Markesteijn 250 ms (4 "
            "bands at once), Verdalux's 241 ms on its thread meanwhile; then waiting for "
            "Verdalux's 10 ms, the blend 3 ms");
  // The X-Trans times are still set here, so quiet has to hold back both lines.
  EXPECT_TRUE(logged(im, true).empty());
}

}  // namespace
