/*
 * Checks the quick reading of a PSD's merged image into a document with one layer, scaled down to
 * at most 768 pixels a side. pv_psd assembles a file in memory, pv_write saves it to a scratch
 * folder, and read_preview must give back the known samples or a set error. The builder does not
 * check its arguments against one another, which lets the refusal tests make files with an
 * unsupported header or missing data. One test also overwrites row counts at an offset worked out
 * from the builder's layout, so the two must change together.
 */
#include "psd/preview.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "scratch.hpp"

namespace {

using PvBytes = std::vector<std::uint8_t>;

// PSD numbers are big-endian. Bits above the low 16 are dropped, so a value too large for the
// field wraps without an error.
void pv_be16(PvBytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void pv_be32(PvBytes& b, std::uint32_t v) {
  pv_be16(b, v >> 16);
  pv_be16(b, v & 0xFFFF);
}

struct PvResource {
  std::uint16_t id;
  PvBytes data;
};

// A PSD of the given header whose merged image holds `planes` (one list of samples per channel,
// rows top to bottom, 8 or 16 bits) stored with `compression`.
PvBytes pv_psd(std::uint16_t channels, std::uint32_t w, std::uint32_t h, std::uint16_t depth,
               std::uint16_t mode, const std::vector<std::vector<std::uint16_t>>& planes,
               std::uint16_t compression, const std::vector<PvResource>& resources = {},
               std::uint16_t version = 1) {
  PvBytes b = {'8', 'B', 'P', 'S'};
  pv_be16(b, version);
  b.insert(b.end(), 6, 0);
  pv_be16(b, channels);
  pv_be32(b, h);
  pv_be32(b, w);
  pv_be16(b, depth);
  pv_be16(b, mode);
  pv_be32(b, 0);  // colour mode data
  PvBytes res;
  for (const auto& r : resources) {
    res.insert(res.end(), {'8', 'B', 'I', 'M'});
    pv_be16(res, r.id);
    res.insert(res.end(), {0, 0});  // empty name, padded
    pv_be32(res, static_cast<std::uint32_t>(r.data.size()));
    res.insert(res.end(), r.data.begin(), r.data.end());
    // The size field counts the data alone, and an odd length gets one padding byte after it. A
    // resource of 5 bytes thus takes 4 + 2 + 2 + 4 + 5 + 1 = 18 bytes.
    if (r.data.size() % 2) res.push_back(0);
  }
  pv_be32(b, static_cast<std::uint32_t>(res.size()));
  b.insert(b.end(), res.begin(), res.end());
  pv_be32(b, 0);  // layer and mask information
  pv_be16(b, compression);
  std::vector<PvBytes> rows;  // every row of every plane as stored bytes
  for (const auto& p : planes)
    for (std::uint32_t y = 0; y < h; ++y) {
      PvBytes row;
      for (std::uint32_t x = 0; x < w; ++x) {
        // There is no bounds check here, so a plane needs at least w * h samples. An empty list of
        // planes is allowed and gives no rows at all.
        const std::uint16_t v = p[y * w + x];
        if (depth == 16)
          pv_be16(row, v);
        else
          row.push_back(static_cast<std::uint8_t>(v));
      }
      rows.push_back(std::move(row));
    }
  if (compression == 0) {
    for (const auto& r : rows) b.insert(b.end(), r.begin(), r.end());
  } else if (compression == 1) {
    // Literal runs of at most 128 bytes.
    std::vector<PvBytes> packed;
    for (const auto& r : rows) {
      PvBytes p;
      for (std::size_t at = 0; at < r.size(); at += 128) {
        const std::size_t n = std::min<std::size_t>(128, r.size() - at);
        // A leading byte n - 1, from 0 to 127, announces n bytes to copy as they are. A row of 300
        // bytes becomes runs of 128, 128 and 44, or 303 bytes in all.
        p.push_back(static_cast<std::uint8_t>(n - 1));
        p.insert(p.end(), r.begin() + static_cast<std::ptrdiff_t>(at),
                 r.begin() + static_cast<std::ptrdiff_t>(at + n));
      }
      packed.push_back(std::move(p));
    }
    // The packed lengths of all rows of all planes come first, as 16-bit counts, and only then the
    // data.
    for (const auto& p : packed) pv_be16(b, static_cast<std::uint32_t>(p.size()));
    for (const auto& p : packed) b.insert(b.end(), p.begin(), p.end());
  } else {
    // The deflated forms hold all rows as one stream. Prediction is not applied here, so for
    // compression 3 the caller passes the differences already. An unknown number such as 7 ends up
    // in this branch too.
    PvBytes all;
    for (const auto& r : rows) all.insert(all.end(), r.begin(), r.end());
    uLongf len = compressBound(static_cast<uLong>(all.size()));
    // len goes in as the room available and comes back as the size used; without the resize,
    // unused bytes would follow the stream.
    PvBytes z(len);
    EXPECT_EQ(compress2(z.data(), &len, all.data(), static_cast<uLong>(all.size()), 6), Z_OK);
    z.resize(len);
    b.insert(b.end(), z.begin(), z.end());
  }
  return b;
}

std::filesystem::path pv_write(const std::filesystem::path& dir, const std::string& name,
                               const PvBytes& b) {
  const auto p = dir / name;
  // The stream is a temporary, flushed and closed at the end of this statement, so the file is
  // complete before its path is returned.
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return p;
}

std::vector<std::uint16_t> pv_plane(std::uint32_t n, std::uint16_t v) {
  return std::vector<std::uint16_t>(n, v);
}

TEST(PsdPreview, PreviewSizeNeverEnlargesAndKeepsOnePixel) {
  const struct {
    std::uint64_t w, h, pw, ph;
  } cases[] = {
      {6000, 4000, 768, 512}, {500, 300, 500, 300}, {10000, 3, 768, 1}, {768, 768, 768, 768}};
  for (const auto& c : cases) {
    // 6000 by 4000 is scaled by 768 / 6000 = 0.128 to 768 by 512. For 10000 by 3 the height would
    // come to 0.23 and is held at 1.
    const auto [pw, ph] = psd::preview_size(c.w, c.h);
    EXPECT_EQ(pw, c.pw) << c.w;
    EXPECT_EQ(ph, c.ph) << c.w;
  }
}

TEST(PsdPreview, EveryCompressionReadsTheColourChannelsOnly) {
  scratch::Dir dir{"psd_preview_test"};
  // RGB with a fourth (alpha) and fifth channel: only the first three are read.
  const std::vector<std::vector<std::uint16_t>> planes = {{0, 51, 102, 153, 204, 255},
                                                          pv_plane(6, 255),
                                                          pv_plane(6, 0),
                                                          pv_plane(6, 7),
                                                          pv_plane(6, 9)};
  for (const std::uint16_t compression : {0, 1, 2}) {
    const auto path = pv_write(dir.path, "rgb" + std::to_string(compression) + ".psd",
                               pv_psd(5, 3, 2, 8, 3, planes, compression));
    auto doc = psd::read_preview(path);
    ASSERT_TRUE(doc.has_value()) << compression << ": " << doc.error().message;
    EXPECT_EQ(doc->width, 3u);
    EXPECT_EQ(doc->height, 2u);
    EXPECT_EQ(doc->mode, document::MODE_RGB);
    ASSERT_EQ(doc->layers.size(), 1u);
    EXPECT_EQ(doc->layers[0].name, "Background");
    const auto& px = *doc->layers[0].pixels();
    for (std::uint64_t i = 0; i < 6; ++i) {
      const auto p = px.get(i % 3, i / 3);
      // An 8-bit sample widens by 257, which takes 255 to exactly 65535 and 51 to 13107.
      EXPECT_EQ(p[0], planes[0][i] * 257) << compression << " " << i;
      EXPECT_EQ(p[1], 65535);
      EXPECT_EQ(p[2], 0);
      EXPECT_EQ(p[3], 65535);  // the alpha plane is not read
    }
  }
}

TEST(PsdPreview, SixteenBitDeflateWithPredictionAndBoxSums) {
  scratch::Dir dir{"psd_preview_test"};
  // 1536 x 2 shrinks to 768 x 1: every cell is the mean of a 2 x 2 block.
  const std::uint32_t w = 1536, h = 2;
  std::vector<std::uint16_t> v(w * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      v[y * w + x] = static_cast<std::uint16_t>(x * 40 + y * 1000);
  // Prediction stores each sample as the difference from the one before it in its row.
  std::vector<std::uint16_t> predicted(v.size());
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      predicted[y * w + x] =
          static_cast<std::uint16_t>(v[y * w + x] - (x == 0 ? 0 : v[y * w + x - 1]));
  const auto path = pv_write(dir.path, "gray16.psd", pv_psd(1, w, h, 16, 1, {predicted}, 3));
  auto doc = psd::read_preview(path);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  EXPECT_EQ(doc->mode, document::MODE_GRAY);
  ASSERT_EQ(doc->width, 768u);
  ASSERT_EQ(doc->height, 1u);
  const auto& px = *doc->layers[0].pixels();
  for (std::uint64_t x = 0; x < 768; x += 97) {
    // For x = 0 the block holds 0, 40, 1000 and 1040, with a mean of 520. The tolerance of 1
    // leaves the rounding direction open.
    const double mean = (v[2 * x] + v[2 * x + 1] + v[w + 2 * x] + v[w + 2 * x + 1]) / 4.0;
    EXPECT_NEAR(px.get(x, 0)[0], mean, 1.0) << x;
    EXPECT_EQ(px.get(x, 0)[1], px.get(x, 0)[0]);  // gray on all three
  }
}

TEST(PsdPreview, CmykGetsItsBlackPlaneWithFourChannelsOnly) {
  scratch::Dir dir{"psd_preview_test"};
  const std::vector<std::vector<std::uint16_t>> four = {pv_plane(4, 10), pv_plane(4, 20),
                                                        pv_plane(4, 30), pv_plane(4, 200)};
  auto doc = psd::read_preview(pv_write(dir.path, "cmyk.psd", pv_psd(4, 2, 2, 8, 4, four, 0)));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->mode, document::MODE_CMYK);
  ASSERT_TRUE(doc->layers[0].k_plane.has_value());
  // Ink values come through as stored and are not inverted: 200 becomes 51400.
  EXPECT_EQ(doc->layers[0].k_plane->get(1, 1)[0], 200 * 257);
  EXPECT_EQ(doc->layers[0].pixels()->get(0, 0)[2], 30 * 257);
  const std::vector<std::vector<std::uint16_t>> three(four.begin(), four.begin() + 3);
  auto three_doc =
      psd::read_preview(pv_write(dir.path, "cmy.psd", pv_psd(3, 2, 2, 8, 4, three, 0)));
  ASSERT_TRUE(three_doc.has_value());
  EXPECT_FALSE(three_doc->layers[0].k_plane.has_value());
  // Two gray channels: the first is read and shown as gray.
  auto gray = psd::read_preview(
      pv_write(dir.path, "ga.psd", pv_psd(2, 2, 2, 8, 1, {pv_plane(4, 100), pv_plane(4, 0)}, 1)));
  ASSERT_TRUE(gray.has_value());
  EXPECT_EQ(gray->layers[0].pixels()->get(0, 0)[2], 100 * 257);
}

TEST(PsdPreview, FilesTheQuickReadingRefuses) {
  scratch::Dir dir{"psd_preview_test"};
  const auto rgb = [](std::uint32_t w, std::uint32_t h) {
    return std::vector<std::vector<std::uint16_t>>{pv_plane(w * h, 1), pv_plane(w * h, 2),
                                                   pv_plane(w * h, 3)};
  };
  PvBytes not_real_data = {0, 0, 0, 1, 0};  // byte 4: 0, the merged image is not real
  PvBytes short_packbits = pv_psd(3, 300, 2, 8, 3, rgb(300, 2), 1);
  // Counts of 1 byte a row add up to less than 2 bytes for each 128 of a row.
  const std::size_t counts_at = 26 + 4 + 4 + 4 + 2;
  // Three planes of two rows make six counts. One run covers at most 128 bytes, so a row of 300
  // needs three runs of at least 2 bytes, and a count of 1 cannot be true.
  for (std::size_t i = 0; i < 6; ++i) {
    short_packbits[counts_at + 2 * i] = 0;
    short_packbits[counts_at + 2 * i + 1] = 1;
  }
  PvBytes truncated = pv_psd(3, 64, 64, 8, 3, rgb(64, 64), 0);
  truncated.resize(truncated.size() - 100);
  const struct {
    const char* name;
    PvBytes bytes;
    // Null where only the refusal matters; otherwise the whole text must match. bitmap.psd has
    // depth 1 as well as mode 0, and the message expected is the one about the mode.
    const char* message;
  } cases[] = {
      {"not_real.psd", pv_psd(3, 2, 2, 8, 3, rgb(2, 2), 0, {{1057, not_real_data}}), nullptr},
      {"psb.psd", pv_psd(3, 2, 2, 8, 3, rgb(2, 2), 0, {}, 2), "PSB (large document)"},
      {"indexed.psd", pv_psd(1, 2, 2, 8, 2, {pv_plane(4, 1)}, 0), "color mode 2"},
      {"bitmap.psd", pv_psd(1, 2, 2, 1, 0, {pv_plane(4, 1)}, 0), "color mode 0"},
      {"float.psd", pv_psd(3, 2, 2, 32, 3, rgb(2, 2), 0), "depth or size"},
      {"wide.psd", pv_psd(3, 30001, 1, 8, 3, {}, 0), "depth or size"},
      {"short.psd", short_packbits, "merged image too short for its size"},
      {"comp.psd", pv_psd(3, 2, 2, 8, 3, {}, 7), "image compression 7"},
      {"truncated.psd", truncated, nullptr},
      {"text.psd", PvBytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "not a PSD"},
  };
  for (const auto& c : cases) {
    auto doc = psd::read_preview(pv_write(dir.path, c.name, c.bytes));
    ASSERT_FALSE(doc.has_value()) << c.name;
    if (c.message) {
      EXPECT_EQ(doc.error().message, c.message) << c.name;
    }
  }
  // A real merged image (byte 4 set) and the resolution resource are kept.
  PvBytes real = {0, 0, 0, 1, 1};
  PvBytes resolution = {0, 72, 0, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1};
  auto doc = psd::read_preview(pv_write(
      dir.path, "real.psd",
      pv_psd(3, 2, 2, 8, 3, rgb(2, 2), 0, {{1005, resolution}, {1057, real}, {4000, {1, 2, 3}}})));
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  // Three resources go in and one comes out: 1057 and 4000 are not passed on to the document.
  ASSERT_EQ(doc->resources->size(), 1u);
  EXPECT_EQ((*doc->resources)[0].id, 1005);
}

}  // namespace
