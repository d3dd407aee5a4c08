// The Canon CR2 sample through the decode-time processing: the packed samples, the camera colour
// without DNG tables, the clip levels, the three measurements and the timing line, the same on
// one and on eight threads.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "fulldecode.hpp"
#include "highlights.hpp"
#include "hooks.hpp"
#include "job.hpp"

namespace {

const char* const CR2_PATH = "/usr/share/doc/rawtran/IMG_5952.CR2";

std::mutex log_mutex;
std::vector<std::string> log_lines;
void capture_log(std::string_view line) {
  std::lock_guard lock(log_mutex);
  log_lines.emplace_back(line);
}

// FNV-1a over the packed 16-bit values: one number for the whole rebuilt and packed image.
std::uint64_t digest(const raw::Pixels16& values) {
  std::uint64_t h = 14695981039346656037ull;
  for (const auto& px : values)
    for (std::uint16_t v : px)
      for (int byte = 0; byte < 2; ++byte) {
        h ^= (v >> (8 * byte)) & 0xFF;
        h *= 1099511628211ull;
      }
  return h;
}

// What this build makes of the file (LibRaw's own interpolation at quality 3). The measurements
// and the packed samples are compared bit for bit: the measurements must not drift.
constexpr float CLIP_R = 2.17382812f, CLIP_G = 1.0f, CLIP_B = 1.45019531f;
constexpr std::uint64_t DIGEST = 2766754605537955359ull;
constexpr float BLUR_CENTER = 1.16250086f, BLUR_EDGE = 1.25220728f, BLUR_NOISE = 0.00317049352f;
constexpr float NOISE_GRAY = 0.00296687824f, NOISE_FLOOR = 0.00373446476f;
// Levels 1 and 2 come out at their caps.
constexpr std::array<float, 3> NOISE_COARSE{0.8f, 0.5f, 0.25983417f};
constexpr std::array<float, 3> CA_RED{1.0003072f, -0.00104438781f, 0.000895945414f};
constexpr std::array<float, 3> CA_BLUE{0.999723792f, 0.000925709319f, -0.00078534364f};

struct Outcome {
  highlights::Prepared prepared;
  std::vector<std::string> lines;
};

TEST(CameraFilePrepare, TheCr2IsPreparedTheSameOnOneAndEightThreads) {
  std::ifstream in(CR2_PATH, std::ios::binary);
  if (!in) GTEST_SKIP() << "sample camera file not installed";
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto decoded = editor_raw::decode_light(bytes, 2, 3, nullptr);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
  raw::LinearImage source = editor_raw::linear_image(std::move(*decoded));
  ASSERT_TRUE(source.from_16bit);
  const float step = source.scale;
  // The decoder's stage times vary from run to run; fixed ones make the whole line known. A start
  // after the entry counts as no decoding time, so only the processing's own time is free.
  source.times = {412.4f, 1530.6f, 980.2f, std::nullopt};

  hooks::set_log_hook(capture_log);
  const auto prepare_on = [&](unsigned threads) {
    {
      std::lock_guard lock(log_mutex);
      log_lines.clear();
    }
    auto done = job::run_on(job::make_job(), threads, [&] {
      return highlights::prepare(source, bytes, false, 2, 3, true,
                                 std::chrono::steady_clock::now() + std::chrono::hours(1));
    });
    std::lock_guard lock(log_mutex);
    return Outcome{std::move(done.value), log_lines};
  };
  const Outcome one = prepare_on(1), eight = prepare_on(8);

  for (const Outcome* run : {&one, &eight}) {
    const raw::Decoded& d = run->prepared.decoded;
    EXPECT_EQ(d.width, 3522u);
    EXPECT_EQ(d.height, 2348u);
    EXPECT_EQ(d.kind, 2u);
    EXPECT_EQ(d.quality, 3u);
    EXPECT_FALSE(d.pano);
    EXPECT_FALSE(d.bw.has_value());
    EXPECT_FALSE(d.extra_plane.has_value());
    EXPECT_FALSE(d.extra_plane_ok);
    EXPECT_EQ(run->prepared.shot.camera, "Canon EOS 30D");

    // Camera colour from the decoder's matrices; a CR2 is a TIFF file but no DNG, so it brings
    // no profile tables.
    ASSERT_TRUE(d.profile.has_value());
    EXPECT_FALSE(d.profile->tables.hue_sat_1.has_value());
    EXPECT_FALSE(d.profile->tables.hue_sat_2.has_value());
    EXPECT_FALSE(d.profile->tables.look.has_value());

    // The as-shot white values over their smallest.
    EXPECT_EQ(d.clip[0], CLIP_R);
    EXPECT_EQ(d.clip[1], CLIP_G);
    EXPECT_EQ(d.clip[2], CLIP_B);

    // Rebuilt highlights stay within the sensor's range here: 16 bits at the decoder's step.
    const auto* packed = std::get_if<raw::Samples16>(&d.samples);
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(packed->scale, step);
    ASSERT_EQ(packed->values.size(), std::size_t{3522} * 2348);
    EXPECT_EQ(digest(packed->values), DIGEST);

    ASSERT_TRUE(d.blur.has_value());
    EXPECT_TRUE(d.blur->measured);
    EXPECT_EQ(d.blur->center, BLUR_CENTER);
    EXPECT_EQ(d.blur->edge, BLUR_EDGE);
    EXPECT_EQ(d.blur->noise, BLUR_NOISE);

    ASSERT_TRUE(d.noise.has_value());
    EXPECT_EQ(d.noise->gray, NOISE_GRAY);
    EXPECT_EQ(d.noise->floor, NOISE_FLOOR);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(d.noise->coarse[k], NOISE_COARSE[k]) << k;

    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(d.ca.red[k], CA_RED[k]) << k;
      EXPECT_EQ(d.ca.blue[k], CA_BLUE[k]) << k;
    }

    // One line: no X-Trans timings for a Bayer sensor.
    ASSERT_EQ(run->lines.size(), 1u);
    static const std::regex line(
        "RAW decoded 3522×2348: LibRaw 0 ms \\(reading the sensor's data 412, the image of it "
        "1531, of which demosaicing 980\\), then the rest \\(highlights, fringes, blur\\) "
        "[0-9]+ ms");
    EXPECT_TRUE(std::regex_match(run->lines[0], line)) << run->lines[0];
  }

  // Every thread count gives the same record, bit for bit.
  const raw::Decoded &a = one.prepared.decoded, &b = eight.prepared.decoded;
  EXPECT_EQ(std::get<raw::Samples16>(a.samples).values, std::get<raw::Samples16>(b.samples).values);
  EXPECT_EQ(a.clip, b.clip);
  EXPECT_EQ(a.blur, b.blur);
  EXPECT_EQ(a.noise, b.noise);
  EXPECT_EQ(a.ca, b.ca);
}

}  // namespace
