// The written linear DNGs as independent readers see them: exiftool (structure validation and
// tag values), libtiff (the tiles decoded back), LibRaw's raw-identify and dcraw_emu, and LibRaw
// through the program's layer. A checker that is not installed skips its test with a message.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <cstdarg>
#include <fstream>
#include <regex>
#include <sstream>

#include "../../editor-core/tests/command_run.hpp"
#include "../../editor-core/tests/scratch.hpp"
#include "dng_configs.hpp"
#include "dngwrite.hpp"
#include "lib.hpp"
#include "pa_raw.hpp"

namespace {

using dngwrite::PixelKind;

// LibRaw refuses images with a side under 22 pixels, whatever the format.
constexpr std::uint32_t LIBRAW_MIN_SIDE = 22;

// The shell's own lookup decides: `command -v` exits with 0 only when it finds the name. The name
// goes into the command unquoted, so pass a plain program name.
bool have(const std::string& tool) {
  return testcmd::run("command -v " + tool).second == 0;
}

// LibRaw decodes deflate-compressed DNG tiles only when it was built with zlib; Debian 12's is
// not. The library this program links is found in its own memory map.
bool libraw_has_zlib() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::string lib;
  // The columns before the path in a maps line hold no slash, so the path starts at the first one.
  // A library is mapped in several pieces, hence several matching lines; the last one wins.
  while (std::getline(maps, line))
    if (auto at = line.find('/');
        at != std::string::npos && line.find("libraw_r") != std::string::npos)
      lib = line.substr(at);
  // No path, as with a statically linked LibRaw, counts as no zlib, and a failed decode then skips
  // its test instead of failing it.
  if (lib.empty()) return false;
  return testcmd::run("ldd '" + lib + "'").first.find("libz.so") != std::string::npos;
}

// Everything a test needs about one written file: the source values to compare against, and the
// result both as a path for the command-line tools and as bytes for the in-memory decoder. It
// lives on the heap because description() is given the address of `preview`, which must not move
// when the object is handed to the test.
struct OnDisk {
  scratch::Dir dir{"dngwrite-tools"};
  dng_configs::Image image;
  dngwrite::DngPreview preview;
  dngwrite::LinearDng desc;
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
};

// Writes one configuration into its own scratch directory and reads it back. A failed write is
// recorded with ADD_FAILURE, since ASSERT macros cannot return from a function with a result; the
// caller therefore still gets an object and runs on.
std::unique_ptr<OnDisk> dngwrite_tools_write(const dng_configs::Config& c) {
  auto f = std::make_unique<OnDisk>();
  f->image = dng_configs::image(c);
  f->preview = dng_configs::preview(c.width, c.height);
  f->desc = dng_configs::description(c, &f->preview);
  f->path = f->dir / (std::string(c.name) + ".dng");
  // Stays empty for a configuration without colour; the exiftool test then expects ColorMatrix1 to
  // be absent.
  std::optional<dngwrite::DngColor> color;
  if (c.color) color = dng_configs::color();
  const auto r = dngwrite::write_file(f->path, f->desc, f->image.pixels(), color);
  if (!r) ADD_FAILURE() << r.error().message;
  std::ifstream in(f->path, std::ios::binary);
  f->bytes.assign(std::istreambuf_iterator<char>(in), {});
  return f;
}

// With -j -n exiftool gives a lone value as a JSON number but several values as one string
// separated by spaces: 3 becomes {3}, and "3 3 3" becomes {3, 3, 3}. Reading stops at the first
// word that is not a number.
std::vector<double> numbers(const nlohmann::json& v) {
  std::vector<double> out;
  if (v.is_number()) return {v.get<double>()};
  std::istringstream in(v.get<std::string>());
  for (double x; in >> x;) out.push_back(x);
  return out;
}

class Checkers : public testing::TestWithParam<dng_configs::Config> {};

TEST_P(Checkers, ExiftoolValidatesTheFileAndReadsItsTags) {
  if (!have("exiftool"))
    GTEST_SKIP() << "exiftool is not installed (package libimage-exiftool-perl)";
  const auto& c = GetParam();
  const auto f = dngwrite_tools_write(c);

  // -G1 puts the exact directory in front of each tag name, which tells equal tags in IFD0 and the
  // SubIFDs apart, -a keeps duplicates, and -n gives numbers instead of descriptions. The output
  // is an array with one object per file, hence at(0).
  const auto [check, rc] =
      testcmd::run("exiftool -j -n -G1 -a -validate -warning -error '" + f->path.string() + "'");
  ASSERT_EQ(rc, 0) << check;
  const auto validated = nlohmann::json::parse(check).at(0);
  EXPECT_EQ(validated.value("ExifTool:Validate", ""), "0 0 0") << check;  // errors warnings minor
  EXPECT_FALSE(validated.contains("ExifTool:Warning")) << check;
  EXPECT_FALSE(validated.contains("ExifTool:Error")) << check;

  const auto [out, rc2] = testcmd::run("exiftool -j -n -G1 -a '" + f->path.string() + "'");
  ASSERT_EQ(rc2, 0) << out;
  const auto t = nlohmann::json::parse(out).at(0);
  // With a preview, IFD0 describes the thumbnail and the first SubIFD holds the raw image; without
  // one, the raw image is in IFD0 itself. The second SubIFD, which exiftool calls SubIFD1, holds
  // the JPEG.
  const std::string raw = c.preview ? "SubIFD:" : "IFD0:";
  EXPECT_EQ(t.value("File:FileType", ""), "DNG");
  EXPECT_EQ(t.value("IFD0:Make", ""), "Testcam");
  EXPECT_EQ(t.value("IFD0:Model", ""), "Linear One");
  EXPECT_EQ(t.value("IFD0:UniqueCameraModel", ""), "Testcam Linear One");
  EXPECT_EQ(t.value("IFD0:DNGVersion", ""), "1 4 0 0");
  // value() falls back to its default when a tag is missing, so the comparison fails with a
  // readable message, whereas at() further down would throw.
  EXPECT_EQ(t.value(raw + "ImageWidth", 0u), c.width);
  EXPECT_EQ(t.value(raw + "ImageHeight", 0u), c.height);
  // TIFF codes: 34892 is LinearRaw, compression 8 is deflate, and predictor 3 is the
  // floating-point one.
  EXPECT_EQ(t.value(raw + "PhotometricInterpretation", 0), 34892);
  EXPECT_EQ(t.value(raw + "Compression", 0), 8);
  EXPECT_EQ(t.value(raw + "Predictor", 0), 3);
  // SampleFormat has one entry per sample, and 3 means IEEE floating point: RGB expects {3, 3, 3},
  // a single-channel image {3}.
  EXPECT_EQ(numbers(t.at(raw + "SampleFormat")),
            std::vector<double>(c.kind == PixelKind::Rgb ? 3 : 1, 3));
  EXPECT_DOUBLE_EQ(t.value("IFD0:BaselineExposure", 0.0), -0.5);
  EXPECT_DOUBLE_EQ(t.value("ExifIFD:ExposureTime", 0.0), 0.008);
  EXPECT_DOUBLE_EQ(t.value("ExifIFD:FNumber", 0.0), 5.6);
  EXPECT_EQ(t.value("ExifIFD:ISO", 0), 200);
  EXPECT_DOUBLE_EQ(t.value("ExifIFD:FocalLength", 0.0), 50);
  EXPECT_EQ(t.value("ExifIFD:LensModel", ""), "50mm F1.8");
  if (c.color) {
    const auto want = dng_configs::color();
    const auto m = numbers(t.at("IFD0:ColorMatrix1"));
    ASSERT_EQ(m.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(m[i], want.color_matrix[i], 1e-4) << i;
    const auto n = numbers(t.at("IFD0:AsShotNeutral"));
    ASSERT_EQ(n.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(n[i], want.as_shot_neutral[i], 1e-6) << i;
    EXPECT_EQ(t.value("IFD0:CalibrationIlluminant1", 0), 21);
  } else {
    EXPECT_FALSE(t.contains("IFD0:ColorMatrix1"));
  }
  if (c.preview) {
    EXPECT_EQ(t.value("SubIFD1:PreviewImageLength", 0u), f->preview.jpeg.size());
    EXPECT_EQ(t.value("IFD0:ImageWidth", 0u), f->preview.thumbnail_width);
  }
}

TEST_P(Checkers, RawIdentifyReadsSizeCameraAndColour) {
  if (!have("raw-identify")) GTEST_SKIP() << "raw-identify is not installed (package libraw-bin)";
  const auto& c = GetParam();
  const auto f = dngwrite_tools_write(c);
  const auto [out, rc] = testcmd::run("raw-identify -v '" + f->path.string() + "'");
  // The refusal itself is checked before the skip, so a change in LibRaw's minimum side would show
  // up here.
  if (c.width < LIBRAW_MIN_SIDE || c.height < LIBRAW_MIN_SIDE) {
    EXPECT_NE(out.find("Unsupported file format"), std::string::npos) << out;
    GTEST_SKIP() << "LibRaw refuses sides under " << LIBRAW_MIN_SIDE << " px";
  }
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find("Cannot"), std::string::npos) << out;
  EXPECT_NE(out.find("Camera: Testcam Linear One"), std::string::npos) << out;
  EXPECT_NE(out.find("DNG Version: 1.4.0.0"), std::string::npos) << out;
  EXPECT_NE(out.find("ISO speed: 200"), std::string::npos) << out;
  EXPECT_NE(out.find("Aperture: f/5.6"), std::string::npos) << out;
  EXPECT_NE(out.find("Baseline exposure: -0.500"), std::string::npos) << out;
  const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
  EXPECT_TRUE(std::regex_search(out, std::regex("Image size: +" + size))) << out;
  EXPECT_NE(out.find(std::string("Raw colors: ") + (c.kind == PixelKind::Rgb ? "3" : "1")),
            std::string::npos)
      << out;
  if (c.color) {
    EXPECT_NE(out.find("DNG Illuminant 1: D65"), std::string::npos) << out;
    // The text is matched literally, with LibRaw's four decimals, tabs and line ends, so it has to
    // change together with the matrix in dng_configs::color().
    EXPECT_NE(out.find("DNG color matrix 1:\n0.6722\t-0.0635\t-0.0963\n-0.4287\t1.2460\t0.2028\n"
                       "-0.0908\t0.2162\t0.5668\n"),
              std::string::npos)
        << out;
  }
}

TEST_P(Checkers, LibRawLayerReadsTheMetadata) {
  const auto& c = GetParam();
  if (c.width < LIBRAW_MIN_SIDE || c.height < LIBRAW_MIN_SIDE)
    GTEST_SKIP() << "LibRaw refuses sides under " << LIBRAW_MIN_SIDE << " px";
  const auto f = dngwrite_tools_write(c);
  RawInfo info{};
  // Only metadata is read, no tile is decoded, so this test needs no zlib check.
  ASSERT_EQ(pa_raw_info(f->bytes.data(), f->bytes.size(), &info), 0);
  const auto meta = editor_raw::RawMeta::from_info(info);
  EXPECT_EQ(meta.make, "Testcam");
  EXPECT_EQ(meta.model, "Linear One");
  EXPECT_EQ(meta.lens, "50mm F1.8");
  EXPECT_EQ(meta.width, c.width);
  EXPECT_EQ(meta.height, c.height);
  EXPECT_FLOAT_EQ(meta.iso_speed, 200);
  EXPECT_NEAR(meta.shutter, 0.008f, 1e-7f);
  EXPECT_NEAR(meta.aperture, 5.6f, 1e-6f);
  EXPECT_FLOAT_EQ(meta.focal_len, 50);
  EXPECT_FLOAT_EQ(meta.baseline_exposure, -0.5f);
  EXPECT_NE(info.dng_version, 0u);
  if (c.color) {
    const auto want = dng_configs::color();
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(info.color_matrix[0][r][k], want.color_matrix[r * 3 + k], 1e-4f);
    EXPECT_EQ(info.illuminant[0], 21u);
    // LibRaw's as-shot multipliers are the reciprocal neutral.
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(info.cam_mul[i] * want.as_shot_neutral[i], info.cam_mul[1], 1e-3f) << i;
  }
}

// LibRaw with zlib decodes the tiles: its output in camera colour must follow the written
// values up to one gain per channel (white balance and LibRaw's own scaling), within 1 %.
TEST_P(Checkers, LibRawDecodesThePixelsWhereItSupportsDeflate) {
  const auto& c = GetParam();
  if (c.width < LIBRAW_MIN_SIDE || c.height < LIBRAW_MIN_SIDE)
    GTEST_SKIP() << "LibRaw refuses sides under " << LIBRAW_MIN_SIDE << " px";
  const auto f = dngwrite_tools_write(c);
  RawInfo info{};
  std::uint8_t* data = nullptr;
  void* owner = nullptr;
  const std::int32_t code =
      pa_raw_decode(f->bytes.data(), f->bytes.size(), 0, 3, nullptr, &info, &data, &owner, nullptr);
  // A failed decode is excused only when zlib is missing. With zlib present the error code goes on
  // to from_libraw_image and fails the assertion below.
  if (code != 0 && !libraw_has_zlib())
    GTEST_SKIP() << "this LibRaw is built without zlib and cannot decode deflated DNG tiles ("
                 << pa_raw_strerror(code) << ")";
  auto decoded = editor_raw::from_libraw_image(code, info, data, owner);
  // The streamed message is evaluated only on failure, so std::get<RawError> is not reached when
  // the variant holds a DecodedRaw.
  ASSERT_TRUE(std::holds_alternative<editor_raw::DecodedRaw>(decoded))
      << std::get<editor_raw::RawError>(decoded).text;
  const auto& d = std::get<editor_raw::DecodedRaw>(decoded);
  if (c.kind != PixelKind::Rgb || !d.meta.raw_color)
    GTEST_SKIP() << "LibRaw converted the colours; only camera-colour RGB output is compared";
  ASSERT_EQ(d.pixels.size(), f->image.rgb.size());
  for (int ch = 0; ch < 3; ++ch) {
    double sum_in = 0, sum_out = 0;
    std::vector<std::pair<double, double>> pairs;
    for (std::size_t i = 0; i < d.pixels.size(); ++i) {
      const double in = f->image.rgb[i][ch];
      // Written as a negated range so that NaN is left out too: both comparisons are false for it.
      if (!(in > 0.02 && in < 0.9)) continue;  // clear of black and of clipping
      pairs.push_back({in, d.pixels[i][ch]});
      sum_in += in, sum_out += d.pixels[i][ch];
    }
    // Guards the division below, which would be 0/0 without samples.
    ASSERT_FALSE(pairs.empty());
    // The ratio of the sums is the channel's single gain. With a gain of 2, a written 0.5 must
    // come back between 0.99 and 1.01.
    const double gain = sum_out / sum_in;
    for (auto [in, out] : pairs) EXPECT_NEAR(out, in * gain, 0.01 * in * gain) << ch;
  }
}

TEST_P(Checkers, DcrawEmuDecodesWhereLibRawSupportsDeflate) {
  if (!have("dcraw_emu")) GTEST_SKIP() << "dcraw_emu is not installed (package libraw-bin)";
  const auto& c = GetParam();
  if (c.width < LIBRAW_MIN_SIDE || c.height < LIBRAW_MIN_SIDE)
    GTEST_SKIP() << "LibRaw refuses sides under " << LIBRAW_MIN_SIDE << " px";
  const auto f = dngwrite_tools_write(c);
  const auto [out, rc] = testcmd::run("dcraw_emu -4 -T -o 0 '" + f->path.string() + "'");
  const auto tiff = std::filesystem::path(f->path.string() + ".tiff");
  // The output file, not the exit code, decides whether decoding worked.
  if (!std::filesystem::exists(tiff)) {
    ASSERT_FALSE(libraw_has_zlib()) << out;
    // Opening succeeded (the structure is accepted); only the tile decoding is missing.
    EXPECT_EQ(out.find("Cannot open"), std::string::npos) << out;
    GTEST_SKIP() << "this LibRaw is built without zlib and cannot decode deflated DNG tiles: "
                 << out;
  }
  EXPECT_EQ(rc, 0) << out;
  if (have("tiffinfo")) {
    const auto [info, irc] = testcmd::run("tiffinfo '" + tiff.string() + "'");
    EXPECT_NE(info.find("Image Width: " + std::to_string(c.width) +
                        " Image Length: " + std::to_string(c.height)),
              std::string::npos)
        << info;
  }
}

// libtiff's own deflate, floating-point predictor and binary16 decoding must give back every
// pixel: the binary16 of the written value exactly, which is the value within half a binary16
// step (2^-11 relative) for finite values in range.
std::string tiff_messages;
// Receives warnings and errors alike, so the final check for an empty text also fails on a mere
// warning. Messages longer than the buffer are cut off.
void collect_tiff_message(const char* module, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  tiff_messages += std::string(module ? module : "") + ": " + buf + "\n";
}

TEST_P(Checkers, LibtiffDecodesEveryTileBackToTheWrittenValues) {
  const auto& c = GetParam();
  const auto f = dngwrite_tools_write(c);
  // The text is shared by all runs of this test, so it is emptied first; the handlers go in before
  // TIFFOpen to catch what opening reports.
  tiff_messages.clear();
  TIFFSetWarningHandler(collect_tiff_message);
  TIFFSetErrorHandler(collect_tiff_message);
  TIFF* t = TIFFOpen(f->path.c_str(), "r");
  ASSERT_NE(t, nullptr) << tiff_messages;
  // Closes the file on every way out, including the early returns of the ASSERT macros.
  struct Close {
    TIFF* t;
    ~Close() { TIFFClose(t); }
  } close{t};
  // TIFFOpen starts at IFD0, which is the thumbnail when there is a preview. The raw image is the
  // first of the two SubIFDs, and the tags below must be read after the switch.
  if (c.preview) {
    std::uint16_t n = 0;
    std::uint64_t* subs = nullptr;
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_SUBIFD, &n, &subs), 1);
    ASSERT_EQ(n, 2);
    ASSERT_EQ(TIFFSetSubDirectory(t, subs[0]), 1) << tiff_messages;
  }
  // The zeros make a missing tag fail its assertion instead of comparing an undefined value.
  std::uint32_t w = 0, h = 0;
  std::uint16_t spp = 0, bps = 0, format = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetField(t, TIFFTAG_SAMPLEFORMAT, &format);
  ASSERT_EQ(w, c.width);
  ASSERT_EQ(h, c.height);
  ASSERT_EQ(spp, c.kind == PixelKind::Rgb ? 3 : 1);
  ASSERT_EQ(bps, 16);
  ASSERT_EQ(format, SAMPLEFORMAT_IEEEFP);
  ASSERT_TRUE(TIFFIsTiled(t));

  const dngwrite::DngPixels px = f->image.pixels();
  // Room for one whole tile: 256 * 256 * 3 = 196608 samples, or 393216 bytes, for RGB. Tiles at
  // the right and bottom edges are stored at full size as well.
  std::vector<std::uint16_t> tile(256 * 256 * spp);
  std::size_t wrong = 0;
  for (std::uint32_t y0 = 0; y0 < h; y0 += 256)
    for (std::uint32_t x0 = 0; x0 < w; x0 += 256) {
      const auto n = TIFFReadEncodedTile(t, TIFFComputeTile(t, x0, y0, 0, 0), tile.data(),
                                         static_cast<tmsize_t>(tile.size() * 2));
      ASSERT_EQ(n, static_cast<tmsize_t>(tile.size() * 2)) << tiff_messages;
      // Only pixels inside the image are compared, not the padding. At a width of 300 the second
      // tile contributes 44 columns.
      for (std::uint32_t y = y0; y < std::min(h, y0 + 256); ++y)
        for (std::uint32_t x = x0; x < std::min(w, x0 + 256); ++x)
          for (unsigned s = 0; s < spp; ++s) {
            // Rows in the buffer are 256 pixels apart even in edge tiles. For RGB, x = 258, y = 1,
            // s = 1 in the tile at x0 = 256, y0 = 0 gives (256 + 2) * 3 + 1 = 775.
            const std::uint16_t got = tile[((y - y0) * 256 + (x - x0)) * spp + s];
            const float in = px.sample(std::size_t{y} * w + x, s);
            const float back = static_cast<float>(std::bit_cast<_Float16>(got));
            bool ok = false;
            // NaN comes first because it fails every comparison below. From 65520 up, halfway
            // between the largest finite binary16 value 65504 and 65536, rounding gives infinity.
            // Below 2^-14 binary16 values are evenly spaced 2^-24 apart, so the bound there is the
            // absolute half step 2^-25 instead of a relative one.
            if (std::isnan(in))
              ok = std::isnan(back) && std::signbit(back) == std::signbit(in);
            else if (std::fabs(in) >= 65520.0f)
              ok = std::isinf(back) && (back > 0) == (in > 0);
            else if (std::fabs(in) < 0x1p-14f)
              ok = std::fabs(back - in) <= 0x1p-25f;
            else
              ok = std::fabs(back - in) <= std::fabs(in) * 0x1p-11f;
            // The counter goes up for each wrong sample, but only the first four are printed.
            if (!ok && ++wrong < 5)
              ADD_FAILURE() << "pixel " << x << "," << y << " sample " << s << ": " << in
                            << " read back as " << back;
          }
    }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(tiff_messages, "");
}

// GoogleTest accepts only unique names of letters, digits and underscores here, so each
// configuration's name must keep to that; it also names the DNG file.
INSTANTIATE_TEST_SUITE_P(Configs, Checkers, testing::ValuesIn(dng_configs::all()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
