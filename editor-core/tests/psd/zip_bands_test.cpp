// 16-bit channels are written as one zlib stream of bands deflated apart; they must inflate with
// plain zlib to the predicted rows, and the reader's side-by-side inflate of those bands must give
// exactly what inflating the stream in one go gives, whatever the stream holds.
#include <zlib.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "psd/channels.hpp"
#include "psd/write.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<std::vector<std::uint16_t>>;

// Noisy samples, as a photo's are, so that bands are not all alike.
std::uint16_t sample(std::uint64_t x, std::uint64_t y) {
  std::uint32_t h = static_cast<std::uint32_t>(x * 73856093u ^ y * 19349663u);
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<std::uint16_t>(x * 37 + y * 11 + (h & 0x3FF));
}

Bytes channel(std::uint64_t w, std::uint64_t h) {
  return psd::compress_channel(w, h, true, [&](std::uint64_t y, std::span<std::uint16_t> row) {
    for (std::uint64_t x = 0; x < w; ++x) row[x] = sample(x, y);
  });
}

// The rows of a stored channel (compression word first), handed to the sink in `order`.
std::expected<Rows, io::FileError> decode(const Bytes& stored, std::uint64_t w, std::uint64_t h,
                                          psd::SinkRows order) {
  Rows rows(h);
  psd::StoredBytes in(stored, 0);
  auto ok = psd::decode_channel(
      in, stored.size(), w, h, true,
      [&](std::uint64_t y, std::span<const std::uint16_t> row) {
        rows[y].assign(row.begin(), row.end());
      },
      order);
  if (!ok) return std::unexpected(ok.error());
  return rows;
}

TEST(PsdZipBands, ChannelsInflateWithPlainZlibToThePredictedRows) {
  struct Case {
    std::uint64_t w, h;
  };
  // One band and a row; three bands, the last short; a channel smaller than one band; one row.
  for (const Case c : {Case{5, 257}, Case{300, 600}, Case{7, 3}, Case{1, 1}}) {
    const Bytes z = channel(c.w, c.h);
    ASSERT_GT(z.size(), 8u);
    EXPECT_EQ(z[0], 0);
    EXPECT_EQ(z[1], 3);  // zip with prediction
    EXPECT_EQ(z[2], 0x78);
    EXPECT_EQ(z[3], 0x01);
    Bytes raw(c.w * c.h * 2);
    uLongf len = raw.size();
    // uncompress checks the stream's Adler-32 against the data.
    ASSERT_EQ(uncompress(raw.data(), &len, z.data() + 2, z.size() - 2), Z_OK) << c.w << "x" << c.h;
    ASSERT_EQ(len, raw.size());
    Bytes predicted;
    for (std::uint64_t y = 0; y < c.h; ++y) {
      std::uint16_t prev = 0;
      for (std::uint64_t x = 0; x < c.w; ++x) {
        const auto d = static_cast<std::uint16_t>(sample(x, y) - prev);
        prev = sample(x, y);
        predicted.push_back(static_cast<std::uint8_t>(d >> 8));
        predicted.push_back(static_cast<std::uint8_t>(d));
      }
    }
    EXPECT_EQ(raw, predicted) << c.w << "x" << c.h;
  }
  EXPECT_EQ(psd::compress_channel(0, 4, true, {}), (Bytes{0, 0}));
}

// Bands that end inside rows: the stream of another writer, started afresh (a full flush) every
// `every` bytes of the predicted rows.
Bytes flushed_every(std::uint64_t w, std::uint64_t h, std::size_t every) {
  Bytes raw;
  for (std::uint64_t y = 0; y < h; ++y) {
    std::uint16_t prev = 0;
    for (std::uint64_t x = 0; x < w; ++x) {
      const auto d = static_cast<std::uint16_t>(sample(x, y) - prev);
      prev = sample(x, y);
      raw.push_back(static_cast<std::uint8_t>(d >> 8));
      raw.push_back(static_cast<std::uint8_t>(d));
    }
  }
  z_stream s{};
  deflateInit(&s, 1);
  Bytes out(deflateBound(&s, raw.size()) + 64 * (raw.size() / every + 1));
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  for (std::size_t at = 0; at < raw.size(); at += every) {
    s.next_in = raw.data() + at;
    s.avail_in = static_cast<uInt>(std::min(every, raw.size() - at));
    deflate(&s, at + every >= raw.size() ? Z_FINISH : Z_FULL_FLUSH);
  }
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  out.insert(out.begin(), {0, 3});
  return out;
}

TEST(PsdZipBands, SideBySideInflateGivesWhatOneGoGives) {
  const std::uint64_t w = 1000, h = 700;  // 1.4 MB of rows: enough to be split
  const Bytes ours = channel(w, h);
  const auto want = decode(ours, w, h, psd::SinkRows::InOrder);
  ASSERT_TRUE(want);
  for (std::uint64_t y = 0; y < h; y += 111) EXPECT_EQ((*want)[y][5], sample(5, y));

  struct Case {
    const char* name;
    Bytes stored;
  };
  std::vector<Case> cases{{"bands", ours}, {"cut inside rows", flushed_every(w, h, 100001)}};
  // A damaged byte in the middle of a band, a wrong check value, a stream cut after half its
  // bytes: whatever the stream holds, both ways agree.
  Bytes damaged = ours;
  damaged[damaged.size() / 2] ^= 0x55;
  cases.push_back({"damaged", damaged});
  Bytes check = ours;
  check.back() ^= 1;
  cases.push_back({"check value", check});
  cases.push_back({"cut short", Bytes(ours.begin(), ours.begin() + ours.size() / 2)});
  // Only whole streams whose bands stand alone are cut: ours and the fully flushed one.
  const std::uint64_t needed = w * h * 2;
  const auto stream = [](const Bytes& stored) { return std::span(stored).subspan(2); };
  EXPECT_EQ(psd::zip_pieces(stream(ours), needed), 3u);  // bands of 256, 256 and 188 rows
  EXPECT_GT(psd::zip_pieces(stream(cases[1].stored), needed), 1u);
  for (std::size_t k = 2; k < cases.size(); ++k)
    EXPECT_EQ(psd::zip_pieces(stream(cases[k].stored), needed), 0u) << cases[k].name;
  for (const Case& c : cases) {
    const auto one_go = decode(c.stored, w, h, psd::SinkRows::InOrder);
    const auto apart = decode(c.stored, w, h, psd::SinkRows::Apart);
    ASSERT_EQ(one_go.has_value(), apart.has_value()) << c.name;
    if (one_go) {
      EXPECT_EQ(*one_go, *apart) << c.name;
    } else {
      EXPECT_EQ(one_go.error().message, apart.error().message) << c.name;
    }
  }
  EXPECT_EQ(*decode(cases[1].stored, w, h, psd::SinkRows::Apart), *want);
}

}  // namespace
