/*
 * Drives copy, cut and paste through the application's commands against a clipboard held in
 * memory, and calls the geometry, PNG and file-list helpers directly. The test, the open hook and
 * every board share one FakeClip, so a test sets what a paste will find and reads back what a copy
 * put there. Operation bodies run at once on the caller, but a copy's outcome reaches the
 * application only in its next logic pass. That is why a test calls `logic` before it looks at the
 * copy origin, the toasts or a cut's deletion.
 */
#include "app/clipboard.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "cpu_composite.hpp"
#include "document/build.hpp"
#include "raster/build.hpp"
#include "raw/key.hpp"
#include "select/selection.hpp"
#include "shell/sysclip.hpp"

namespace {

using app::App;
using app::OpenDocument;
using app::Ui;
using command::Command;
namespace fs = std::filesystem;

// A clipboard in memory: what was put, what a paste finds, and whether the writer succeeds.
struct FakeClip {
  std::optional<raster::ByteImage> put;
  std::vector<fs::path> files;
  // The default stands for a clipboard that holds no image.
  std::expected<sysclip::Image, sysclip::ImageFault> image =
      std::unexpected(sysclip::ImageFault::None);
  std::optional<std::string> open_error;
  std::optional<std::string> write_error;  // the writer's late answer
  int opened = 0;
};

// Reports the writer's result through `done` before put_image returns, and reports a failure only
// there, since the return value is success either way.
class FakeBoard final : public sysclip::Board {
 public:
  explicit FakeBoard(std::shared_ptr<FakeClip> c) : c_(std::move(c)) {}
  std::expected<void, std::string> put_image(raster::ByteImage image,
                                             sysclip::PutDone done) override {
    // Stored even when the writer is set to fail, so a filled `put` alone does not prove that the
    // copy succeeded.
    c_->put = std::move(image);
    if (c_->write_error)
      done(std::unexpected(*c_->write_error));
    else
      done({});
    return {};
  }
  std::vector<fs::path> files() override { return c_->files; }
  std::expected<sysclip::Image, sysclip::ImageFault> image() override { return c_->image; }

 private:
  std::shared_ptr<FakeClip> c_;
};

void wire(App& a, const std::shared_ptr<FakeClip>& clip) {
  // The hook holds its own share of the clip, so the App can be returned by value and outlive the
  // function that wired it. Each opening makes a new board on the same clip.
  a.hooks.open_clipboard = [clip]() -> std::expected<std::shared_ptr<sysclip::Board>, std::string> {
    ++clip->opened;
    if (clip->open_error) return std::unexpected(*clip->open_error);
    return std::make_shared<FakeBoard>(clip);
  };
  a.hooks.composite = testenv::cpu_composite;
  // The operation thread runs at once, on the caller.
  a.hooks.spawn = [](std::string, std::function<void()> body) {
    body();
    return true;
  };
}

// One pixel layer of w x h whose pixel (x, y) is (x, y, x + y, opaque) in 1/255 steps.
document::DocumentContent ramp(std::uint64_t w, std::uint64_t h) {
  raster::Rgba16Raster px = raster::new_rgba16(w, h, {0, 0, 0, 65535});
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      auto t = px.tile_mut(px.slot_of(x, y));
      // A byte b becomes b * 257, because 255 * 257 = 65535. The step back to eight bits is then
      // exact, and tests can compare bytes without a tolerance.
      t[raster::Rgba16Raster::index_in_tile(x, y)] = {
          static_cast<std::uint16_t>(x % 256 * 257), static_cast<std::uint16_t>(y % 256 * 257),
          static_cast<std::uint16_t>((x + y) % 256 * 257), 65535};
    }
  return document::from_single_layer(std::move(px), "ramp");
}

App with_document(document::DocumentContent c, const std::shared_ptr<FakeClip>& clip) {
  App a;
  a.settings.lang = settings::Lang::En;
  wire(a, clip);
  OpenDocument od;
  // Ids come from the application's own counter, so a second document added by a test gets a
  // different one.
  od.doc = document::make_document(a.next_document_id++, "doc", std::move(c));
  a.add_document(std::move(od));
  return a;
}

document::SelectionPart rect_selection(float x0, float y0, float x1, float y1, bool inverted) {
  document::SelectionPart p;
  p.shape.v = selection::RectShape{x0, y0, x1, y1};
  p.inverted = inverted;
  return p;
}

std::array<std::uint8_t, 4> byte_px(const raster::ByteImage& img, std::uint64_t x,
                                    std::uint64_t y) {
  // Rows are packed without padding, four bytes a pixel. x and y must lie inside the image.
  const std::uint8_t* p = &img.bytes[(y * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// The byte count is given apart from the size, so a test can build an image whose data does not
// match its claim, such as 63 bytes for 4 x 4.
sysclip::Image image_of(std::uint64_t w, std::uint64_t h, std::size_t bytes,
                        std::uint8_t value = 200) {
  sysclip::Image img;
  img.width = w;
  img.height = h;
  img.rgba.assign(bytes, value);
  return img;
}

}  // namespace

// ---- the copied rectangle and where a paste lands ----

TEST(CopyRect, SelectionBoundsRoundOutwardsAndInvertedTakesAll) {
  struct Case {
    const char* name;
    std::optional<document::SelectionPart> sel;
    std::optional<raster::Rect> want;
  };
  // Near edges round down and far edges round up, so 10.4 to 20.2 becomes 10 to 21 with the far
  // edge excluded. What is selected by an inverted rectangle reaches all around it, so the whole
  // document is taken. A rectangle that is empty or wholly outside gives no result.
  const std::vector<Case> cases = {
      {"none", std::nullopt, raster::Rect{0, 0, 100, 60}},
      {"fractional", rect_selection(10.4f, 5.6f, 20.2f, 30.0f, false), raster::Rect{10, 5, 21, 30}},
      {"inverted", rect_selection(10, 10, 20, 20, true), raster::Rect{0, 0, 100, 60}},
      {"past the edges", rect_selection(-5.5f, -1, 140, 70.5f, false), raster::Rect{0, 0, 100, 60}},
      {"outside", rect_selection(120, 10, 130, 20, false), std::nullopt},
      {"empty", rect_selection(10, 10, 10, 20, false), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = clipboard::copy_rect(100, 60, c.sel);
    ASSERT_EQ(r.has_value(), c.want.has_value()) << c.name;
    if (r) {
      EXPECT_EQ(r->x0, c.want->x0) << c.name;
      EXPECT_EQ(r->y0, c.want->y0) << c.name;
      EXPECT_EQ(r->x1, c.want->x1) << c.name;
      EXPECT_EQ(r->y1, c.want->y1) << c.name;
    }
  }
}

TEST(PastePosition, OriginWhenItFitsElseCentredTowardZero) {
  using O = clipboard::CopyOrigin;
  struct Case {
    const char* name;
    std::uint64_t w, h;
    std::optional<O> origin;
    std::int64_t x, y;
  };
  // An origin counts only when the size matches and the image still fits: 80 + 20 = 100 touches
  // the edge and is kept, while 81 + 20 = 101 falls back to the centre, (100 - 20) / 2 = 40.
  // Halves go toward zero: (100 - 21) / 2 gives 39, and (100 - 103) / 2 gives -1 where rounding
  // down would give -2.
  const std::vector<Case> cases = {
      {"origin", 20, 10, O{20, 10, 70, 40}, 70, 40},
      {"origin touching the edge", 20, 10, O{20, 10, 80, 50}, 80, 50},
      {"origin of another size", 20, 10, O{21, 10, 70, 40}, 40, 25},
      {"origin past the edge", 20, 10, O{20, 10, 81, 40}, 40, 25},
      {"no origin", 21, 11, std::nullopt, 39, 24},
      {"larger: negative", 103, 63, std::nullopt, -1, -1},
      {"much larger", 300, 160, std::nullopt, -100, -50},
  };
  for (const Case& c : cases) {
    const auto [x, y] = clipboard::paste_position(100, 60, c.w, c.h, c.origin);
    EXPECT_EQ(x, c.x) << c.name;
    EXPECT_EQ(y, c.y) << c.name;
  }
}

TEST(PasteRaster, InsideTheClipRoundedOutsideTheFill) {
  // A 3 x 2 image placed at (-1, 1) on a 4 x 4 document keeps its two right columns.
  raster::RgbaRaster pasted = raster::RgbaRaster::make(3, 2, {0, 0, 0, 0}).value();
  // Two of the colours lie out of range to test the clamping: 0.5 becomes 32768, 1.5 becomes 65535
  // and -0.25 becomes 0. The alpha differs by column, so a shifted column would show.
  for (std::uint64_t y = 0; y < 2; ++y)
    for (std::uint64_t x = 0; x < 3; ++x)
      pasted.tile_mut(0)[raster::RgbaRaster::index_in_tile(x, y)] = {0.5f, 1.5f, -0.25f,
                                                                     static_cast<float>(x) / 3.0f};
  // The columns run from -1 to 2 and are cut to 0 to 2. The rows run from 1 to 3 and fit as they
  // are.
  const raster::Rect clip = clipboard::paste_clip(4, 4, -1, 1, 3, 2);
  EXPECT_EQ(clip.x0, 0u);
  EXPECT_EQ(clip.y0, 1u);
  EXPECT_EQ(clip.x1, 2u);
  EXPECT_EQ(clip.y1, 3u);
  const auto filled = clipboard::raster_filled(4, 4, clip, -1, 1, pasted, {0, 0, 0, 0});
  const auto white = clipboard::raster_white(4, 4, clip, -1, 1, pasted);
  for (std::uint64_t y = 0; y < 4; ++y)
    for (std::uint64_t x = 0; x < 4; ++x) {
      const bool inside = x < 2 && y >= 1 && y < 3;
      const raster::Rgba16 f = filled.get(x, y), k = white.get(x, y);
      if (!inside) {
        EXPECT_EQ(f, (raster::Rgba16{0, 0, 0, 0})) << x << "," << y;
        EXPECT_EQ(k, (raster::Rgba16{65535, 65535, 65535, 65535})) << x << "," << y;
        continue;
      }
      // The image starts at -1, so document column x shows pasted column x + 1: column 0 has alpha
      // 1/3, which is 21845.
      const auto a = static_cast<std::uint16_t>(std::lround((x + 1) / 3.0 * 65535));
      EXPECT_EQ(f, (raster::Rgba16{32768, 65535, 0, a})) << x << "," << y;
      // Inside the clip both versions agree, alpha included, so the white one is not blended over
      // its background. They differ only outside.
      EXPECT_EQ(k, f) << x << "," << y;
    }
  // A clip of nothing when the image lies wholly outside.
  const raster::Rect none = clipboard::paste_clip(4, 4, 10, -8, 3, 2);
  // One empty axis is enough for nothing to be drawn, so either comparison may hold.
  EXPECT_TRUE(none.x1 <= none.x0 || none.y1 <= none.y0);
}

// ---- what other programs hand over ----

TEST(UriList, OnlyLocalFileLinesDecoded) {
  const std::string list =
      "# copied by a file manager\r\n"
      "file:///home/ana/IMG%205952.CR2\r\n"
      "file://localhost/tmp/a%C3%B1o.png\r\n"
      "FILE://LocalHost/tmp/upper.JPG\n"
      "file:/tmp/short.tif\n"
      "file://otherhost/tmp/remote.png\n"
      "file://localhost.example/tmp/nearly.png\n"
      "http://example.com/pic.png\n"
      "sftp:///tmp/pic.png\n"
      "file:///tmp/bad%zzescape.png\n"
      "file:///tmp/nul%00.png\n"
      "file:///tmp/trunc%4\n"
      "file:relative.png\n"
      "\n"
      "   \n"
      "file:///tmp/query.png?x=1#frag";
  // Scheme and host match in any letter case, and the host may be absent, empty or exactly
  // localhost. Escapes are decoded to raw bytes, so %C3%B1 gives the two UTF-8 bytes of one
  // letter. A broken escape, an encoded NUL or a relative path drops that line alone, and a query
  // or fragment is cut off.
  const std::vector<fs::path> want = {"/home/ana/IMG 5952.CR2", "/tmp/a\xc3\xb1o.png",
                                      "/tmp/upper.JPG", "/tmp/short.tif", "/tmp/query.png"};
  EXPECT_EQ(sysclip::file_paths(list), want);
  EXPECT_TRUE(sysclip::file_paths("").empty());
}

// A budget no test image comes near.
constexpr std::uint64_t ROOMY = std::uint64_t{1} << 40;

// A one-bit grey PNG of zeros, made the way a decompression bomb is: at 30000 x 30000 about
// 110 KB that inflate to 900 million pixels. Written row by row, never held inflated.
std::vector<std::uint8_t> zero_png(std::uint32_t w, std::uint32_t h) {
  // PNG stores its integers with the high byte first, whatever the machine's own order.
  const auto be32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  };
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The length field counts the data alone, while the check sum covers the type and the data. That
  // is why the two are joined in `body` first.
  const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  std::vector<std::uint8_t> ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});  // one bit, grey, deflate, no filter, no interlace
  chunk("IHDR", ihdr);
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  // Each row begins with a filter byte, here 0, followed by eight pixels to a byte, rounded up. A
  // width of 30000 needs 1 + 3750 bytes.
  std::vector<std::uint8_t> row(1 + (w + 7) / 8, 0), idat, buf(1 << 16);
  int ret = Z_OK;
  for (std::uint32_t y = 0; y < h; ++y) {
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    // Only the last row finishes the stream, so `h` must be at least 1 for the check on
    // Z_STREAM_END to hold.
    const int flush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
    do {  // zlib's own loop: until the output buffer is left with room
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      ret = deflate(&z, flush);
      // avail_out is the part of the buffer left unused, so only the bytes just written are
      // appended.
      idat.insert(idat.end(), buf.begin(), buf.end() - z.avail_out);
    } while (z.avail_out == 0);
  }
  EXPECT_EQ(ret, Z_STREAM_END);
  deflateEnd(&z);
  chunk("IDAT", idat);
  chunk("IEND", {});
  return out;
}

// This is a high-water mark in kilobytes on Linux and never falls, so the difference of two
// readings shows only growth beyond the earlier peak.
long peak_rss_kb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Regression: a 109 KB PNG of 30000 x 30000 one-bit zeros, pasted, grew the program past 15 GB
// until the kernel killed it; the clipboard's decoder capped the sides but charged no budget.
TEST(ClipboardPng, ADecompressionBombIsRefusedFromItsHeader) {
  const std::vector<std::uint8_t> bomb = zero_png(30000, 30000);
  ASSERT_LT(bomb.size(), 200'000u);
  const long before = peak_rss_kb();
  // The budget is 4 GiB. 900 million pixels, each charged for its decoded sample and for the
  // paste's share, go over it.
  const auto r = sysclip::decode_png(bomb, std::uint64_t{4} << 30);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), sysclip::ImageFault::TooLarge);
  // The limit is 64 MB in kilobytes, while even one byte a pixel would take about 900 MB.
  EXPECT_LT(peak_rss_kb() - before, 64 * 1024) << "the pixels were allocated before the refusal";

  // The budget holds the decoder's samples and the paste's share together, to the byte.
  const std::vector<std::uint8_t> grey = zero_png(64, 48);
  const auto rgba = sysclip::encode_png(raster::ByteImage{3, 2, std::vector<std::uint8_t>(24, 9)});
  ASSERT_TRUE(rgba.has_value());
  struct Case {
    const char* name;
    // A reference, so the PNG vectors must outlive the table of cases.
    const std::vector<std::uint8_t>& png;
    std::uint64_t need;  // bytes
  };
  // One-bit samples are charged as a whole byte each once decoded, so the grey image counts 3072
  // pixels at one byte plus the share. Exactly that budget passes, and one byte less is refused.
  const std::vector<Case> cases = {
      {"grey, one byte a pixel decoded", grey, 64 * 48 * (1 + sysclip::PASTE_BYTES_PER_PIXEL)},
      {"RGBA, four bytes a pixel decoded", *rgba, 3 * 2 * (4 + sysclip::PASTE_BYTES_PER_PIXEL)},
  };
  for (const Case& c : cases) {
    const auto fits = sysclip::decode_png(c.png, c.need);
    EXPECT_TRUE(fits.has_value()) << c.name;
    const auto over = sysclip::decode_png(c.png, c.need - 1);
    ASSERT_FALSE(over.has_value()) << c.name;
    EXPECT_EQ(over.error(), sysclip::ImageFault::TooLarge) << c.name;
  }
}

TEST(ClipboardPng, RoundTripAndBadDataGiveNothing) {
  raster::ByteImage img{3, 2, {}};
  // The values 0, 10 up to 230 are all different and include partial alphas, so swapped channels
  // or colours multiplied by alpha would show.
  for (int i = 0; i < 24; ++i) img.bytes.push_back(static_cast<std::uint8_t>(i * 10));
  const auto png = sysclip::encode_png(img);
  ASSERT_TRUE(png.has_value()) << png.error();
  const auto back = sysclip::decode_png(*png, ROOMY);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->width, 3u);
  EXPECT_EQ(back->height, 2u);
  EXPECT_TRUE(std::equal(back->rgba.begin(), back->rgba.end(), img.bytes.begin(), img.bytes.end()));

  // A header claiming 40000 x 10, its check sum right: refused from the header.
  std::vector<std::uint8_t> large = *png;
  const std::uint32_t w = 40000;
  // The width sits at bytes 16 to 19, after the 8-byte signature and the header chunk's 4-byte
  // length and 4-byte type.
  large[16] = w >> 24, large[17] = (w >> 16) & 255, large[18] = (w >> 8) & 255, large[19] = w & 255;
  {
    // The chunk's CRC covers its type and data (bytes 12..28).
    std::uint32_t crc = 0xFFFFFFFFu;
    // Covers 17 bytes, 4 of type and 13 of header data. The check sum itself follows at bytes 29
    // to 32.
    for (std::size_t i = 12; i < 29; ++i) {
      crc ^= large[i];
      // One bit at a time: the bracket turns into all ones when the lowest bit is set and zero
      // otherwise, so the polynomial is applied without a branch.
      for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    large[29] = crc >> 24, large[30] = (crc >> 16) & 255, large[31] = (crc >> 8) & 255,
    large[32] = crc & 255;
  }
  std::vector<std::uint8_t> zero_width = *png;
  std::memset(&zero_width[16], 0, 4);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    sysclip::ImageFault fault;
  };
  // Damaged data counts as no image, and only a readable header with too large a size gives
  // TooLarge. The truncated case loses 20 bytes, which is the 12-byte end chunk and part of the
  // chunk before it.
  const std::vector<Case> cases = {
      {"empty", {}, sysclip::ImageFault::None},
      {"signature only", std::vector<std::uint8_t>(png->begin(), png->begin() + 8),
       sysclip::ImageFault::None},
      {"truncated", std::vector<std::uint8_t>(png->begin(), png->end() - 20),
       sysclip::ImageFault::None},
      {"zero width", zero_width, sysclip::ImageFault::None},
      {"not a PNG", std::vector<std::uint8_t>(100, 0x42), sysclip::ImageFault::None},
      {"too large", large, sysclip::ImageFault::TooLarge},
  };
  for (const Case& c : cases) {
    const auto r = sysclip::decode_png(c.bytes, ROOMY);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.fault) << c.name;
  }
  // 2 x 2 pixels need 16 bytes, so 15 must be refused rather than read past the end.
  EXPECT_FALSE(sysclip::encode_png(raster::ByteImage{2, 2, std::vector<std::uint8_t>(15)}));
}

// ---- copy ----

TEST(Copy, SelectionOfTheLayerGoesOutAsSrgbBytesAndSetsTheOrigin) {
  auto clip = std::make_shared<FakeClip>();
  App a = with_document(ramp(40, 30), clip);
  document::set_selection(a.active->doc, rect_selection(10.5f, 4, 17, 9.5f, false));
  Ui ui;
  a.run_command(ui, Command::Copy);
  ASSERT_TRUE(clip->put.has_value());
  EXPECT_FALSE(a.operation.has_value());
  const raster::ByteImage& got = *clip->put;
  // 10.5 to 17 rounds out to columns 10 to 17, and 4 to 9.5 to rows 4 to 10, which makes 7 x 6.
  ASSERT_EQ(got.width, 7u);
  ASSERT_EQ(got.height, 6u);
  ASSERT_EQ(got.bytes.size(), 7u * 6u * 4u);
  EXPECT_EQ(byte_px(got, 1, 1)[0], 11);  // (11, 5) of the layer
  EXPECT_EQ(byte_px(got, 1, 1)[1], 5);
  EXPECT_EQ(byte_px(got, 1, 1)[2], 16);
  // The selection's coverage is in the alpha: the left column is half covered.
  EXPECT_NEAR(byte_px(got, 0, 1)[3], 128, 1);
  EXPECT_EQ(byte_px(got, 3, 3)[3], 255);
  // The image is already on the clipboard, but the origin is not recorded until the writer's
  // success has been taken in.
  EXPECT_FALSE(clipboard::copy_origin(a));
  a.logic(ui);  // the writer's answer is taken in
  EXPECT_EQ(clipboard::copy_origin(a), (clipboard::CopyOrigin{7, 6, 10, 4}));
  EXPECT_TRUE(a.toasts.empty());
}

TEST(Copy, MergedCopyOfTheCompositeAndLargeCopiesOnTheOperationThread) {
  auto clip = std::make_shared<FakeClip>();
  // 2000 x 2000 is done at once; 2001 x 2000 goes to the operation slot.
  for (const auto& [w, threaded] : {std::pair{2000u, false}, std::pair{2001u, true}}) {
    App a = with_document(
        document::from_single_layer(raster::new_rgba16(w, 2000, {65535, 0, 0, 65535}), "red"),
        clip);
    // The clip is shared by both passes, so the first image must go, or the second pass could
    // succeed on it.
    clip->put.reset();
    bool spawned = false;
    a.hooks.spawn = [&spawned](std::string name, std::function<void()> body) {
      // Only a thread named "operation" counts, so another use of the hook would not pass for a
      // threaded copy.
      spawned = name == "operation";
      body();
      return true;
    };
    Ui ui;
    a.run_command(ui, Command::CopyMerged);
    EXPECT_EQ(spawned, threaded) << w;
    if (threaded) {
      ASSERT_TRUE(a.operation.has_value());
      EXPECT_EQ(a.operation->label, a.tr("op.copy"));
      a.logic(ui);  // the applier
    }
    ASSERT_TRUE(clip->put.has_value()) << w;
    EXPECT_EQ(clip->put->width, w);
    EXPECT_EQ(byte_px(*clip->put, w - 1, 1999), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    // In the large case the pass above hands the image to the clipboard, and this one takes in the
    // writer's answer. In the small case it is the only pass needed.
    a.logic(ui);
    EXPECT_EQ(clipboard::copy_origin(a), (clipboard::CopyOrigin{w, 2000, 0, 0}));
  }
}

TEST(Copy, FailuresTellTheUserAndChangeNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> open_error, write_error;
    bool gpu_fails;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"no clipboard client", "no client", std::nullopt, false, "clip.copy.failed"},
      {"the writer fails", std::nullopt, "xclip exited with status 1", false, "clip.copy.failed"},
      {"the composite fails", std::nullopt, std::nullopt, true, "op.gpu.failed"},
  };
  for (const Case& c : cases) {
    auto clip = std::make_shared<FakeClip>();
    clip->open_error = c.open_error;
    clip->write_error = c.write_error;
    App a = with_document(ramp(8, 8), clip);
    if (c.gpu_fails)
      a.hooks.composite = [](const document::DocumentContent&, std::size_t) {
        return std::optional<document::Composite>{};
      };
    document::set_selection(a.active->doc, rect_selection(1, 1, 4, 4, false));
    const std::size_t steps = a.active->doc.history.entries.size();
    Ui ui;
    // The merged copy is the command that needs the composite. The other cases use Cut, so that
    // they also show that no deletion follows.
    a.run_command(ui, c.gpu_fails ? Command::CopyMerged : Command::Cut);
    a.logic(ui);
    // A second pass would run anything the first had left queued, and the single toast below shows
    // that the failure is not reported twice.
    a.logic(ui);
    ASSERT_EQ(a.toasts.size(), 1u) << c.name;
    EXPECT_EQ(a.toasts[0].text, a.tr(c.key)) << c.name;
    EXPECT_TRUE(a.toasts[0].long_) << c.name;
    EXPECT_FALSE(clipboard::copy_origin(a)) << c.name;
    // A cut whose copy failed deletes nothing.
    EXPECT_EQ(a.active->doc.history.entries.size(), steps) << c.name;
  }
}

TEST(Cut, DeletesOnlyInTheDocumentItWasCopiedFrom) {
  for (const bool switched : {false, true}) {
    auto clip = std::make_shared<FakeClip>();
    App a = with_document(ramp(8, 8), clip);
    OpenDocument other;
    other.doc = document::make_document(a.next_document_id++, "other", ramp(8, 8));
    a.add_document(std::move(other));
    a.select_tab(0);
    document::set_selection(a.active->doc, rect_selection(1, 1, 4, 4, false));
    Ui ui;
    a.run_command(ui, Command::Cut);
    // The deletion waits for the writer's answer, and the switch falls in that gap. The deletion
    // must then not happen in either the old tab or the new one.
    if (switched) a.select_tab(1);
    a.logic(ui);  // the answer queues the delete, which the same pass runs
    a.select_tab(0);
    const auto& d = a.active->doc;
    EXPECT_EQ(d.history.entries.size(), switched ? 0u : 1u) << switched;
    const auto& px = *d.content.layers[0].pixels();
    // Pixel (2, 2) lies inside the selection and turns transparent when the cut goes through.
    // Pixel (5, 5) lies outside it and must stay opaque in both passes.
    EXPECT_EQ(px.get(2, 2)[3], switched ? 65535 : 0) << switched;
    EXPECT_EQ(px.get(5, 5)[3], 65535) << switched;
  }
}

// Liquify and content-aware fill refuse the delete a cut queues: the cut is refused with it,
// and copying stays.
TEST(Cut, UnavailableWhereASessionRefusesTheDelete) {
  for (const bool fill : {false, true}) {
    auto clip = std::make_shared<FakeClip>();
    App a = with_document(ramp(8, 8), clip);
    document::set_selection(a.active->doc, rect_selection(1, 1, 4, 4, false));
    // The baseline: with a selection and no session the cut is available, so the refusals below
    // come from the session.
    EXPECT_TRUE(a.command_enabled(Command::Cut));
    if (fill)
      a.active->fill.emplace();
    else
      a.active->liquify.emplace();
    EXPECT_FALSE(a.command_enabled(Command::Cut)) << fill;
    EXPECT_FALSE(a.command_enabled(Command::DeleteSelected)) << fill;
    EXPECT_TRUE(a.command_enabled(Command::Copy)) << fill;
  }
}

TEST(Copy, RenderOfAMissingLayerFails) {
  clipboard::CopySource s;
  s.kind = clipboard::CopySource::Kind::DevelopLayer;
  s.content = std::make_shared<const document::DocumentContent>(ramp(4, 4));
  // The document has one layer, so index 3 must give a failure and not a read past the layers.
  s.layer_index = 3;
  // One pixel wide and four high, to show that rows are packed: 4 rows of 4 bytes are 16, with no
  // padding to a wider row.
  s.rect = raster::Rect{0, 0, 1, 4};
  clipboard::RenderServices sv;
  EXPECT_FALSE(clipboard::render_rgba8(s, sv).has_value());
  s.layer_index = 0;
  const auto one_wide = clipboard::render_rgba8(s, sv);
  ASSERT_TRUE(one_wide.has_value());
  EXPECT_EQ(one_wide->bytes.size(), 16u);  // 4 bytes a row
  // A develop that fails gives nothing.
  s.develop = true;
  // Only called because `develop` was set just above. The earlier render succeeded with no develop
  // service at all.
  sv.develop = [](document::DocumentContent&,
                  std::span<const gpu::develop::HeldDecode>) -> std::expected<void, io::FileError> {
    return std::unexpected(io::FileError{"no decoder", io::FileErrorKind::RawDevelop});
  };
  EXPECT_FALSE(clipboard::render_rgba8(s, sv).has_value());
}

// ---- paste ----

TEST(Paste, CopyThenPasteLandsWhereItWasCopiedFromAsOneStep) {
  auto clip = std::make_shared<FakeClip>();
  App a = with_document(ramp(40, 30), clip);
  document::set_selection(a.active->doc, rect_selection(5, 6, 15, 12, false));
  Ui ui;
  a.run_command(ui, Command::Copy);
  a.logic(ui);
  ASSERT_TRUE(clip->put.has_value());
  // Feeds the copied bytes back as what the clipboard now offers, which the fake does not do by
  // itself.
  sysclip::Image img;
  img.width = clip->put->width;
  img.height = clip->put->height;
  img.rgba.assign(clip->put->bytes.begin(), clip->put->bytes.end());
  clip->image = std::move(img);
  document::set_selection(a.active->doc, std::nullopt);
  a.run_command(ui, Command::Paste);
  const auto& d = a.active->doc;
  ASSERT_EQ(d.content.layers.size(), 2u);
  ASSERT_EQ(d.history.entries.size(), 1u);
  EXPECT_EQ(d.history.entries[0].label, a.tr("h.place"));
  const auto& top = d.content.layers[1];
  EXPECT_EQ(top.name, a.tr("clip.layer"));
  const auto& px = *top.pixels();
  ASSERT_EQ(px.width(), 40u);
  // The 10 x 6 image returns to its origin (5, 6). Centred it would have started at (15, 12), so
  // this shows that the origin was used.
  EXPECT_EQ(px.get(5, 6), (raster::Rgba16{5 * 257, 6 * 257, 11 * 257, 65535}));
  EXPECT_EQ(px.get(14, 11), (raster::Rgba16{14 * 257, 11 * 257, 25 * 257, 65535}));
  // The pasted layer is as large as the document, and just beyond the copied edges, which exclude
  // column 15 and row 12, it is transparent.
  EXPECT_EQ(px.get(4, 6)[3], 0);
  EXPECT_EQ(px.get(15, 11)[3], 0);
  EXPECT_EQ(px.get(5, 12)[3], 0);
}

// A paste while a Move drag is held: the move is committed first as its own step, so one Undo
// takes the pasted layer away and leaves the move.
TEST(Paste, APendingMoveIsItsOwnStepBeforeThePaste) {
  auto clip = std::make_shared<FakeClip>();
  App a = with_document(ramp(8, 8), clip);
  sysclip::Image img;
  img.width = 2;
  img.height = 2;
  img.rgba.assign(16, 255);
  clip->image = std::move(img);
  // Builds the state of a held drag by hand: the snapshot is the document before the move, and the
  // shift of 3 gives the commit something to record.
  app::MoveSession m;
  m.snapshot = document::snapshot(a.active->doc);
  m.reduced_at_start = a.active->doc.reduced;
  m.layer_ids = {a.active->doc.content.layers[0].id};
  m.dx = 3;
  a.active->move = std::move(m);
  Ui ui;
  a.run_command(ui, Command::Paste);
  EXPECT_FALSE(a.active->move);
  const auto& entries = a.active->doc.history.entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, a.tr("h.move"));
  EXPECT_EQ(entries[1].label, a.tr("h.place"));
  // Undo takes back the newest step alone, so one layer and the move's entry remain.
  a.run_command(ui, Command::Undo);
  EXPECT_EQ(a.active->doc.content.layers.size(), 1u);
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
}

TEST(Paste, WithoutADocumentANewOneNamedPasted) {
  auto clip = std::make_shared<FakeClip>();
  clip->image = image_of(3, 2, 24, 51);
  App a;
  a.settings.lang = settings::Lang::En;
  wire(a, clip);
  Ui ui;
  a.run_command(ui, Command::Paste);
  ASSERT_TRUE(a.active.has_value());
  EXPECT_EQ(a.active->doc.title, "Pasted");
  ASSERT_EQ(a.active->doc.content.layers.size(), 1u);
  EXPECT_EQ(a.active->doc.content.layers[0].name, "Background");
  EXPECT_EQ(a.active->doc.content.width, 3u);
  // The alpha is 51 like the colours and comes through unchanged, so a partly transparent image is
  // neither multiplied by its alpha nor blended over a ground.
  EXPECT_EQ(a.active->doc.content.layers[0].pixels()->get(2, 1),
            (raster::Rgba16{51 * 257, 51 * 257, 51 * 257, 51 * 257}));
}

TEST(Paste, FilesAreOpenedOrPlacedAndOthersSkipped) {
  for (const bool with_doc : {true, false}) {
    auto clip = std::make_shared<FakeClip>();
    // Two of the five qualify. ".psd" is a bare dot name and so has no extension, "noext" has none
    // either, and ".txt" is not a type that can be opened.
    clip->files = {"/tmp/a.CR3", "/tmp/notes.txt", "/tmp/.psd", "/tmp/noext", "/tmp/b.png"};
    clip->image = image_of(2, 2, 16);
    App a;
    a.settings.lang = settings::Lang::En;
    wire(a, clip);
    if (with_doc) {
      OpenDocument od;
      od.doc = document::make_document(a.next_document_id++, "doc", ramp(8, 8));
      a.add_document(std::move(od));
    }
    Ui ui;
    a.run_command(ui, Command::Paste);
    ASSERT_EQ(a.open_requests.size(), 2u) << with_doc;
    EXPECT_EQ(a.open_requests[0].path, fs::path("/tmp/a.CR3"));
    EXPECT_EQ(a.open_requests[1].path, fs::path("/tmp/b.png"));
    for (const auto& r : a.open_requests) {
      // With a document open the files are placed into it by its id, here 1, the first one given
      // out. Without one they are opened on their own, with the id left at 0.
      EXPECT_EQ(r.target, with_doc ? app::OpenTarget::PlaceInto : app::OpenTarget::Open);
      EXPECT_EQ(r.doc_id, with_doc ? 1u : 0u);
    }
    // The image was not taken: the files were.
    EXPECT_EQ(a.tab_count(), with_doc ? 1u : 0u);
  }
}

TEST(Paste, BadClipboardDataLeavesTheDocumentAsItWas) {
  using F = sysclip::ImageFault;
  struct Case {
    const char* name;
    std::vector<fs::path> files;
    std::expected<sysclip::Image, F> image;
    const char* toast;  // none: nothing shown
  };
  // Faults from the clipboard and sides over the limit, such as 30001, show the same toast as an
  // empty clipboard. A zero side, or 63 bytes where 4 x 4 needs 64, is dropped without a word.
  const std::vector<Case> cases = {
      {"empty clipboard", {}, std::unexpected(F::None), "clip.empty"},
      {"unreadable or truncated PNG", {}, std::unexpected(F::None), "clip.empty"},
      {"header too large", {}, std::unexpected(F::TooLarge), "clip.empty"},
      {"claims 30001 px", {}, image_of(30001, 1, 16), "clip.empty"},
      {"claims 40000 x 40000 with little data", {}, image_of(40000, 40000, 64), "clip.empty"},
      {"zero width", {}, image_of(0, 5, 0), nullptr},
      {"zero height", {}, image_of(5, 0, 0), nullptr},
      {"short data", {}, image_of(4, 4, 63), nullptr},
      {"non-file and unopenable entries only",
       {"/tmp/readme.txt", "/tmp/.psd", "/tmp/folder"},
       std::unexpected(F::None),
       "clip.empty"},
  };
  for (const Case& c : cases) {
    auto clip = std::make_shared<FakeClip>();
    clip->files = c.files;
    clip->image = c.image;
    App a = with_document(ramp(8, 8), clip);
    Ui ui;
    a.run_command(ui, Command::Paste);
    EXPECT_EQ(a.active->doc.content.layers.size(), 1u) << c.name;
    EXPECT_TRUE(a.active->doc.history.entries.empty()) << c.name;
    EXPECT_TRUE(a.open_requests.empty()) << c.name;
    EXPECT_EQ(a.tab_count(), 1u) << c.name;
    if (!c.toast) {
      EXPECT_TRUE(a.toasts.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(a.toasts.size(), 1u) << c.name;
    EXPECT_EQ(a.toasts[0].text, a.tr(c.toast)) << c.name;
    EXPECT_TRUE(a.toasts[0].long_) << c.name;
  }
  // A clipboard that cannot be opened: nothing at all.
  auto clip = std::make_shared<FakeClip>();
  // Unlike a copy, which reports that it could not open the clipboard, a paste stays silent here.
  clip->open_error = "no client";
  App a = with_document(ramp(8, 8), clip);
  Ui ui;
  a.run_command(ui, Command::Paste);
  EXPECT_TRUE(a.toasts.empty());
  EXPECT_EQ(a.active->doc.content.layers.size(), 1u);
}

// A copy takes the photo: a RAW layer whose pixels show the fringe view is developed again.
TEST(Copy, PixelsOfTheFringeViewAreNotCurrent) {
  document::DocumentContent c;
  c.width = c.height = 4;
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{raster::new_rgba16(4, 4, {1000, 2000, 3000, 65535})};
  l.raw = document::RawSource{};
  c.layers.push_back(std::move(l));
  // Taken after the push, since the layer was moved into the vector and the local one no longer
  // holds the RAW source.
  document::RawSource& raw = *c.layers[0].raw;
  // Works out the key from the settings as they are at each call, because it captures by
  // reference. Storing it in `raw.key` marks the pixels as developed with those settings.
  const auto key = [&] {
    return raw::settings_key(raw.develop, raw.geometry, c.mode, c.space, 4, 4);
  };
  raw.key = key();
  EXPECT_TRUE(clipboard::raw_layer_current(c, 0));
  raw.develop.defringe.view = true;
  raw.key = key();  // the view's develop
  // The key matches here, yet the layer is not current, because the settings ask for the fringe
  // view and not the photo.
  EXPECT_FALSE(clipboard::raw_layer_current(c, 0));
  raw.develop.defringe.view = false;
  // The view is off again, but the stored key still describes the develop made with it on, so the
  // pixels remain out of date.
  EXPECT_FALSE(clipboard::raw_layer_current(c, 0));
}
