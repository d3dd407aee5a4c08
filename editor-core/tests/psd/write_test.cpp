/*
 * Builds small documents in memory, has the PSD writer encode them, and reads the bytes back with
 * big-endian helpers at offsets worked out from the section lengths. One layered document feeds
 * most of the structure tests; its painted rectangle, mask, opacity and names return as expected
 * numbers further down, so a change to it must be carried through to them. Passing no composite
 * stands for a save, passing one for an export, which adds a thumbnail and, where the picture is
 * partly transparent, merged transparency. The last test writes real files and asks other programs
 * to read them, and is skipped where neither is installed.
 */
#include "psd/write.hpp"
#include "scratch.hpp"

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "command_run.hpp"

#include "raster/mod.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using document::DocumentContent;
using document::Layer;

// The index isn't checked, so the caller must know that four bytes follow `at`.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
         (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}
// The shift is done in int, hence the cast back to 16 bits. Signed fields such as the layer count
// are cast again by the caller.
std::uint16_t be16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

using testcmd::run;

// `path` is built from `scratch`, so `scratch` must stay declared first: members are initialised
// in the order of declaration.
struct WriteTempFile {
  scratch::Dir scratch{"psd_write_test"};
  fs::path path = scratch.path / "test.psd";
  void write(const Bytes& b) const {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
};

TEST(PsdWrite, PackBitsRunsAndLiterals) {
  struct Case {
    Bytes row, packed;
  };
  // A header n below 128 precedes n + 1 literal bytes; a header above 128 repeats the next byte
  // 257 - n times. So 0x81 (129) gives 128 copies, the longest run, and 0xFE (254) gives 3. In the
  // second case the 129th byte no longer fits the run and follows as a literal of one.
  const std::vector<Case> cases = {
      {Bytes(128, 7), {0x81, 7}},
      {Bytes(129, 7), {0x81, 7, 0x00, 7}},
      {{1, 1, 2}, {0x02, 1, 1, 2}},
      {{1, 2, 2}, {0x02, 1, 2, 2}},  // a run of two at the end stays a literal
      {{5, 1, 1, 1}, {0x00, 5, 0xFE, 1}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(psd::pack_bits(c.row), c.packed) << c.row.size();
  // A literal stops at 128 bytes; no marker byte 128 appears.
  Bytes ramp(300);
  // The cast wraps 255 to 0, so no two neighbours are equal and no run can form. The 300 bytes
  // split into literals of 128, 128 and 44, with headers at 0, 129 and 258: three bytes more than
  // the input.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i);
  const Bytes p = psd::pack_bits(ramp);
  EXPECT_EQ(p[0], 127);
  EXPECT_EQ(p[129], 127);
  EXPECT_EQ(p.size(), 300u + 3u);
}

// A background, and a pass-through group holding a half-transparent, hidden multiply layer
// with a switched-off mask and a non-ASCII name.
DocumentContent write_layered() {
  DocumentContent d;
  d.width = 40;
  d.height = 30;
  Layer bg;
  bg.id = 1;
  bg.name = "Background";
  bg.content = document::Pixels{raster::new_rgba16(40, 30, {65535, 0, 0, 65535})};
  Layer child;
  child.id = 2;
  child.parent = 3;
  child.name =
      "\xc3\x89"
      "bauche \xe2\x98\x85";  // Ébauche ★
  auto px = raster::new_rgba16(40, 30, {0, 0, 0, 0});
  // A tile is indexed with 256 pixels to a row, so the whole 40x30 canvas lies in tile 0. Painting
  // x 10 to 19 and y 5 to 11 gives the layer bounds 5, 10, 12, 20 (top, left, bottom, right), the
  // last two exclusive.
  auto tile = px.tile_mut(0);
  for (std::uint64_t y = 5; y < 12; ++y)
    for (std::uint64_t x = 10; x < 20; ++x) tile[(y << 8) | x] = {0, 65535, 0, 65535};
  child.content = document::Pixels{std::move(px)};
  child.blend = document::BlendMode::Multiply;
  child.opacity = 0.5f;
  child.visible = false;
  child.mask = raster::new_mask(40, 30, 40000);
  child.mask_enabled = false;
  Layer group;
  group.id = 3;
  group.name = "Group";
  group.content = document::Group{true, false};
  // Layers run from bottom to top, and a group comes after its children. The order also fixes the
  // indices used by the tests: layers[1] is the child.
  d.layers = {std::move(bg), std::move(child), std::move(group)};
  d.next_layer_id = 4;
  return d;
}

// Writes without a composite, as a save does. EXPECT is used because gtest's ASSERT macros return
// without a value and so don't compile in a function that returns one.
Bytes write_write(const DocumentContent& d, bool sixteen) {
  psd::Out out;
  const auto r = psd::write_document(d, nullptr, nullptr, sixteen, out);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return std::move(out.bytes());
}

TEST(PsdWrite, LayeredDocumentStructure) {
  const DocumentContent d = write_layered();
  const Bytes b = write_write(d, false);
  ASSERT_GT(b.size(), 26u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "8BPS");
  EXPECT_EQ(be16(b, 4), 1);
  EXPECT_EQ(be16(b, 12), 3);  // channels
  EXPECT_EQ(be32(b, 14), 30u);
  EXPECT_EQ(be32(b, 18), 40u);
  EXPECT_EQ(be16(b, 22), 8);
  EXPECT_EQ(be16(b, 24), 3);                           // RGB
  // The header takes 26 bytes and the empty colour mode section 4, so the length of the image
  // resources is at 30 and their data starts at 34. `layers_at` is the length field of the layer
  // and mask section.
  const std::size_t layers_at = 30 + 4 + be32(b, 30);  // after the header and colour mode data
  // Skips two lengths of four bytes, the section's and the layer info's, to reach the layer count.
  const std::size_t info = layers_at + 8;
  EXPECT_EQ(static_cast<std::int16_t>(be16(b, info)), 4);  // divider, child, group, background
  EXPECT_EQ(be32(b, layers_at + 4) % 4, 0u);

  // One group becomes two entries: a divider of section type 3 below its children and the group
  // itself, type 1 (open folder), above them. Hence four entries for three layers.
  const auto entries = psd::layer_entries(d);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "Background");
  EXPECT_EQ(entries[1].name, "</Layer group>");
  EXPECT_EQ(entries[1].section->type, 3u);
  EXPECT_EQ(entries[2].blend, "mul ");
  // 0.5 * 255 = 127.5, rounded up.
  EXPECT_EQ(entries[2].opacity, 128);
  EXPECT_TRUE(entries[2].hidden);
  EXPECT_EQ(entries[2].top, 5);
  EXPECT_EQ(entries[2].left, 10);
  EXPECT_EQ(entries[2].bottom, 12);
  EXPECT_EQ(entries[2].right, 20);
  ASSERT_TRUE(entries[2].mask);
  EXPECT_TRUE(entries[2].mask->disabled);
  // Channel id -2 is the layer mask; it comes after the colour channels and is written even though
  // the mask is disabled.
  EXPECT_EQ(entries[2].channels.back().id, -2);
  EXPECT_EQ(entries[3].blend, "pass");
  EXPECT_EQ(entries[3].section->type, 1u);
  EXPECT_EQ(entries[3].section->key, "pass");

  // The Pascal name replaces non-ASCII characters; the full name is in "luni".
  const std::string file(b.begin(), b.end());
  // The leading \x09 is the Pascal length: nine characters, with É and ★ each one "_" though they
  // take two and three bytes in UTF-8.
  EXPECT_NE(file.find("\x09_bauche _"), std::string::npos);
  // Searching from the Pascal name on skips the background's own "luni" block. Signature, key and
  // length take 12 bytes, then comes the count of units, then the units from 16; ★ is the ninth,
  // at 16 + 8 * 2 = 32.
  const std::size_t luni = file.find("8BIMluni", file.find("_bauche"));
  ASSERT_NE(luni, std::string::npos);
  EXPECT_EQ(be32(b, luni + 12), 9u);      // UTF-16 units
  EXPECT_EQ(be16(b, luni + 16), 0xC9);    // É
  EXPECT_EQ(be16(b, luni + 32), 0x2605);  // ★
}

// An export hands the flattened picture: a partly transparent one adds the merged transparency
// and makes the layer count negative; 16 bits store it raw.
TEST(PsdWrite, CompositeGivesMergedTransparency) {
  const DocumentContent d = write_layered();
  auto composite = raster::new_rgba(40, 30, {0.5f, 0.25f, 1.0f, 1.0f});
  // One half-transparent pixel is enough to make the picture count as partly transparent.
  composite.tile_mut(0)[0] = {1.0f, 1.0f, 1.0f, 0.5f};
  for (const bool sixteen : {false, true}) {
    psd::Out out;
    ASSERT_TRUE(psd::write_document(d, &composite, nullptr, sixteen, out));
    const Bytes& b = out.bytes();
    EXPECT_EQ(be16(b, 12), 4);  // RGB and the merged transparency
    const std::size_t layers_at = 30 + 4 + be32(b, 30);
    // With 16 bits the plain layer info is empty and the layers sit in a tagged block: past the
    // section length (4) come the empty layer info and global mask lengths (8) and the block's
    // signature, key and length (12).
    const std::size_t count_at = sixteen ? layers_at + 4 + 8 + 12 : layers_at + 8;
    EXPECT_EQ(static_cast<std::int16_t>(be16(b, count_at)), -4);
    // The merged picture starts right after the layer and mask section, with its compression word:
    // 0 for raw, 1 for PackBits.
    const std::size_t merged = layers_at + 4 + be32(b, layers_at);
    EXPECT_EQ(be16(b, merged), sixteen ? 0 : 1);
    if (sixteen) {
      // Raw rows: red of the first pixel over white at half alpha, then the second pixel's red.
      EXPECT_EQ(be16(b, merged + 2), 65535);
      EXPECT_EQ(be16(b, merged + 4), 32768);
      // Four planes of 40 x 30 two-byte samples end the file, with nothing after them.
      EXPECT_EQ(b.size(), merged + 2 + 40u * 30 * 4 * 2);
    }
    const std::string file(b.begin(), b.end());
    // 0x0421 is resource 1057, the version info. Signature, id, empty padded name and length take
    // 12 bytes, a version number 4 more, and then comes the flag for a real merged image.
    const std::size_t version = file.find(std::string("8BIM\x04\x21", 6));
    ASSERT_NE(version, std::string::npos);
    EXPECT_EQ(b[version + 12 + 4], 1);  // a real merged image
  }
}

TEST(PsdWrite, FullyTransparentLayerHasEmptyChannels) {
  DocumentContent d = write_layered();
  // Colour values other than zero under zero alpha: the bounds must follow alpha, not colour. The
  // mask is dropped because its channel would hold data of its own.
  d.layers[1].content = document::Pixels{raster::new_rgba16(40, 30, {1, 2, 3, 0})};
  d.layers[1].mask.reset();
  const auto e = psd::layer_entry(d, 1);
  EXPECT_EQ(e.top | e.left | e.bottom | e.right, 0);
  for (const auto& c : e.channels) EXPECT_EQ(c.kind, psd::ChannelKind::Empty);
}

TEST(PsdWrite, LimitsAreCheckedBeforeWriting) {
  DocumentContent d;
  d.width = 30001;
  d.height = 10;
  psd::Out out;
  auto r = psd::write_document(d, nullptr, nullptr, false, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "30001\u00d710 px (PSD allows 30000)");
  EXPECT_EQ(r.error().kind, io::FileErrorKind::TooLarge);
  EXPECT_EQ(out.pos(), 0u);

  d.width = 4;
  d.height = 4;
  // 54 extra channels and the three of RGB make 57, one over the limit. The size was brought
  // within range first, so that only the channel count can fail.
  for (int i = 0; i < 54; ++i) d.channels.push_back({"a", raster::new_mask(4, 4, 0)});
  r = psd::write_document(d, nullptr, nullptr, false, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "57 channels (PSD allows 56)");
}

// The data of image resource `id`, walking the resource blocks; none when absent.
std::optional<Bytes> resource(const Bytes& b, std::uint16_t id) {
  const std::size_t end = 34 + be32(b, 30);
  // Twelve bytes is the smallest block: signature 4, id 2, empty name 2, length 4.
  for (std::size_t at = 34; at + 12 <= end;) {
    // Counts the length byte and rounds up to even: an empty name takes 2 bytes, one of three
    // characters 4, one of four 6.
    const std::size_t name = (b[at + 6] + 2u) / 2 * 2;  // Pascal name padded to even
    const std::uint32_t len = be32(b, at + 6 + name);
    const std::size_t data = at + 10 + name;
    if (be16(b, at + 4) == id) return Bytes(b.begin() + data, b.begin() + data + len);
    // Data of odd length is followed by a pad byte that its length leaves out.
    at = data + len + len % 2;
  }
  return std::nullopt;
}

// An export carries a JPEG thumbnail of at most 160 pixels on its longer side, over white;
// a save carries none.
TEST(PsdWrite, ExportCarriesAThumbnail) {
  struct Case {
    std::uint64_t w, h, tw, th;
  };
  // 4000 * 160 / 6000 = 106.7 rounds to 107; a picture already small enough isn't enlarged; a side
  // that would shrink to nothing stays at 1.
  for (const Case c :
       {Case{6000, 4000, 160, 107}, Case{100, 50, 100, 50}, Case{1, 10000, 1, 160}}) {
    DocumentContent d;
    d.width = c.w;
    d.height = c.h;
    const auto composite = raster::new_rgba(c.w, c.h, {1.0f, 0.0f, 0.0f, 1.0f});
    const auto t = psd::thumbnail_resource(d, composite, nullptr);
    ASSERT_TRUE(t) << c.w;
    const Bytes& r = *t;
    EXPECT_EQ(be32(r, 0), 1u);
    EXPECT_EQ(be32(r, 4), c.tw);
    EXPECT_EQ(be32(r, 8), c.th);
    // Rows of 24-bit pixels are padded to four bytes: 160 pixels give 3871 / 32 = 120 words, 480
    // bytes; one pixel gives 4 bytes.
    const std::uint32_t row = static_cast<std::uint32_t>((24 * c.tw + 31) / 32 * 4);
    EXPECT_EQ(be32(r, 12), row);
    EXPECT_EQ(be32(r, 16), row * c.th);
    // The compressed size leaves out the 28 bytes of fields before the JPEG data.
    EXPECT_EQ(be32(r, 20), r.size() - 28);
    EXPECT_EQ(be16(r, 24), 24);
    EXPECT_EQ(be16(r, 26), 1);
    EXPECT_EQ(r[28], 0xFF);  // a JPEG stream
    EXPECT_EQ(r[29], 0xD8);
    if (c.w == 6000) {
      EXPECT_EQ(row, 480u);
      EXPECT_EQ(row * c.th, 51360u);
    }
  }
  // In the file: an export writes the resource, a save none.
  DocumentContent d;
  d.width = 8;
  d.height = 8;
  const auto composite = raster::new_rgba(8, 8, {1.0f, 0.0f, 0.0f, 1.0f});
  psd::Out out;
  ASSERT_TRUE(psd::write_document(d, &composite, nullptr, false, out));
  // Compares whole resources, so encoding the same picture twice must give the same bytes.
  EXPECT_EQ(resource(out.bytes(), 1036), psd::thumbnail_resource(d, composite, nullptr));
  EXPECT_FALSE(resource(write_write(d, false), 1036));
}

// The box downscale is the plain mean of each block; the thumbnail is drawn over white.
TEST(PsdWrite, ThumbnailAveragesBlocksOverWhite) {
  auto src = raster::new_rgba(4, 2, {0, 0, 0, 0});
  // Only the upper row is painted, so half of each 2x2 block is transparent black. The mean isn't
  // weighted by alpha or clamped at 1: red is (0 + 1 + 0 + 0) / 4 = 0.25 on the left and (2 + 3) /
  // 4 = 1.25 on the right.
  for (std::uint64_t x = 0; x < 4; ++x)
    src.tile_mut(0)[x] = {static_cast<float>(x), 0.5f, 0.0f, 1.0f};
  auto small = raster::new_rgba(2, 1, {0, 0, 0, 0});
  psd::thumbnail_downscale(small, src);
  EXPECT_EQ(small.get(0, 0), (raster::Rgba{0.25f, 0.25f, 0.0f, 0.5f}));  // rows 0..1, columns 0..1
  EXPECT_EQ(small.get(1, 0), (raster::Rgba{1.25f, 0.25f, 0.0f, 0.5f}));
}

// Channel names: one "_" per character of 128 or more, cut at 255 in 1006, whole in 1045
// with a count including the terminating zero.
TEST(PsdWrite, ChannelNamesByCodePoint) {
  struct Case {
    std::string name;
    std::string pascal;
    std::uint32_t units;
  };
  const std::string long_name(300, 'n');
  // Units include the final zero: five characters give 6, an empty name 1. The last name has two
  // characters but 4 units, since the one beyond U+FFFF takes a surrogate pair.
  for (const Case& c :
       {Case{"\u00e9a\u00e8bc", "_a_bc", 6}, Case{"", "", 1},
        Case{long_name, long_name.substr(0, 255), 301}, Case{"\u2605\U0001F600", "__", 4}}) {
    DocumentContent d;
    d.width = 4;
    d.height = 4;
    d.channels.push_back({c.name, raster::new_mask(4, 4, 0)});
    const Bytes b = write_write(d, false);
    const auto names = resource(b, 1006), unicode = resource(b, 1045);
    ASSERT_TRUE(names && unicode);
    ASSERT_EQ((*names)[0], c.pascal.size());
    EXPECT_EQ(std::string(names->begin() + 1, names->end()), c.pascal);
    EXPECT_EQ(be32(*unicode, 0), c.units);
    EXPECT_EQ(unicode->size(), 4 + c.units * 2);
    EXPECT_EQ(be16(*unicode, unicode->size() - 2), 0);
  }
}

// Independent readers: psd-tools for the layer structure, ImageMagick for the whole file.
TEST(PsdWrite, IndependentReadersAgree) {
  const bool psd_tools = run("/usr/bin/python3 -c 'import psd_tools'").second == 0;
  const bool identify = fs::exists("/usr/bin/identify");
  if (!psd_tools && !identify) GTEST_SKIP() << "no PSD checker installed";
  for (const bool sixteen : {false, true}) {
    WriteTempFile f;
    f.write(write_write(write_layered(), sixteen));
    if (psd_tools) {
      // The script is passed to the shell inside double quotes, so it may hold only single quotes
      // itself.
      const std::string script =
          "import sys\n"
          "from psd_tools import PSDImage\n"
          "p = PSDImage.open(sys.argv[1])\n"
          "print(p.width, p.height, p.depth, len(list(p.descendants())))\n"
          "for l in p.descendants():\n"
          "    print(repr(l.name), l.kind, l.blend_mode.name, l.opacity, l.visible, l.bbox,\n"
          "          l.has_mask() and l.mask.disabled, l.topil() is not None if l.kind == 'pixel' "
          "else '-')\n";
      const auto [out, rc] = run("/usr/bin/python3 -c \"" + script + "\" " + f.path.string());
      ASSERT_EQ(rc, 0) << out;
      // Width, height, depth and the number of layers: the divider isn't counted, so three remain.
      EXPECT_NE(out.find(sixteen ? "40 30 16 3" : "40 30 8 3"), std::string::npos) << out;
      EXPECT_NE(out.find("'Background' pixel NORMAL 255 True (0, 0, 40, 30) False True"),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("'Group' group PASS_THROUGH 255 True"), std::string::npos) << out;
      // The box is given as left, top, right, bottom, unlike the entry's order of top first.
      EXPECT_NE(
          out.find("'\u00c9bauche \u2605' pixel MULTIPLY 128 False (10, 5, 20, 12) True True"),
          std::string::npos)
          << out;
    }
    if (identify) {
      const auto [out, rc] = run("identify " + f.path.string());
      EXPECT_EQ(rc, 0) << out;
      EXPECT_NE(out.find("PSD 40x30"), std::string::npos) << out;
      EXPECT_NE(out.find(sixteen ? "16-bit" : "8-bit"), std::string::npos) << out;
    }
  }
  // An export's thumbnail: psd-tools parses the resource, ImageMagick decodes its JPEG.
  if (!psd_tools) return;
  WriteTempFile f;
  const auto composite = raster::new_rgba(40, 30, {0.0f, 0.0f, 1.0f, 1.0f});
  psd::Out out;
  ASSERT_TRUE(psd::write_document(write_layered(), &composite, nullptr, false, out));
  f.write(out.bytes());
  const fs::path jpeg = f.scratch.path / "thumb.jpg";
  const std::string script =
      "import sys\n"
      "from psd_tools import PSDImage\n"
      "t = PSDImage.open(sys.argv[1]).image_resources.get_data(1036)\n"
      "print(t.fmt, t.width, t.height, t.row, t.total_size, t.bits, t.planes)\n"
      "open(sys.argv[2], 'wb').write(t.data)\n";
  const auto [parsed, rc] =
      run("/usr/bin/python3 -c \"" + script + "\" " + f.path.string() + " " + jpeg.string());
  ASSERT_EQ(rc, 0) << parsed;
  // Format 1 (JPEG), 40x30 since small pictures aren't enlarged, rows of 40 * 3 = 120 bytes, 120 *
  // 30 = 3600 in total, 24 bits, one plane.
  EXPECT_NE(parsed.find("1 40 30 120 3600 24 1"), std::string::npos) << parsed;
  if (identify) {
    // Prints width, height and the blue of a pixel near the middle. The first six characters are
    // the size and the rest is the number; JPEG is lossy, so blue need only exceed 240.
    const auto [pixel, rc2] =
        run("convert " + jpeg.string() + " -format '%w %h %[fx:int(255*p{20,15}.b)]' info:");
    EXPECT_EQ(rc2, 0) << pixel;
    EXPECT_EQ(pixel.substr(0, 6), "40 30 ") << pixel;
    EXPECT_GT(std::stoi(pixel.substr(6)), 240) << pixel;  // blue stays blue
  }
}

}  // namespace
