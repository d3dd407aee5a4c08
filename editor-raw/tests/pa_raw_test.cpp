#include "pa_raw.hpp"

#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../editor-core/tests/scratch.hpp"
#include "capped_child.hpp"
#include "cfa_dng.hpp"
#include "pa_check.hpp"
#include "pa_libraw.hpp"
#include "pa_threads.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Bitmap {
  std::int32_t code = 0;
  int width = 0, height = 0;
  std::vector<std::uint16_t> pixels;
  RawInfo info{};
};

// The image behind an owner, copied; the owner is freed.
void take(Bitmap& out, void* owner) {
  ASSERT_NE(owner, nullptr);
  std::int32_t kind, w, h, colors, bits;
  const std::uint8_t* data;
  std::uint32_t size;
  pa_raw_image_info(owner, &kind, &w, &h, &colors, &bits, &data, &size);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(colors, 3);
  EXPECT_EQ(bits, 16);
  out.width = w;
  out.height = h;
  out.pixels.resize(static_cast<std::size_t>(w) * h * 3);
  ASSERT_EQ(size, out.pixels.size() * 2);
  std::memcpy(out.pixels.data(), data, size);
  pa_raw_free_image(owner);
}

Bitmap run_decode(const Bytes& file, int half, int quality = 3,
                  const DemosaicHooks* hooks = nullptr, const std::int32_t* cancel = nullptr) {
  Bitmap b;
  std::uint8_t* data = nullptr;
  void* owner = nullptr;
  b.code =
      pa_raw_decode(file.data(), file.size(), half, quality, hooks, &b.info, &data, &owner, cancel);
  if (b.code == 0) {
    EXPECT_EQ(data, static_cast<libraw_processed_image_t*>(owner)->data);
    take(b, owner);
  } else {
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(owner, nullptr);
  }
  return b;
}

extern "C" void omp_set_num_threads(int);

// LibRaw alone, with the options the layer fixes. LibRaw's own OpenMP copy of a half-size
// X-Trans mosaic lets two rows race for one pixel; on one thread it is the sequential result,
// which the layer's banded copy reproduces whatever the thread count.
Bitmap reference(const Bytes& file, int half, int quality, bool raw_color) {
  omp_set_num_threads(1);
  Bitmap b;
  auto p = std::make_unique<LibRaw>();
  EXPECT_EQ(p->open_buffer(const_cast<std::uint8_t*>(file.data()), file.size()), 0);
  auto& o = p->imgdata.params;
  o.output_color = raw_color ? 0 : 4;
  o.output_bps = 16;
  o.gamm[0] = o.gamm[1] = 1.0;
  o.no_auto_bright = 1;
  o.use_camera_wb = 1;
  o.highlight = raw_color ? 1 : 2;
  o.half_size = half;
  o.user_qual = quality;
  EXPECT_EQ(p->unpack(), 0);
  EXPECT_EQ(p->dcraw_process(), 0);
  int err = 0;
  auto* img = p->dcraw_make_mem_image(&err);
  EXPECT_EQ(err, 0);
  take(b, img);
  return b;
}

struct ThreadOverride {
  explicit ThreadOverride(unsigned n) { pa::override_hardware_threads(n); }
  ~ThreadOverride() { pa::override_hardware_threads(0); }
};

Bytes bayer_file(int w = 96, int h = 64) {
  cfa_dng::Options o;
  o.width = w;
  o.height = h;
  return cfa_dng::make(o);
}

Bytes xtrans_file(int w, int h) {
  cfa_dng::Options o;
  o.width = w;
  o.height = h;
  o.xtrans = true;
  return cfa_dng::make(o);
}

const char* const PA_RAW_CR2_PATH = "/usr/share/doc/rawtran/IMG_5952.CR2";

Bytes pa_raw_read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The layer's loops, bands and parallel X-Trans pass must not change a single output value.
TEST(PaRawDecode, MatchesPlainLibRawBitForBit) {
  struct Case {
    const char* name;
    Bytes file;
    int expected_bands_8;  // X-Trans bands at full size with 8 threads
  };
  const Case cases[] = {{"bayer", bayer_file(), 0}, {"xtrans", xtrans_file(520, 1100), 2}};
  for (const auto& c : cases)
    for (int half : {0, 1}) {
      RawInfo info{};
      std::uint8_t* data;
      void* owner;
      Bitmap ref;
      for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(testing::Message() << c.name << " half " << half << " threads " << threads);
        ThreadOverride t(threads);
        const Bitmap ours = run_decode(c.file, half);
        ASSERT_EQ(ours.code, 0);
        if (ref.pixels.empty()) ref = reference(c.file, half, 3, ours.info.raw_color != 0);
        EXPECT_EQ(ours.info.raw_color, 1u);
        EXPECT_EQ(ours.width, ref.width);
        EXPECT_EQ(ours.height, ref.height);
        EXPECT_EQ(ours.info.width, static_cast<std::uint32_t>(ref.width));
        EXPECT_TRUE(ours.pixels == ref.pixels);
        const int bands = half                      ? 0
                          : c.expected_bands_8 == 0 ? 0
                          : threads == 1            ? 1
                                                    : c.expected_bands_8;
        EXPECT_EQ(ours.info.band_count, bands);
        if (half) {
          EXPECT_EQ(ours.info.interpolate_ms, 0.0f);
        }
      }
      (void)info, (void)data, (void)owner;
    }
}

// Black patterns go through the pattern branch of the scaling loop.
TEST(PaRawDecode, BlackPatternsMatchPlainLibRaw) {
  struct Case {
    bool xtrans;
    int half;
  };
  for (const Case c : {Case{false, 0}, Case{false, 1}, Case{true, 1}}) {
    cfa_dng::Options o;
    o.xtrans = c.xtrans;
    o.black_pattern = true;
    o.width = o.height = 96;
    const Bytes file = cfa_dng::make(o);
    ThreadOverride t(8);
    const Bitmap ours = run_decode(file, c.half);
    ASSERT_EQ(ours.code, 0);
    EXPECT_TRUE(ours.pixels == reference(file, c.half, 3, ours.info.raw_color != 0).pixels)
        << c.xtrans << " " << c.half;
  }
}

TEST(PaRawDecode, MinPostMul) {
  struct Case {
    float mul[4];
    float min;
  };
  const Case cases[] = {{{2.1f, 1.0f, 1.6f, 0}, 1.0f},
                        {{0.5f, 0.4f, 0.7f, 0}, 0.4f},
                        {{0, 0, 0, 0}, 1.0f},
                        {{0.00005f, 0.3f, 2, 0}, 0.3f}};
  for (const auto& c : cases) EXPECT_EQ(pa::min_post_mul(c.mul), c.min);
}

TEST(PaRawDecode, BufferErrors) {
  const Bytes file = bayer_file();
  RawInfo info{};
  std::uint8_t* data = reinterpret_cast<std::uint8_t*>(1);
  void* owner = reinterpret_cast<void*>(1);
  struct Case {
    const std::uint8_t* buf;
    std::size_t len;
    std::int32_t code;
  };
  const Case cases[] = {
      {nullptr, 100, -100009},
      {reinterpret_cast<const std::uint8_t*>(~std::uintptr_t{0}), 100, -100009},
      {file.data(), std::size_t{2147483648u}, -100012},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pa_raw_decode(c.buf, c.len, 0, 3, nullptr, &info, &data, &owner, nullptr), c.code);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(pa_raw_info(c.buf, c.len, &info), c.code);
    std::int32_t code = 0;
    EXPECT_EQ(pa_raw_open(c.buf, c.len, 3, nullptr, &info, nullptr, &code), nullptr);
    EXPECT_EQ(code, c.code);
  }
  // An empty or foreign buffer is LibRaw's to refuse.
  const Bytes junk(1000, 0x5A);
  EXPECT_LT(pa_raw_decode(junk.data(), 0, 0, 3, nullptr, &info, &data, &owner, nullptr), 0);
  EXPECT_LT(pa_raw_decode(junk.data(), junk.size(), 0, 3, nullptr, &info, &data, &owner, nullptr),
            0);
  EXPECT_EQ(pa_raw_cancelled_code(), -100010);
  EXPECT_STRNE(pa_raw_strerror(-100009), "");
  std::int32_t w = 7, h = 7;
  pa_raw_output_size(nullptr, &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(pa_raw_process(nullptr, 0, 1, &info, &data, &owner), -1);
  EXPECT_EQ(pa_raw_is_plain_bayer(nullptr), 0);
  pa_raw_close(nullptr);
  pa_raw_free_image(nullptr);
  void* image = reinterpret_cast<void*>(1);
  std::int32_t flip = 5;
  EXPECT_EQ(pa_raw_thumbnail(nullptr, 10, &image, &flip), -100009);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(flip, 0);
  // A DNG without a preview: LibRaw's code, no image.
  EXPECT_LT(pa_raw_thumbnail(file.data(), file.size(), &image, &flip), 0);
  EXPECT_EQ(image, nullptr);
  EXPECT_NE(pa_raw_thumbnail_file("/nonexistent/file.cr2", &image, &flip), 0);
}

namespace {
std::atomic<int> g_demosaic_calls{0};
std::atomic<int> g_start_calls{0};
std::int32_t* g_flag_to_set = nullptr;
std::int32_t g_demosaic_result = 1;
std::uint8_t g_last_cfa[36];
std::int32_t g_last_kind = 0;

std::int32_t declining_demosaic(std::uint16_t (*)[4], std::uint32_t, std::uint32_t,
                                const std::uint8_t* cfa, std::int32_t kind, const std::int32_t*) {
  ++g_demosaic_calls;
  std::memcpy(g_last_cfa, cfa, 36);
  g_last_kind = kind;
  if (g_flag_to_set != nullptr) {
    // The flag arrives from another thread, as a cancel from the interface would.
    std::thread([] { __atomic_store_n(g_flag_to_set, 1, __ATOMIC_RELAXED); }).join();
  }
  return g_demosaic_result;
}

// Fills every pixel with its own colour's value: a visible, checkable "interpolation".
std::int32_t flat_demosaic(std::uint16_t (*image)[4], std::uint32_t w, std::uint32_t h,
                           const std::uint8_t*, std::int32_t kind, const std::int32_t*) {
  ++g_demosaic_calls;
  g_last_kind = kind;
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i)
    image[i][0] = image[i][1] = image[i][2] = 1000;
  return 0;
}

void* counting_start(std::uint16_t (*)[4], std::uint32_t, std::uint32_t, const std::uint8_t*,
                     std::int32_t) {
  ++g_start_calls;
  static int job;
  return &job;
}

void timed_finish(void*, std::uint16_t (*)[4], std::uint32_t, std::uint32_t, float* timings) {
  if (timings) timings[0] = 5.0f, timings[1] = 0.0f;
}

void reset_hooks() {
  g_demosaic_calls = 0;
  g_start_calls = 0;
  g_flag_to_set = nullptr;
  g_demosaic_result = 1;
  g_last_kind = 0;
}
}  // namespace

namespace {

struct Damaged {
  const char* what;
  Bytes bytes;
  bool ends_parse;  // LibRaw's parse dies on it even without a sanitizer's checks
};

// A small X-Trans DNG and seven damaged forms of it, each of which crashed the program in
// LibRaw's directory parser.
Bytes pattern_file() {
  cfa_dng::Options xtrans;
  xtrans.width = 96;
  xtrans.height = 72;
  xtrans.xtrans = true;
  return cfa_dng::make(xtrans);
}

std::vector<Damaged> damaged_pattern_files(const Bytes& good) {
  // The pattern dimension entry of the first directory (little-endian, at the offset in bytes
  // 4..7): tag, type, count, then the two dimensions in place.
  const std::uint32_t first = good[4] | good[5] << 8 | good[6] << 16 | std::uint32_t(good[7]) << 24;
  const std::size_t entries = good[first] | good[first + 1] << 8;
  std::size_t at = 0;
  for (std::size_t i = 0; i < entries && at == 0; ++i) {
    const std::size_t e = first + 2 + 12 * i;
    if ((good[e] | good[e + 1] << 8) == 33421) at = e;
  }
  EXPECT_NE(at, 0u) << "the test file has a pattern dimension tag";
  constexpr std::size_t CUT = ~std::size_t{0};
  struct Case {
    const char* what;
    std::size_t offset;  // of the byte changed in the entry, or CUT
    std::uint8_t byte;
    bool ends_parse;
    bool not_42 = false;
  } const cases[] = {
      {"a type no TIFF reader knows", 2, 22, false},
      {"111 values, lying outside the file", 4, 111, true},
      {"a pattern of 6 x 255", 10, 255, true},
      {"a pattern of 0 x 6", 8, 0, true},
      {"the dimensions' tag renamed, the 6 x 6 pattern left alone", 1, 0xd7, true},
      {"the file cut inside its first directory", CUT, 0, false},
      {"the same with another number than TIFF's 42", 1, 0xd7, true, true},
  };
  std::vector<Damaged> out;
  for (const Case& c : cases) {
    Bytes bad = good;
    if (c.offset == CUT)
      bad.resize(at + 12 * 7);  // the first directory cut off by the file's end
    else
      bad[at + c.offset] = c.byte;
    if (c.not_42) bad[3] = 'a';  // LibRaw walks an "II" file whatever number follows
    out.push_back({c.what, std::move(bad), c.ends_parse});
  }
  return out;
}

}  // namespace

// Small files whose colour filter pattern tags or first directory LibRaw cannot take are refused
// as damaged by every way in, before LibRaw reads them; the file they were made from still
// decodes.
TEST(PaRawDecode, ADamagedPatternTagIsRefusedBeforeLibRawReadsIt) {
  const Bytes good = pattern_file();
  for (const Damaged& d : damaged_pattern_files(good)) {
    SCOPED_TRACE(d.what);
    const Bytes& bad = d.bytes;
    RawInfo info{};
    EXPECT_EQ(pa_raw_info(bad.data(), bad.size(), &info), LIBRAW_DATA_ERROR);
    std::uint8_t* data = nullptr;
    void* owner = nullptr;
    EXPECT_EQ(pa_raw_decode(bad.data(), bad.size(), 1, 3, nullptr, &info, &data, &owner, nullptr),
              LIBRAW_DATA_ERROR);
    EXPECT_EQ(data, nullptr);
    void* image = nullptr;
    std::int32_t flip = 0;
    EXPECT_EQ(pa_raw_thumbnail(bad.data(), bad.size(), &image, &flip), LIBRAW_DATA_ERROR);
    const scratch::Dir dir("verdalux-bad-pattern");
    const auto path = dir / "bad.dng";
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
    }
    EXPECT_EQ(pa_raw_thumbnail_file(path.c_str(), &image, &flip), LIBRAW_DATA_ERROR);
  }
  RawInfo info{};
  EXPECT_EQ(pa_raw_info(good.data(), good.size(), &info), 0);
  std::uint8_t* data = nullptr;
  void* owner = nullptr;
  EXPECT_EQ(pa_raw_decode(good.data(), good.size(), 1, 3, nullptr, &info, &data, &owner, nullptr),
            0);
  pa_raw_free_image(owner);
}

// LibRaw's parse run in the check program: a file it crashes on ends the child, not the caller,
// and is seen as damaged; a sound file's parse survives by bytes and by an open file.
TEST(PaRawCheck, AFileLibRawCrashesOnEndsTheCheckNotTheCaller) {
  ASSERT_NE(pa::check_program(), nullptr) << "the build puts the check program where it is found";
  const Bytes good = pattern_file();
  for (const pa::CheckFor what : {pa::CheckFor::open, pa::CheckFor::thumbnail}) {
    EXPECT_EQ(pa::parse_in_child(good, what), pa::Parse::survived);
    for (const Damaged& d : damaged_pattern_files(good)) {
      if (d.ends_parse) {
        EXPECT_EQ(pa::parse_in_child(d.bytes, what), pa::Parse::crashed) << d.what;
      }
    }
  }
  const scratch::Dir dir("verdalux-check");
  const auto path = dir / "good.dng";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(good.data()), std::streamsize(good.size()));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pa::parse_file_in_child(fd, pa::CheckFor::thumbnail), pa::Parse::survived);
  ::close(fd);
  // Not a raw file at all: LibRaw says so, and the parse survives.
  const Bytes text = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(pa::parse_in_child(text, pa::CheckFor::open), pa::Parse::survived);
}

TEST(PaRawDecode, CancelFlagFromAnotherThreadStopsTheDecode) {
  reset_hooks();
  const Bytes file = bayer_file();
  std::int32_t flag = 0;
  g_flag_to_set = &flag;
  const DemosaicHooks hooks{&declining_demosaic, nullptr, nullptr};
  const Bitmap b = run_decode(file, 0, 3, &hooks, &flag);
  EXPECT_EQ(b.code, -100010);
  EXPECT_EQ(g_demosaic_calls, 1);
  // A hook that sees the flag and leaves the image as it was: the decode ends the same way.
  reset_hooks();
  flag = 0;
  g_flag_to_set = &flag;
  g_demosaic_result = 0;
  EXPECT_EQ(run_decode(file, 0, 3, &hooks, &flag).code, -100010);
  reset_hooks();
  // Already set before the call: stopped at the first progress point.
  const Bitmap early = run_decode(file, 0, 3, nullptr, &flag);
  EXPECT_EQ(early.code, -100010);
}

TEST(PaRawDecode, HooksSeeTheMosaicAndCanDecline) {
  reset_hooks();
  const DemosaicHooks flat{&flat_demosaic, nullptr, nullptr};
  const Bitmap b = run_decode(bayer_file(), 0, 3, &flat);
  ASSERT_EQ(b.code, 0);
  EXPECT_EQ(g_demosaic_calls, 1);
  EXPECT_EQ(g_last_kind, 2);
  EXPECT_GT(b.info.interpolate_ms, 0.0f);
  // Half size never reaches the hooks.
  reset_hooks();
  const Bitmap half = run_decode(bayer_file(), 1, 3, &flat);
  ASSERT_EQ(half.code, 0);
  EXPECT_EQ(g_demosaic_calls, 0);
  EXPECT_EQ(half.info.interpolate_ms, 0.0f);
  // A declining hook leaves the work to LibRaw: the same output as without hooks.
  reset_hooks();
  const DemosaicHooks declining{&declining_demosaic, &counting_start, &timed_finish};
  const Bytes file = bayer_file();
  const Bitmap d = run_decode(file, 0, 3, &declining);
  ASSERT_EQ(d.code, 0);
  EXPECT_EQ(g_demosaic_calls, 1);
  const std::uint8_t rggb[4] = {0, 1, 1, 2};
  for (int i = 0; i < 36; ++i) EXPECT_EQ(g_last_cfa[i], rggb[(i / 6 % 2) * 2 + i % 2]);
  EXPECT_TRUE(d.pixels == run_decode(file, 0).pixels);
}

TEST(PaRawDecode, XtransHookPaths) {
  // Small X-Trans: `demosaic` one-shot, never `start`; declined, VNG interpolates.
  reset_hooks();
  const Bytes small = xtrans_file(96, 96);
  const DemosaicHooks hooks{&declining_demosaic, &counting_start, &timed_finish};
  const Bitmap s = run_decode(small, 0, 3, &hooks);
  ASSERT_EQ(s.code, 0);
  EXPECT_EQ(g_demosaic_calls, 1);
  EXPECT_EQ(g_start_calls, 0);
  EXPECT_EQ(g_last_kind, 6);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(g_last_cfa[i], cfa_dng::XTRANS[i]) << i;
  EXPECT_TRUE(s.pixels == reference(small, 0, 1, s.info.raw_color != 0).pixels);  // quality 1: VNG
  // Without hooks LibRaw's Markesteijn refuses images under 512 pixels.
  EXPECT_EQ(run_decode(small, 0, 3).code, -100009);
  // Large X-Trans with start and finish: the banded one-pass runs while the job works.
  reset_hooks();
  ThreadOverride t(8);
  const Bytes big_file = xtrans_file(520, 1100);
  const Bitmap big = run_decode(big_file, 0, 3, &hooks);
  ASSERT_EQ(big.code, 0);
  // This `finish` writes nothing: what remains is LibRaw's one-pass Markesteijn (its quality 2).
  EXPECT_TRUE(big.pixels == reference(big_file, 0, 2, big.info.raw_color != 0).pixels);
  EXPECT_EQ(g_start_calls, 1);
  EXPECT_EQ(g_demosaic_calls, 0);
  EXPECT_EQ(big.info.band_count, 2);
  EXPECT_GT(big.info.libraw_bands_ms, 0.0f);
  EXPECT_EQ(big.info.hook_demosaic_ms, 5.0f);
  EXPECT_EQ(big.info.hook_blend_ms, 0.0f);
  EXPECT_GE(big.info.hook_wait_ms, 0.0f);
}

TEST(PaRawHandle, HalfThenFullThenNoMore) {
  const Bytes file = bayer_file();
  RawInfo info{};
  std::int32_t code = 1;
  PaRawHandle* h = pa_raw_open(file.data(), file.size(), 3, nullptr, &info, nullptr, &code);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(pa_raw_is_plain_bayer(h), 1);
  std::int32_t w = 0, hh = 0;
  pa_raw_output_size(h, &w, &hh);
  EXPECT_EQ(w, 96);
  EXPECT_EQ(hh, 64);
  std::uint8_t* data;
  void* owner;
  Bitmap half, full;
  ASSERT_EQ(pa_raw_process(h, 1, 0, &info, &data, &owner), 0);
  take(half, owner);
  EXPECT_EQ(half.width, 48);
  ASSERT_EQ(pa_raw_process(h, 0, 1, &info, &data, &owner), 0);
  take(full, owner);
  EXPECT_EQ(full.width, 96);
  EXPECT_TRUE(full.pixels == run_decode(file, 0).pixels);
  EXPECT_TRUE(half.pixels == run_decode(file, 1).pixels);
  EXPECT_NE(pa_raw_process(h, 0, 1, &info, &data, &owner), 0);
  EXPECT_EQ(owner, nullptr);
  pa_raw_close(h);
}

TEST(PaRawInfoRecord, DngFieldsAndBaselineExposure) {
  struct Case {
    double baseline;
    float stored;
  };
  for (const Case c : {Case{12.0, 0.0f}, Case{-1.5, -1.5f}}) {
    cfa_dng::Options o;
    o.baseline_exposure = c.baseline;
    const Bytes file = cfa_dng::make(o);
    RawInfo info{};
    ASSERT_EQ(pa_raw_info(file.data(), file.size(), &info), 0);
    EXPECT_FLOAT_EQ(info.baseline_exposure, c.stored);
    EXPECT_STREQ(info.make, "Testcam");
    EXPECT_STREQ(info.model, "Mosaic One");
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 48u);
    EXPECT_EQ(info.colors, 3);
    EXPECT_NE(info.dng_version, 0u);
    EXPECT_EQ(info.illuminant[0], 21u);
    EXPECT_NEAR(info.color_matrix[0][0][0], 0.6722f, 1e-4);
    EXPECT_NEAR(info.color_matrix[0][2][2], 0.5668f, 1e-4);
    EXPECT_EQ(info.raw_color, 0u);  // written by decoding only
  }
}

TEST(PaRawDecode, CanonCr2) {
  if (!std::filesystem::exists(PA_RAW_CR2_PATH)) GTEST_SKIP() << "rawtran-doc is not installed";
  const Bytes file = pa_raw_read_file(PA_RAW_CR2_PATH);
  RawInfo info{};
  ASSERT_EQ(pa_raw_info(file.data(), file.size(), &info), 0);
  EXPECT_STREQ(info.make, "Canon");
  EXPECT_STREQ(info.model, "EOS 30D");
  EXPECT_EQ(info.dng_version, 0u);
  EXPECT_EQ(info.baseline_exposure, 0.0f);
  const Bitmap b = run_decode(file, 1);
  ASSERT_EQ(b.code, 0);
  EXPECT_EQ(info.width, 3522u);
  EXPECT_EQ(info.height, 2348u);
  EXPECT_EQ(b.width, 1761);
  EXPECT_EQ(b.height, 1174);
  EXPECT_EQ(b.info.data_errors, 0);
  EXPECT_GT(b.info.unpack_ms, 0.0f);
  EXPECT_GT(b.info.min_post_mul, 0.0f);
  // The embedded preview, from memory and from the file.
  for (int from_file = 0; from_file < 2; ++from_file) {
    void* image = nullptr;
    std::int32_t flip = -1;
    ASSERT_EQ(from_file ? pa_raw_thumbnail_file(PA_RAW_CR2_PATH, &image, &flip)
                        : pa_raw_thumbnail(file.data(), file.size(), &image, &flip),
              0);
    std::int32_t kind, w, h, colors, bits;
    const std::uint8_t* data;
    std::uint32_t size;
    pa_raw_image_info(image, &kind, &w, &h, &colors, &bits, &data, &size);
    EXPECT_EQ(kind, 1);
    ASSERT_GT(size, 2u);
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0xD8);
    EXPECT_EQ(flip, 0);
    pa_raw_free_image(image);
  }
}

// Cut files: an error code or an image, never a crash (also run under AddressSanitizer).
TEST(PaRawDecode, TruncatedAndCorruptFiles) {
  for (const Bytes& file : {bayer_file(40, 32), xtrans_file(36, 36)}) {
    std::vector<std::size_t> cuts;
    for (std::size_t n = 0; n < 600 && n < file.size(); n += 7) cuts.push_back(n);
    for (std::size_t n = 600; n < file.size(); n += file.size() / 23) cuts.push_back(n);
    for (const std::size_t n : cuts) {
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
      RawInfo info{};
      pa_raw_info(cut.data(), cut.size(), &info);
      const Bitmap b = run_decode(cut, 0, 0);
      if (b.code == 0) {
        EXPECT_GT(b.width, 0);
      }
      // The float path answers alike and, at factor 1, writes the bitmap's samples, every one.
      std::vector<float> floats;
      const FloatSink sink{&floats, [](void* to, const RawInfo* i, float* scale) -> float* {
                             auto& f = *static_cast<std::vector<float>*>(to);
                             f.assign(std::size_t{i->width} * i->height * 3, std::nanf(""));
                             *scale = 1.0f;
                             return f.data();
                           }};
      RawInfo float_info{};
      const std::int32_t code =
          pa_raw_decode_floats(cut.data(), cut.size(), 0, 0, nullptr, &float_info, &sink, nullptr);
      ASSERT_EQ(code, b.code) << n;
      if (code == 0) {
        ASSERT_EQ(floats.size(), b.pixels.size()) << n;
        for (std::size_t i = 0; i < floats.size(); ++i)
          ASSERT_EQ(floats[i], static_cast<float>(b.pixels[i])) << n << " at " << i;
      }
    }
  }
  if (!std::filesystem::exists(PA_RAW_CR2_PATH)) return;
  const Bytes cr2 = pa_raw_read_file(PA_RAW_CR2_PATH);
  for (const std::size_t n :
       {std::size_t{16}, std::size_t{300}, std::size_t{5000}, std::size_t{40000}}) {
    RawInfo info{};
    const Bytes cut(cr2.begin(), cr2.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_NE(pa_raw_info(cut.data(), cut.size(), &info), 0) << n;
  }
}

// LibRaw does not check its working-image allocation; the layer must still report running out
// of memory (-100007), not an unspecified error. The child process opens a file, then caps its
// address space so that the working image (about 50 MB) cannot be allocated.
TEST(PaRawDecode, WorkingImageAllocationFailureIsOutOfMemory) {
  const Bytes file = bayer_file(2560, 2560);
  int status = 0;
  const auto code = capped_child::run<std::int32_t>(
      [&] {
        RawInfo info{};
        std::int32_t code = 1;
        PaRawHandle* h = pa_raw_open(file.data(), file.size(), 3, nullptr, &info, nullptr, &code);
        if (h != nullptr) {
          capped_child::cap_address_space(16u << 20);
          std::uint8_t* data = nullptr;
          void* owner = nullptr;
          code = pa_raw_process(h, 0, 1, &info, &data, &owner);
        }
        return code;
      },
      status);
  ASSERT_TRUE(code) << "the child ended without a code, status " << status;
  EXPECT_EQ(*code, -100007);
}

TEST(PaRawDecode, OutputBitmapOutOfMemoryHasAMessage) {
  const std::string text = pa_raw_strerror(12);
  EXPECT_NE(text, libraw_strerror(12));  // LibRaw's "Unknown error code"
  EXPECT_NE(text.find("memory"), std::string::npos) << text;
}

namespace {

// The mean of one channel over the rectangle [x0, x1) x [y0, y1) of a decoded bitmap.
double channel_mean(const Bitmap& b, int c, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) sum += b.pixels[(std::size_t(y) * b.width + x) * 3 + c];
  return sum / (double(x1 - x0) * (y1 - y0));
}

}  // namespace

// A run of zeros on a memory card: the sensor data after it decodes as noise near 16 bits, the
// masked border LibRaw measures the black level from included, and its mean rose above the white
// level. The whole photo developed black, the intact part before the damage too.
TEST(PaRawDecode, ADamagedCameraFileKeepsItsIntactPartBrightness) {
  if (!std::filesystem::exists(PA_RAW_CR2_PATH)) GTEST_SKIP() << "rawtran-doc is not installed";
  const Bytes good = pa_raw_read_file(PA_RAW_CR2_PATH);
  Bytes zeroed = good;
  const std::size_t at = zeroed.size() * 2 / 5;
  std::fill_n(zeroed.begin() + std::ptrdiff_t(at), 300000, std::uint8_t{0});
  const Bitmap ref = run_decode(good, 1), ours = run_decode(zeroed, 1);
  ASSERT_EQ(ref.code, 0);
  ASSERT_EQ(ours.code, 0);
  EXPECT_EQ(ref.info.data_errors, 0);
  EXPECT_GT(ours.info.data_errors, 0);
  // The top-left sixteenth comes before the damage in the file's slices.
  const int w = ours.width / 4, h = ours.height / 4;
  for (int c = 0; c < 3; ++c) {
    const double want = channel_mean(ref, c, 0, 0, w, h);
    EXPECT_NEAR(channel_mean(ours, c, 0, 0, w, h), want, want * 0.02) << c;
  }
}
