#include "psd/read.hpp"
#include "scratch.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <zlib.h>

#include "adjust/mod.hpp"
#include "document/convert.hpp"
#include "history.hpp"
#include "icc.hpp"
#include "icc_bytes.hpp"
#include "io/decode.hpp"
#include "psd/channels.hpp"
#include "psd/structure.hpp"
#include "psd/write.hpp"
#include "raster/mod.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using document::DocumentContent;
using document::Layer;

struct TempFile {
  scratch::Dir scratch{"psd_read_test"};
  fs::path path = scratch.path / "test.psd";
  void write(const Bytes& b) const {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
};

Bytes write(const DocumentContent& d, bool sixteen) {
  psd::Out out;
  const auto r = psd::write_document(d, nullptr, nullptr, sixteen, out);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return std::move(out.bytes());
}

std::expected<psd::PsdImport, io::FileError> read_bytes(const Bytes& b) {
  TempFile f;
  f.write(b);
  return psd::read_document(f.path, "Single");
}

// Sample values that survive 8 bits exactly (multiples of 257).
constexpr std::uint16_t V(std::uint16_t v8) {
  return static_cast<std::uint16_t>(v8 * 257u);
}

// Background; an outer group (blend Screen, collapsed) holding a clipped, hidden, half-opaque
// multiply layer with a switched-off mask and a non-ASCII name, and a pass-through inner group
// with one small layer; a document channel.
DocumentContent layered(std::uint8_t mode, std::uint64_t width = 300) {
  DocumentContent d;
  d.width = width;  // 300: two tiles wide, so that rows cross a tile edge
  d.height = 20;
  d.mode = mode;
  d.space = mode == document::MODE_RGB ? 1 : 0;
  auto layer = [&](std::uint64_t id, std::optional<std::uint64_t> parent, std::string name) {
    Layer l;
    l.id = id;
    l.parent = parent;
    l.name = std::move(name);
    return l;
  };
  auto with_k = [&](Layer& l, std::uint16_t k) {
    if (mode != document::MODE_CMYK) return;
    const raster::Rgba16Raster& px = *l.pixels();
    l.k_plane = raster::new_rgba16(d.width, d.height, {65535, 65535, 65535, 0});
    for (std::uint64_t y = 0; y < d.height; ++y)
      for (std::uint64_t x = 0; x < d.width; ++x) {
        const auto a = px.get(x, y)[3];
        if (a != 0)
          l.k_plane->tile_mut(
              l.k_plane->slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = {k, k, k, a};
      }
  };
  auto paint = [&](raster::Rgba16Raster& px, std::uint64_t x0, std::uint64_t y0, std::uint64_t x1,
                   std::uint64_t y1, raster::Rgba16 v) {
    for (std::uint64_t y = y0; y < y1; ++y)
      for (std::uint64_t x = x0; x < x1; ++x)
        px.tile_mut(px.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = v;
  };
  const bool gray = mode == document::MODE_GRAY;
  auto colour = [&](std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t alpha) {
    return gray ? raster::Rgba16{a, a, a, alpha} : raster::Rgba16{a, b, c, alpha};
  };

  Layer bg = layer(1, std::nullopt, "Background");
  bg.content =
      document::Pixels{raster::new_rgba16(d.width, d.height, colour(V(200), V(10), V(30), 65535))};
  with_k(bg, V(250));

  Layer child = layer(2, 4,
                      "\xc3\x89"
                      "bauche \xe2\x98\x85");  // Ébauche ★
  auto px = raster::new_rgba16(d.width, d.height, {0, 0, 0, 0});
  paint(px, width - 50, 5, width - 30, 12, colour(V(1), V(128), V(255), V(100)));
  child.content = document::Pixels{std::move(px)};
  with_k(child, V(40));
  child.blend = document::BlendMode::Multiply;
  child.opacity = 128.0f / 255.0f;
  child.visible = false;
  child.clipped = true;
  child.mask = raster::new_mask(d.width, d.height, V(156));
  child.mask->tile_mut(0)[raster::MaskRaster::index_in_tile(3, 4)] = V(7);
  child.mask_enabled = false;

  Layer inner_child = layer(3, 5, "Inner");
  auto px2 = raster::new_rgba16(d.width, d.height, {0, 0, 0, 0});
  paint(px2, 0, 0, 2, 1, colour(V(9), V(8), V(7), 65535));
  inner_child.content = document::Pixels{std::move(px2)};
  with_k(inner_child, V(0));

  Layer inner = layer(5, 4, "Inner group");
  inner.content = document::Group{true, false};
  Layer outer = layer(4, std::nullopt, "Outer group");
  outer.content = document::Group{false, true};
  outer.blend = document::BlendMode::Screen;

  d.layers = {std::move(bg), std::move(child), std::move(inner_child), std::move(inner),
              std::move(outer)};
  d.next_layer_id = 6;
  d.active = 4;
  auto coverage = raster::new_mask(d.width, d.height, 0);
  coverage.tile_mut(
      coverage.slot_of(width - 10, 19))[raster::MaskRaster::index_in_tile(width - 10, 19)] = V(77);
  d.channels.push_back({"Sky \xc3\xa9", std::move(coverage)});
  return d;
}

template <class T>
void expect_same_raster(const raster::Raster<T>& a, const raster::Raster<T>& b) {
  ASSERT_EQ(a.width(), b.width());
  ASSERT_EQ(a.height(), b.height());
  std::size_t differ = 0;
  for (std::uint64_t y = 0; y < a.height(); ++y)
    for (std::uint64_t x = 0; x < a.width(); ++x)
      if (a.get(x, y) != b.get(x, y) && differ++ < 3)
        ADD_FAILURE() << "differs at " << x << ", " << y;
  EXPECT_EQ(differ, 0u);
}

// A profile encoded in another second differs in its header's date and its digest: the working
// space is still recognised (it read as sRGB when the writer's second and the reader's differed).
TEST(PsdRead, WorkingSpaceOfAProfileEncodedAtAnotherTime) {
  const DocumentContent d = layered(document::MODE_RGB);
  ASSERT_EQ(d.space, 1);
  Bytes bytes = write(d, false);
  const std::vector<std::uint8_t> icc = icc::icc_profile(d.space);
  ASSERT_GE(icc.size(), 100u);
  const auto at = std::search(bytes.begin(), bytes.end(), icc.begin() + 36, icc.begin() + 84);
  ASSERT_NE(at, bytes.end());
  const auto start = at - 36;
  start[24] ^= 1;     // another year
  start[84] ^= 0xff;  // another digest
  const auto got = read_bytes(bytes);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->doc.space, d.space);
}

// The file with its image resource 1039 (the embedded profile) holding `icc` instead, as another
// program would have written it.
Bytes with_profile(const Bytes& psd, const Bytes& icc) {
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{psd[at]} << 24 | std::uint32_t{psd[at + 1]} << 16 |
           std::uint32_t{psd[at + 2]} << 8 | psd[at + 3];
  };
  auto put32 = [](Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  const std::size_t section = 26 + 4 + u32(26);
  const std::size_t start = section + 4, end = start + u32(section);
  Bytes kept;
  for (std::size_t at = start; at + 12 <= end;) {
    const std::size_t name = at + 6, name_bytes = (1 + psd[name] + 1) & ~std::size_t{1};
    const std::size_t size = u32(name + name_bytes), block_end = name + name_bytes + 4 + size;
    const bool icc_block = psd[at + 4] == 0x04 && psd[at + 5] == 0x0f;
    if (!icc_block) kept.insert(kept.end(), psd.begin() + at, psd.begin() + block_end);
    at = block_end + (size & 1);
    if (!icc_block && (size & 1)) kept.push_back(0);
  }
  kept.insert(kept.end(), {'8', 'B', 'I', 'M', 0x04, 0x0f, 0, 0});
  put32(kept, static_cast<std::uint32_t>(icc.size()));
  kept.insert(kept.end(), icc.begin(), icc.end());
  if (icc.size() & 1) kept.push_back(0);
  Bytes out(psd.begin(), psd.begin() + section);
  put32(out, static_cast<std::uint32_t>(kept.size()));
  out.insert(out.end(), kept.begin(), kept.end());
  out.insert(out.end(), psd.begin() + end, psd.end());
  return out;
}

using iccbytes::saved;

// A matrix-shaper RGB profile of the primaries (D65 white) with one power curve, as LittleCMS
// writes it: never byte for byte the program's own.
Bytes rgb_profile(const cmsCIExyYTRIPLE& primaries, double gamma) {
  cmsToneCurve* g = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* c[3] = {g, g, g};
  const cmsCIExyY d65 = {0.3127, 0.3290, 1};
  cmsHPROFILE h = cmsCreateRGBProfile(&d65, &primaries, c);
  cmsFreeToneCurve(g);
  return saved(h);
}

// Another program's profile in a PSD is used as an image file's is: a working space it matches
// is adopted with the pixels as stored, any other RGB profile converts the pixel layers into the
// smallest space holding it, a Gray one maps the levels onto the Gray mode's curve, and one that
// does not parse is dropped. None stays among the document's resources. (The document reader
// recognised only the program's own profile bytes and read every other file as sRGB.)
TEST(PsdRead, OtherProgramsProfilesAreAdopted) {
  constexpr cmsCIExyYTRIPLE SRGB = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
  constexpr cmsCIExyYTRIPLE ADOBE = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  const Bytes linear_gray = saved(cmsCreateGrayProfile(cmsD50_xyY(), linear));
  cmsFreeToneCurve(linear);
  const Bytes linear_srgb = rgb_profile(SRGB, 1.0);
  struct Case {
    const char* what;
    std::uint8_t mode;
    Bytes icc;
    std::uint8_t space;
    bool converted;
  };
  const Case cases[] = {
      {"Adobe RGB by another encoder", document::MODE_RGB, rgb_profile(ADOBE, 563.0 / 256.0), 1,
       false},
      {"sRGB primaries, linear", document::MODE_RGB, linear_srgb, 0, true},
      {"not a profile", document::MODE_RGB, Bytes(200, 7), 0, false},
      {"a Gray profile in an RGB file", document::MODE_RGB, linear_gray, 0, false},
      {"linear gray", document::MODE_GRAY, linear_gray, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocumentContent d = layered(c.mode);
    d.space = 0;
    const auto got = read_bytes(with_profile(write(d, false), c.icc));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->doc.space, c.space);
    for (const auto& r : *got->doc.resources) EXPECT_NE(r.id, document::ICC_RESOURCE);
    // What the document holds: the layers as stored, or converted from the profile.
    DocumentContent expected = d;
    if (c.converted) {
      expected.resources = std::make_shared<const std::vector<document::ImageResource>>(
          std::vector<document::ImageResource>{{document::ICC_RESOURCE, "", c.icc}});
      if (c.mode == document::MODE_GRAY)
        document::adopt_embedded_gray_profile(expected);
      else
        ASSERT_TRUE(document::adopt_embedded_rgb_profile(expected));
      ASSERT_NE(expected.layers[0].pixels()->get(0, 0), d.layers[0].pixels()->get(0, 0));
    }
    ASSERT_EQ(got->doc.layers.size(), expected.layers.size());
    for (std::size_t i = 0; i < expected.layers.size(); ++i)
      if (const auto* px = expected.layers[i].pixels()) {
        ASSERT_NE(got->doc.layers[i].pixels(), nullptr);
        expect_same_raster(*got->doc.layers[i].pixels(), *px);
      }
  }
}

// A film scan's settings stored on an adjustment layer over its pixels come back on the pixel
// layer, with the adjustment layer's visibility, and the adjustment layer, left at the
// defaults, goes.
TEST(PsdRead, ScanSettingsOfAnAdjustmentLayerFoldIntoThePixelsBelow) {
  DocumentContent d = document::from_single_layer(raster::new_rgba16(3, 2, {1, 2, 3, 65535}), "x");
  Layer adj;
  adj.id = 2;
  adj.name = "Scan";
  adj.visible = false;
  adjust::Adjustments a;
  a.scan = scan::Scan{};
  a.scan->film = 3;
  adj.content = a;
  d.layers.push_back(std::move(adj));
  d.next_layer_id = 3;
  d.active = 1;
  const auto got = read_bytes(write(d, false));
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->doc.layers.size(), 1u);
  const Layer& l = got->doc.layers[0];
  ASSERT_TRUE(l.scan);
  EXPECT_EQ(l.scan->film, 3);
  EXPECT_FALSE(l.scan_shown);
  EXPECT_EQ(got->doc.active, 0u);
}

// The program's own files come back as they were written: tree, flags, names, pixels, masks,
// K planes and document channels, in every mode at 8 and 16 bits.
TEST(PsdRead, OwnFilesRoundTrip) {
  struct Case {
    std::uint8_t mode;
    bool sixteen;
  };
  for (const Case c : {Case{document::MODE_RGB, false}, Case{document::MODE_RGB, true},
                       Case{document::MODE_GRAY, false}, Case{document::MODE_GRAY, true},
                       Case{document::MODE_CMYK, false}, Case{document::MODE_CMYK, true},
                       Case{document::MODE_LAB, false}, Case{document::MODE_LAB, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << "mode " << int(c.mode) << (c.sixteen ? " 16-bit" : " 8-bit"));
    const DocumentContent d = layered(c.mode);
    const auto got = read_bytes(write(d, c.sixteen));
    ASSERT_TRUE(got) << got.error().message;
    const DocumentContent& r = got->doc;
    EXPECT_EQ(got->sixteen_bit, c.sixteen);
    EXPECT_EQ(r.width, d.width);
    EXPECT_EQ(r.height, d.height);
    EXPECT_EQ(r.mode, d.mode);
    EXPECT_EQ(r.space, d.space);
    ASSERT_EQ(r.layers.size(), d.layers.size());
    EXPECT_EQ(r.active, r.layers.size() - 1);
    for (std::size_t i = 0; i < d.layers.size(); ++i) {
      const Layer &a = d.layers[i], &b = r.layers[i];
      SCOPED_TRACE(a.name);
      EXPECT_EQ(b.name, a.name);
      EXPECT_EQ(b.visible, a.visible);
      EXPECT_EQ(b.clipped, a.clipped);
      EXPECT_FLOAT_EQ(b.opacity, a.opacity);
      EXPECT_EQ(b.is_group(), a.is_group());
      EXPECT_EQ(b.mask.has_value(), a.mask.has_value());
      EXPECT_EQ(b.mask_enabled, a.mask_enabled);
      // Ids may be renumbered; the tree must be the same.
      const auto parent_index = [](const DocumentContent& doc,
                                   const Layer& l) -> std::optional<std::size_t> {
        if (!l.parent) return std::nullopt;
        return doc.index_of(*l.parent);
      };
      EXPECT_EQ(parent_index(r, b), parent_index(d, a));
      if (a.is_group()) {
        const auto& ga = std::get<document::Group>(a.content);
        const auto& gb = std::get<document::Group>(b.content);
        EXPECT_EQ(gb.pass_through, ga.pass_through);
        EXPECT_EQ(gb.collapsed, ga.collapsed);
        if (!ga.pass_through) {
          EXPECT_EQ(b.blend, a.blend);
        }
      } else {
        EXPECT_EQ(b.blend, a.blend);
        ASSERT_TRUE(b.pixels());
        expect_same_raster(*b.pixels(), *a.pixels());
        EXPECT_EQ(b.k_plane.has_value(), a.k_plane.has_value());
        if (a.k_plane && b.k_plane) expect_same_raster(*b.k_plane, *a.k_plane);
      }
      if (a.mask && b.mask) expect_same_raster(*b.mask, *a.mask);
    }
    std::uint64_t max_id = 0;
    for (const Layer& l : r.layers) max_id = std::max(max_id, l.id);
    EXPECT_EQ(r.next_layer_id, max_id + 1);
    ASSERT_EQ(r.channels.size(), 1u);
    EXPECT_EQ(r.channels[0].name, d.channels[0].name);
    expect_same_raster(r.channels[0].coverage, d.channels[0].coverage);
  }
}

// A file without layers becomes one layer of the merged image, named by the caller.
TEST(PsdRead, MergedImageAloneIsOneLayer) {
  DocumentContent d;
  d.width = 3;
  d.height = 2;
  const auto got = read_bytes(write(d, false));  // a save of no layers: a white merged image
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->doc.layers.size(), 1u);
  EXPECT_EQ(got->doc.layers[0].name, "Single");
  EXPECT_EQ(got->doc.layers[0].pixels()->get(2, 1), (raster::Rgba16{65535, 65535, 65535, 65535}));
}

Bytes header(std::uint16_t version, std::uint16_t channels, std::uint32_t h, std::uint32_t w,
             std::uint16_t depth, std::uint16_t mode) {
  psd::Out o;
  o.put("8BPS");
  o.u16(version);
  o.zeros(6);
  o.u16(channels);
  o.u32(h);
  o.u32(w);
  o.u16(depth);
  o.u16(mode);
  o.zeros(12);  // empty mode data, resources, layer section
  o.u16(0);     // raw merged image
  return std::move(o.bytes());
}

TEST(PsdRead, RefusedHeadersSayWhy) {
  struct Case {
    Bytes bytes;
    std::string message;
    io::FileErrorKind kind;
  };
  using K = io::FileErrorKind;
  Bytes not_psd = header(1, 3, 1, 1, 8, 3);
  not_psd[0] = 'X';
  const std::vector<Case> cases = {
      {not_psd, "not a PSD", K::Unsupported},
      // The header is read whole before any of it is looked at.
      {{'8', 'B'}, "truncated at 0", K::Corrupt},
      {{'8', 'B', 'P', 'S', 0, 1, 0, 0}, "truncated at 0", K::Corrupt},
      {header(2, 3, 1, 1, 8, 3), "PSB (large document)", K::Unsupported},
      {header(1, 0, 1, 1, 8, 3), "channels", K::Corrupt},
      {header(1, 57, 1, 1, 8, 3), "channels", K::Corrupt},
      {header(1, 3, 0, 1, 8, 3), "size", K::Corrupt},
      {header(1, 3, 1, 30001, 8, 3), "size", K::Corrupt},
      {header(1, 3, 1, 1, 32, 3), "32 bits", K::Unsupported},
      {header(1, 3, 1, 1, 8, 2), "color mode 2", K::Unsupported},
      // With several faults, depth and colour mode are told before size and channels.
      {header(1, 0, 0, 1, 32, 2), "32 bits", K::Unsupported},
      {header(1, 0, 0, 1, 8, 2), "color mode 2", K::Unsupported},
      {header(1, 0, 0, 1, 8, 3), "size", K::Corrupt},
      // 30000 x 30000 claimed by a file of 40 bytes: refused before anything is allocated.
      {header(1, 3, 30000, 30000, 16, 3), "file too short for its size", K::Corrupt},
      {header(1, 3, 4, 4, 8, 3), "truncated at 40", K::Corrupt},
  };
  for (const Case& c : cases) {
    const auto got = read_bytes(c.bytes);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_EQ(got.error().kind, c.kind) << c.message;
  }
}

// A file of one gray plane without layers: header, empty mode data, resources and layer section,
// then the merged image stored with `compression` and `rest`.
Bytes gray_flat(std::uint32_t w, std::uint32_t h, std::uint16_t depth, std::uint16_t compression,
                const Bytes& rest) {
  psd::Out o;
  o.put("8BPS");
  o.u16(1);
  o.zeros(6);
  o.u16(1);
  o.u32(h);
  o.u32(w);
  o.u16(depth);
  o.u16(1);
  o.zeros(12);
  o.u16(compression);
  o.put(rest);
  return std::move(o.bytes());
}

Bytes zlib_of(const Bytes& plain) {
  uLongf n = compressBound(static_cast<uLong>(plain.size()));
  Bytes out(n);
  EXPECT_EQ(compress(out.data(), &n, plain.data(), static_cast<uLong>(plain.size())), Z_OK);
  out.resize(n);
  return out;
}

// A deflate stream holds the merged planes one after another: every plane is read from it, the
// later ones too, with or without the row prediction.
TEST(PsdRead, DeflateMergedImageHoldsEveryPlane) {
  const std::uint32_t w = 3, h = 2;
  for (const std::uint16_t compression : {2, 3}) {
    Bytes plain;
    for (const std::uint8_t v : {200, 100, 50})
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
          plain.push_back(compression == 3 && x > 0 ? 0 : v);  // predicted: the differences
    psd::Out o;
    o.put("8BPS");
    o.u16(1);
    o.zeros(6);
    o.u16(3);
    o.u32(h);
    o.u32(w);
    o.u16(8);
    o.u16(3);  // RGB
    o.zeros(12);
    o.u16(compression);
    o.put(zlib_of(plain));
    const auto got = read_bytes(std::move(o.bytes()));
    ASSERT_TRUE(got) << got.error().message;
    const raster::Rgba16Raster& px = *got->doc.layers.at(0).pixels();
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        EXPECT_EQ(px.get(x, y), (raster::Rgba16{V(200), V(100), V(50), 65535}))
            << compression << " at " << x << "," << y;
  }
}

// A global layer mask whose length runs past the layer section is cut to the section; the file
// reads on from the section's end.
TEST(PsdRead, GlobalMaskPastItsSectionIsCutToIt) {
  psd::Out o;
  o.put("8BPS");
  o.u16(1);
  o.zeros(6);
  o.u16(1);  // one gray channel
  o.u32(1);
  o.u32(2);
  o.u16(8);
  o.u16(1);
  o.u32(0);     // mode data
  o.u32(0);     // resources
  o.u32(8);     // layer section: no layer info, then the global mask
  o.u32(0);     // layer info length
  o.u32(1000);  // global mask length, past the section
  o.u16(0);     // raw merged image
  o.put(Bytes{10, 200});
  const auto got = read_bytes(std::move(o.bytes()));
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->doc.layers.size(), 1u);
  EXPECT_EQ(got->doc.layers[0].pixels()->get(1, 0)[0], 200 * 257);
}

// Merged image data too short for the canvas the header claims is refused before anything is
// decoded: PackBits rows take at least 2 bytes per 128, deflate expands at most 1032 times.
TEST(PsdRead, MergedImageMustHoldItsCanvas) {
  // 300 bytes a row: two runs of 128 and one of 44, 6 bytes; 2 bytes hold only the first run.
  const Bytes row = {0x81, 9, 0x81, 9, 0xD5, 9};
  Bytes two_rows = {0, 6, 0, 6};
  two_rows.insert(two_rows.end(), row.begin(), row.end());
  two_rows.insert(two_rows.end(), row.begin(), row.end());
  const Bytes short_rows = {0, 2, 0, 2, 0x81, 9, 0x81, 9};
  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;  // empty: read, every sample 9
  };
  const std::vector<Case> cases = {
      {"packbits", gray_flat(300, 2, 8, 1, two_rows), ""},
      {"packbits short", gray_flat(300, 2, 8, 1, short_rows),
       "merged image too short for its size"},
      // 16 bits: 128 bytes a row for 64 samples, at least 2 of them stored.
      {"packbits 16-bit short", gray_flat(64, 1, 16, 1, {0, 1, 0}),
       "merged image too short for its size"},
      {"deflate", gray_flat(64, 64, 8, 2, zlib_of(Bytes(64 * 64, 9))), ""},
      {"deflate short", gray_flat(1100, 1, 8, 2, {0x78}), "merged image too short for its size"},
  };
  for (const Case& c : cases) {
    const auto got = read_bytes(c.bytes);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().message, c.error) << c.what;
      EXPECT_EQ(got.error().kind, io::FileErrorKind::Corrupt) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error().message;
    const raster::Rgba16Raster& px = *got->doc.layers.at(0).pixels();
    EXPECT_EQ(px.get(px.width() - 1, px.height() - 1), (raster::Rgba16{V(9), V(9), V(9), 65535}))
        << c.what;
  }
}

// Without a budget of its own an open may take what the open documents leave of the memory
// limit, and never less than a quarter of it.
TEST(PsdRead, OpenBudgetIsWhatOpenDocumentsLeave) {
  // 64 layers, each over the whole of a 30000 x 30000 gray canvas: far more than any budget,
  // refused while the records are turned into layers, long before the file's end. Each has an
  // empty transparency channel, so that the layers charged before the refusal write no pixels.
  psd::Out info;
  info.u16(64);
  for (int i = 0; i < 64; ++i) {
    for (const std::uint32_t v : {0u, 0u, 30000u, 30000u}) info.u32(v);
    info.u16(1);
    info.i16(-1);
    info.u32(0);
    info.put("8BIMnorm");
    info.put(Bytes{255, 0, 0, 0});
    info.u32(12);
    info.zeros(12);  // no mask, no blending ranges, an empty name padded to 4
  }
  psd::Out o;
  o.put("8BPS");
  o.u16(1);
  o.zeros(6);
  o.u16(1);
  o.u32(30000);
  o.u32(30000);
  o.u16(8);
  o.u16(1);
  o.zeros(8);  // mode data, resources
  o.u32(static_cast<std::uint32_t>(4 + info.bytes().size()));
  o.u32(static_cast<std::uint32_t>(info.bytes().size()));
  o.put(info.bytes());
  // Long enough for the canvas it claims at the largest deflate ratio.
  o.zeros(30000ull * 30000 / psd::MAX_EXPANSION);
  TempFile f;
  f.write(o.bytes());

  const std::uint64_t limit = history::memory_limit();
  struct Case {
    std::uint64_t held, budget;
  };
  for (const Case& c : {Case{0, limit}, Case{limit / 2, limit - limit / 2}, Case{limit, limit / 4},
                        Case{UINT64_MAX, limit / 4}}) {
    io::set_held_bytes(c.held);
    const auto got = psd::read_document(f.path, "x");
    ASSERT_FALSE(got) << c.held;
    EXPECT_EQ(got.error().kind, io::FileErrorKind::TooLarge) << c.held;
    const std::string tail = fmt::format(", budget {}", c.budget);
    EXPECT_TRUE(got.error().message.ends_with(tail)) << got.error().message << " / " << tail;
  }
  io::set_held_bytes(0);
}

// A flat file's merged picture is refused from its header when this machine cannot hold what
// the open would make of it, before a pixel is decoded: here a 30000 x 30000 CMYK file (36 bytes
// a pixel) against a 16 GiB budget.
TEST(PsdRead, AFlatFileTooLargeForTheBudgetIsRefusedFromItsHeader) {
  psd::Out o;
  o.put("8BPS");
  o.u16(1);
  o.zeros(6);
  o.u16(4);
  o.u32(30000);
  o.u32(30000);
  o.u16(8);
  o.u16(4);     // CMYK
  o.zeros(12);  // mode data, resources, an empty layer section
  o.u16(1);     // PackBits, then as short a file as its size allows: the picture is never reached
  o.zeros(30000ull * 30000 * 4 / psd::MAX_EXPANSION);
  TempFile f;
  f.write(o.bytes());
  const auto got = psd::read_document(f.path, "x", 16ull << 30);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, io::FileErrorKind::TooLarge);
  EXPECT_EQ(got.error().message, "needs 32400000000 bytes, budget 17179869184");
}

TEST(PsdRead, ImportEstimateByLayoutAndChannels) {
  struct Case {
    const char* what;
    std::uint8_t mode;
    bool sixteen;
    std::uint16_t channels;
    bool merged_alpha, layered;
    std::uint64_t per_pixel;
  };
  const Case cases[] = {
      {"flat RGB", document::MODE_RGB, false, 3, false, false, 3 + 16},
      {"flat 16-bit RGB with transparency", document::MODE_RGB, true, 4, false, false, 8 + 4 + 16},
      {"flat CMYK", document::MODE_CMYK, false, 4, false, false, 4 + 16 + 16},
      {"layered: only the channels", document::MODE_RGB, false, 5, true, true, 5 * 1},
      {"layered 16-bit without merged transparency", document::MODE_GRAY, true, 3, false, true,
       6 * 2},
      {"layered, no channels", document::MODE_RGB, false, 4, true, true, 0},
  };
  for (const Case& c : cases) {
    psd::Header h;
    h.frame = psd::Frame{100, 30, c.mode, c.sixteen};
    h.channels = c.channels;
    EXPECT_EQ(psd::import_estimate(h, c.merged_alpha, c.layered), c.per_pixel * 3000) << c.what;
  }
}

// Every truncation and every single damaged byte of a real file ends in an error or a document,
// never a crash (the fuzz target runs the same reader on far more inputs).
TEST(PsdRead, TruncatedAndDamagedFilesFailCleanly) {
  for (const bool sixteen : {false, true}) {
    // Narrow, so that each read touches few tiles.
    const Bytes full = write(layered(document::MODE_RGB, 60), sixteen);
    for (std::size_t n = 0; n < full.size(); n += std::max<std::size_t>(1, full.size() / 300)) {
      const auto got =
          read_bytes(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
      EXPECT_FALSE(got) << n;
    }
    for (std::size_t at = 0; at < std::min<std::size_t>(full.size(), 2000); at += 5) {
      Bytes bad = full;
      bad[at] ^= 0xA5;
      (void)read_bytes(bad);
    }
  }
}

// Every layer's tile table and the tiles its channels write are charged before they are made:
// the five rasters of this file (two tiles each) do not fit in 2 MiB.
TEST(PsdRead, BudgetRefusesBeforeAllocating) {
  TempFile f;
  f.write(write(layered(document::MODE_RGB), false));
  const auto refused = psd::read_document(f.path, "x", 2u << 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, io::FileErrorKind::TooLarge);
  EXPECT_EQ(refused.error().message.rfind("needs ", 0), 0u) << refused.error().message;
  EXPECT_NE(refused.error().message.find(", budget 2097152"), std::string::npos)
      << refused.error().message;
  EXPECT_TRUE(psd::read_document(f.path, "x", 64u << 20));
  psd::ImportBudget b{0, 10};
  EXPECT_TRUE(b.add(10));
  EXPECT_EQ(b.add(1).error().message, "needs 11 bytes, budget 10");
  EXPECT_FALSE(b.add(UINT64_MAX));
  EXPECT_EQ(b.used, UINT64_MAX);
}

// One layer record of a forged file: its rectangle, its channels' ids and stored bytes
// (compression word first), the content of its mask data and its extra blocks, framed.
struct Forged {
  std::int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<std::pair<std::int16_t, Bytes>> channels;
  Bytes mask_data;
  Bytes blocks;
};

// A layered file of `planes` merged planes (raw, zero) over a w x h canvas at 8 bits; `tail`
// follows the global layer mask info in the layer section.
Bytes forged_file(std::uint16_t mode, std::uint16_t planes, std::uint32_t w, std::uint32_t h,
                  const std::vector<Forged>& layers, const Bytes& tail = {}) {
  psd::Out info;
  info.u16(static_cast<std::uint16_t>(layers.size()));
  for (const Forged& l : layers) {
    for (const std::int32_t v : {l.top, l.left, l.bottom, l.right}) info.i32(v);
    info.u16(static_cast<std::uint16_t>(l.channels.size()));
    for (const auto& [id, bytes] : l.channels) {
      info.i16(id);
      info.u32(static_cast<std::uint32_t>(bytes.size()));
    }
    info.put("8BIMnorm");
    info.put(Bytes{255, 0, 0, 0});
    info.u32(static_cast<std::uint32_t>(4 + l.mask_data.size() + 4 + 4 + l.blocks.size()));
    info.u32(static_cast<std::uint32_t>(l.mask_data.size()));
    info.put(l.mask_data);
    info.u32(0);    // no blending ranges
    info.zeros(4);  // an empty name padded to 4
    info.put(l.blocks);
  }
  for (const Forged& l : layers)
    for (const auto& [id, bytes] : l.channels) info.put(bytes);
  psd::Out o;
  o.put("8BPS");
  o.u16(1);
  o.zeros(6);
  o.u16(planes);
  o.u32(h);
  o.u32(w);
  o.u16(8);
  o.u16(mode);
  o.zeros(8);  // mode data, resources
  o.u32(static_cast<std::uint32_t>(4 + info.bytes().size() + 4 + tail.size()));
  o.u32(static_cast<std::uint32_t>(info.bytes().size()));
  o.put(info.bytes());
  o.u32(0);  // global layer mask info
  o.put(tail);
  o.u16(0);  // raw merged image
  o.zeros(std::size_t{planes} * w * h);
  return std::move(o.bytes());
}

// A raw channel of n samples of value v.
Bytes raw_channel(std::size_t n, std::uint8_t v) {
  Bytes b{0, 0};
  b.insert(b.end(), n, v);
  return b;
}

// Mask data: a rectangle, the default colour and flags.
Bytes mask_data(std::int32_t top, std::int32_t left, std::int32_t bottom, std::int32_t right,
                std::uint8_t colour) {
  psd::Out m;
  for (const std::int32_t v : {top, left, bottom, right}) m.i32(v);
  m.u8(colour);
  m.u8(0);
  m.zeros(2);
  return std::move(m.bytes());
}

// A layer mask channel without samples ("Hide All", "Reveal All": an empty rectangle) or with
// its rectangle off the canvas is a mask of its default colour everywhere, and a save keeps it.
TEST(PsdRead, EmptyMaskChannelIsAMaskOfItsDefaultColour) {
  struct Case {
    const char* what;
    Bytes mask;
    Bytes channel;
    std::uint16_t want;
  };
  const std::vector<Case> cases = {
      {"hide all", mask_data(0, 0, 0, 0, 0), Bytes{0, 0}, 0},
      {"reveal all", mask_data(0, 0, 0, 0, 255), Bytes{0, 0}, 65535},
      {"no bytes at all", mask_data(0, 0, 0, 0, 0), Bytes{}, 0},
      {"off the canvas", mask_data(100, 100, 104, 104, 0), raw_channel(16, 200), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forged l{0, 0, 4, 4, {{0, raw_channel(16, 90)}, {-2, c.channel}}, c.mask, {}};
    const auto got = read_bytes(forged_file(1, 1, 4, 4, {l}));
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->doc.layers.size(), 1u);
    const Layer& read = got->doc.layers[0];
    ASSERT_TRUE(read.mask);
    EXPECT_EQ(read.mask->get(0, 0), c.want);
    EXPECT_EQ(read.mask->get(3, 3), c.want);
    const auto again = read_bytes(write(got->doc, false));
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_TRUE(again->doc.layers.at(0).mask);
    EXPECT_EQ(again->doc.layers[0].mask->get(2, 1), c.want);
  }
}

// A transparency channel of no samples (its compression word alone) is an empty plane: the
// layer's rectangle stays opaque. A raw channel with fewer bytes than its rectangle is damaged.
TEST(PsdRead, EmptyTransparencyChannelLeavesTheLayerOpaque) {
  Forged l{0, 0, 4, 4, {{0, raw_channel(16, 90)}, {-1, Bytes{0, 0}}}, {}, {}};
  const auto got = read_bytes(forged_file(1, 1, 4, 4, {l}));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->doc.layers.at(0).pixels()->get(1, 1),
            (raster::Rgba16{V(90), V(90), V(90), 65535}));

  Forged cut{0, 0, 4, 4, {{0, raw_channel(8, 90)}}, {}, {}};
  const auto short_channel = read_bytes(forged_file(1, 1, 4, 4, {cut}));
  ASSERT_FALSE(short_channel);
  EXPECT_EQ(short_channel.error().message, "channel data too short for its size");
}

// Once the layers are read, the blocks after them are passed over unread: another program's
// block, a damaged one or a 32-bit layer block in an 8-bit file leaves the file opening whole.
TEST(PsdRead, BlocksAfterTheLayersArePassedOver) {
  const auto block = [](const char* key, std::uint32_t length, std::size_t stored) {
    psd::Out o;
    o.put("8BIM");
    o.put(key);
    o.u32(length);
    o.zeros(stored);
    return std::move(o.bytes());
  };
  const Forged l{0, 0, 2, 2, {{0, raw_channel(4, 90)}}, {}, {}};
  for (const Bytes& tail : {block("Txt2", 100, 0), block("Lr32", 0, 0), block("Lr16", 8, 8)}) {
    const auto got = read_bytes(forged_file(1, 1, 2, 2, {l}, tail));
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->doc.layers.size(), 1u);
    EXPECT_EQ(got->doc.layers[0].pixels()->get(1, 1)[0], V(90));
  }
}

// A count of -32768 is 32,768 records with the merged transparency, as any negative count is its
// size: a file whose bytes do not hold them is truncated, not refused for its count.
TEST(PsdRead, TheLowestNegativeLayerCountIsItsSize) {
  const Forged l{0, 0, 2, 2, {{0, raw_channel(4, 90)}}, {}, {}};
  Bytes file = forged_file(1, 1, 2, 2, {l});
  ASSERT_EQ(file[42], 0);
  ASSERT_EQ(file[43], 1);
  file[42] = 0x80;
  file[43] = 0x00;
  const auto got = read_bytes(file);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message.starts_with("truncated at")) << got.error().message;
  EXPECT_EQ(got.error().kind, io::FileErrorKind::Corrupt);
}

// A section's recorded length says where the next part starts, whatever its contents claimed:
// a resource whose data runs past the resources, and a layer info shorter than its records and
// channel data, are read from the file and the reader then goes on at the section's end.
TEST(PsdRead, SectionLengthsSayWhereTheNextPartStarts) {
  psd::Out o;
  o.put("8BPS");
  o.u16(1);
  o.zeros(6);
  o.u16(1);  // one gray channel
  o.u32(1);
  o.u32(2);
  o.u16(8);
  o.u16(1);
  o.u32(0);   // mode data
  o.u32(16);  // resources: one resource header and 4 of its 40 bytes of data
  o.put("8BIM");
  o.u16(1000);
  o.zeros(2);  // empty name, padded
  o.u32(40);
  o.zeros(4);
  o.u32(0);  // no layer section
  o.u16(0);  // raw merged image
  o.put(Bytes{10, 200});
  o.zeros(40);  // the file holds the resource's claimed data
  const auto overrun = read_bytes(std::move(o.bytes()));
  ASSERT_TRUE(overrun) << overrun.error().message;
  EXPECT_EQ(overrun->doc.layers[0].pixels()->get(1, 0)[0], 200 * 257);

  Bytes short_info =
      forged_file(1, 1, 2, 2, {Forged{0, 0, 2, 2, {{0, raw_channel(4, 90)}}, {}, {}}});
  // The layer info length sits after the header, the empty mode data and resources and the
  // section length; it is made 4 bytes shorter than what it holds.
  constexpr std::size_t AT = 26 + 4 + 4 + 4;
  std::uint32_t n = std::uint32_t{short_info[AT]} << 24 | std::uint32_t{short_info[AT + 1]} << 16 |
                    std::uint32_t{short_info[AT + 2]} << 8 | short_info[AT + 3];
  n -= 4;
  for (std::size_t i = 0; i < 4; ++i)
    short_info[AT + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  const auto got = read_bytes(short_info);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->doc.layers.size(), 1u);
  EXPECT_EQ(got->doc.layers[0].pixels()->get(1, 1)[0], V(90));
}

// A layer info, or a section-level "Layr" block, said to run past its section is read all the
// same: the file opens with its layers, and the merged image is read from the section's end.
TEST(PsdRead, LayersSaidToRunPastTheirSectionAreRead) {
  const Forged l{0, 0, 2, 2, {{0, raw_channel(4, 90)}}, {}, {}};
  constexpr std::size_t AT = 26 + 4 + 4 + 4;  // the layer info length, as above
  const auto u32_at = [](const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
  };
  const auto set_u32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  Bytes long_info = forged_file(1, 1, 2, 2, {l});
  const std::uint32_t n = u32_at(long_info, AT);
  set_u32(long_info, AT, n + 100);

  const Bytes records(long_info.begin() + AT + 4, long_info.begin() + AT + 4 + n);
  psd::Out block;
  block.put("8BIM");
  block.put("Layr");
  block.u32(n + 100);
  block.put(records);
  const Bytes long_block = forged_file(1, 1, 2, 2, {}, block.bytes());

  for (const Bytes& file : {long_info, long_block}) {
    const auto got = read_bytes(file);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->doc.layers.size(), 1u);
    EXPECT_EQ(got->doc.layers[0].pixels()->get(1, 1)[0], V(90));
  }
}

// A gray layer's plane fills all three colour lanes, as a gray layer made here holds it.
TEST(PsdRead, GrayLayerIsGrayInEveryLane) {
  Forged l{1, 1, 3, 3, {{0, raw_channel(4, 204)}}, {}, {}};
  const auto got = read_bytes(forged_file(1, 1, 4, 4, {l}));
  ASSERT_TRUE(got) << got.error().message;
  const raster::Rgba16Raster& px = *got->doc.layers.at(0).pixels();
  EXPECT_EQ(px.get(2, 2), (raster::Rgba16{V(204), V(204), V(204), 65535}));
  EXPECT_EQ(px.get(0, 0), (raster::Rgba16{0, 0, 0, 0}));
}

// A channel id repeated in a layer record fills nothing: each lane, alpha and K take the
// first plane of their id, as the mask does.
TEST(PsdRead, ARepeatedChannelIdIsReadPast) {
  Forged rgb{0,
             0,
             4,
             4,
             {{-1, raw_channel(16, 255)},
              {0, raw_channel(16, 250)},
              {1, raw_channel(16, 10)},
              {2, raw_channel(16, 20)},
              {-1, raw_channel(16, 0)},
              {0, raw_channel(16, 5)}},
             {},
             {}};
  const auto got = read_bytes(forged_file(3, 3, 4, 4, {rgb}));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->doc.layers.at(0).pixels()->get(2, 1),
            (raster::Rgba16{V(250), V(10), V(20), 65535}));

  const auto cmyk = [](bool repeated) {
    Forged l{0,
             0,
             4,
             4,
             {{0, raw_channel(16, 30)},
              {1, raw_channel(16, 40)},
              {2, raw_channel(16, 50)},
              {3, raw_channel(16, 100)}},
             {},
             {}};
    if (repeated) l.channels.push_back({3, raw_channel(16, 7)});
    return read_bytes(forged_file(4, 4, 4, 4, {l}));
  };
  const auto once = cmyk(false), twice = cmyk(true);
  ASSERT_TRUE(once && twice);
  ASSERT_TRUE(once->doc.layers.at(0).k_plane && twice->doc.layers.at(0).k_plane);
  EXPECT_EQ(twice->doc.layers[0].k_plane->get(3, 3), once->doc.layers[0].k_plane->get(3, 3));
}

// An adjustment layer of a CMYK document comes back without a K plane: it has no pixels.
TEST(PsdRead, CmykAdjustmentLayerHasNoKPlane) {
  DocumentContent d = layered(document::MODE_CMYK);
  Layer adj;
  adj.id = d.next_layer_id++;
  adj.name = "Levels";
  adj.content = adjust::Adjustments{};
  d.layers.insert(d.layers.begin() + 1, std::move(adj));
  const auto got = read_bytes(write(d, false));
  ASSERT_TRUE(got) << got.error().message;
  const Layer& back = got->doc.layers.at(1);
  EXPECT_TRUE(back.is_adjustment());
  EXPECT_FALSE(back.k_plane.has_value());
  EXPECT_TRUE(got->doc.layers.at(0).k_plane.has_value());
}

// A file whose layer records make no layer (a lone group end) but say the merged image has
// transparency opens as one layer of the merged image with the white matte taken out of its
// partly transparent pixels, the K ink too, and the K plane takes the pixels' transparency.
TEST(PsdRead, MergedImageWithTransparencyLosesItsMatte) {
  for (const std::uint16_t mode : {document::MODE_RGB, document::MODE_CMYK}) {
    const std::uint16_t colours = mode == document::MODE_CMYK ? 4 : 3;
    psd::Out o;
    o.put("8BPS");
    o.u16(1);
    o.zeros(6);
    o.u16(colours + 1);
    o.u32(1);  // 2 x 1
    o.u32(2);
    o.u16(8);
    o.u16(mode == document::MODE_CMYK ? 4 : 3);
    o.zeros(8);  // mode data, resources
    psd::Out info;
    info.i16(-1);        // one record; the merged image has transparency
    info.zeros(16 + 2);  // an empty rectangle, no channels
    info.put("8BIMnorm");
    info.put(Bytes{255, 0, 0, 0});
    info.u32(4 + 4 + 4 + 12 + 4);
    info.u32(0);    // no mask data
    info.u32(0);    // no blending ranges
    info.zeros(4);  // an empty name
    info.put("8BIMlsct");
    info.u32(4);
    info.u32(3);  // a group's end
    o.u32(static_cast<std::uint32_t>(4 + info.bytes().size() + 4));
    o.u32(static_cast<std::uint32_t>(info.bytes().size()));
    o.put(info.bytes());
    o.u32(0);
    o.u16(0);  // raw merged image: colour planes, then the transparency
    for (std::uint16_t c = 0; c < colours; ++c)
      o.put(Bytes{255, c == 0 ? std::uint8_t{128} : std::uint8_t{255}});
    o.put(Bytes{255, 128});
    const auto got = read_bytes(std::move(o.bytes()));
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->doc.layers.size(), 1u);
    const Layer& l = got->doc.layers[0];
    // (c − (1 − a) × 1) ÷ a with c = a = 128 / 255: 1 / 128 of the range; 1 stays 1.
    const raster::Rgba16 p = l.pixels()->get(1, 0);
    EXPECT_EQ(p[0], 512) << mode;
    EXPECT_EQ(p[1], 65535) << mode;
    EXPECT_EQ(p[3], 128 * 257) << mode;
    EXPECT_EQ(l.pixels()->get(0, 0), (raster::Rgba16{65535, 65535, 65535, 65535})) << mode;
    if (mode == document::MODE_CMYK) {
      ASSERT_TRUE(l.k_plane.has_value());
      EXPECT_EQ(l.k_plane->get(1, 0), (raster::Rgba16{65535, 65535, 65535, 128 * 257}));
    }
  }
}

// Merged image data cut short fails where it ends, also in a layered file whose merged colour
// planes would not be used.
TEST(PsdRead, ShortMergedImageIsTruncated) {
  Forged l{0, 0, 4, 4, {{0, raw_channel(16, 90)}}, {}, {}};
  const Bytes whole = forged_file(1, 1, 4, 4, {l});
  ASSERT_TRUE(read_bytes(whole));
  const Bytes cut(whole.begin(), whole.end() - 3);
  const auto got = read_bytes(cut);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, fmt::format("truncated at {}", whole.size() - 16));
  EXPECT_EQ(got.error().kind, io::FileErrorKind::Corrupt);
  // PackBits counts that point past the end of the file.
  const Bytes packed = gray_flat(4, 1, 8, 1, {0, 5, 0x03, 1, 2, 3});
  const auto short_packed = read_bytes(packed);
  ASSERT_FALSE(short_packed);
  EXPECT_EQ(short_packed.error().message, fmt::format("truncated at {}", packed.size() - 4));
}

// Thousands of empty layers (each with a "Hide All" mask) in a CMYK file share one tile per
// fill value instead of a tile per raster, and those tiles are charged to the budget.
TEST(PsdRead, EmptyLayersShareTheirFillTiles) {
  const std::vector<Forged> layers(
      2000, Forged{0, 0, 0, 0, {{-2, Bytes{0, 0}}}, mask_data(0, 0, 0, 0, 0), {}});
  TempFile f;
  f.write(forged_file(4, 4, 256, 256, layers));
  const auto serial = [] { return raster::new_mask(1, 1, 1).tile_id(0); };
  const std::uint64_t before = serial();
  const auto got = psd::read_document(f.path, "x", 4u << 20);
  const std::uint64_t made = serial() - before - 1;
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->doc.layers.size(), 2000u);
  EXPECT_TRUE(got->doc.layers.back().mask && got->doc.layers.back().k_plane);
  EXPECT_LT(made, 10u);
  // A budget below one tile refuses the file: the shared tiles are what the import allocates.
  const auto refused = psd::read_document(f.path, "x", 256u << 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, io::FileErrorKind::TooLarge);
}

// A section divider block of kind 1 (open folder) or 3 (the bounding divider below a group).
Bytes section_block(std::uint32_t kind) {
  psd::Out b;
  b.put("8BIMlsct");
  b.u32(4);
  b.u32(kind);
  return std::move(b.bytes());
}

// Empty channels (a compression word only) for every colour lane and transparency of a mode.
std::vector<std::pair<std::int16_t, Bytes>> empty_channels(std::uint16_t mode) {
  std::vector<std::pair<std::int16_t, Bytes>> out{{-1, Bytes{0, 0}}};
  for (std::int16_t id = 0; id < (mode == 4 ? 4 : mode == 1 ? 1 : 3); ++id)
    out.emplace_back(id, Bytes{0, 0});
  return out;
}

// A group's bounding divider makes no layer, whatever rectangle its record states: read as a
// pixel layer it once took the K plane's alpha from a raster of no size, which stops the
// program once the rectangle reaches past the first tile ("tile slot out of bounds", a CMYK
// file of 7 x 16133), and sized row buffers from the rectangle however far it reached.
TEST(PsdRead, GroupDividerMakesNoPixelLayer) {
  constexpr std::int32_t H = 300;  // two tile rows, so that a row past the first is read
  struct Case {
    const char* what;
    std::uint16_t mode, planes;
    Forged divider;
  };
  const std::vector<Case> cases = {
      {"cmyk, on the canvas", 4, 4, {0, 0, H, 8, empty_channels(4), {}, section_block(3)}},
      {"cmyk, far below it",
       4,
       4,
       {0, 0, 5626423, 2121728, empty_channels(4), {}, section_block(3)}},
      {"rgb, billions wide",
       3,
       3,
       {-1039400192, -1335885824, 0, 0, empty_channels(3), {}, section_block(3)}},
      {"gray, with a mask",
       1,
       1,
       {0,
        0,
        H,
        8,
        {{0, Bytes{0, 0}}, {-2, raw_channel(4, 9)}},
        mask_data(0, 0, 2, 2, 0),
        section_block(3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::int16_t, Bytes>> pixels;
    for (std::int16_t id = 0; id < static_cast<std::int16_t>(c.planes); ++id)
      pixels.emplace_back(id, raw_channel(8 * 2, 77));
    const Forged inside{H - 2, 0, H, 8, pixels, {}, {}};
    const Forged folder{0, 0, 0, 0, {}, {}, section_block(1)};
    const auto started = std::chrono::steady_clock::now();
    const auto got = read_bytes(forged_file(c.mode, c.planes, 8, H, {c.divider, inside, folder}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ASSERT_TRUE(got) << got.error().message;
    const auto& layers = got->doc.layers;
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_TRUE(layers[1].is_group());
    ASSERT_TRUE(layers[0].pixels());
    EXPECT_EQ(layers[0].parent, layers[1].id);
    EXPECT_FALSE(layers[0].mask);
    EXPECT_EQ(layers[0].pixels()->get(7, H - 1)[3], 65535);
    EXPECT_EQ(layers[0].pixels()->get(7, H - 3)[3], 0);
    EXPECT_EQ(layers[0].k_plane.has_value(), c.mode == 4);
    if (layers[0].k_plane) {
      EXPECT_EQ(layers[0].k_plane->get(7, H - 1), (raster::Rgba16{V(77), V(77), V(77), 65535}));
      EXPECT_EQ(layers[0].k_plane->get(7, H - 3)[3], 0);
    }
  }
}

// A layer whose rectangle reaches billions of pixels past a small canvas costs only its part on
// the canvas: its rows beyond it are never visited and its row buffers are as wide as that part.
TEST(PsdRead, LayerFarBeyondTheCanvasCostsItsPartOnIt) {
  struct Case {
    const char* what;
    std::uint16_t mode, planes;
    std::int32_t top, left, bottom, right;
  };
  const std::vector<Case> cases = {
      {"rgb, billions of rows", 3, 3, INT32_MIN, 1, INT32_MAX, 3},
      {"cmyk, billions of rows", 4, 4, INT32_MIN, 1, INT32_MAX, 3},
      {"rgb, millions of columns", 3, 3, 1, -50000000, 3, 3},
      {"cmyk, millions of columns", 4, 4, 1, -50000000, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Colour channels without data and no transparency channel: the part on the canvas is
    // opaque black.
    auto channels = empty_channels(c.mode);
    channels.erase(channels.begin());
    const Forged l{c.top, c.left, c.bottom, c.right, channels, {}, {}};
    TempFile f;
    f.write(forged_file(c.mode, c.planes, 36, 4, {l}));
    const auto started = std::chrono::steady_clock::now();
    // Room for the layer's tiles and little more.
    const auto got = psd::read_document(f.path, "x", 8u << 20);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->doc.layers.size(), 1u);
    EXPECT_EQ(got->warnings.counts[psd::W_OUTSIDE], 1u);
    const Layer& read = got->doc.layers[0];
    EXPECT_EQ(read.pixels()->get(2, 1), (raster::Rgba16{0, 0, 0, 65535}));
    EXPECT_EQ(read.pixels()->get(3, 1)[3], 0);
    if (read.k_plane) {
      EXPECT_EQ(read.k_plane->get(2, 1), (raster::Rgba16{65535, 65535, 65535, 65535}));
      EXPECT_EQ(read.k_plane->get(3, 1)[3], 0);
    }
  }
}

// The channel helper of the fuzzers gives w x h samples even for a channel without data: that
// many are charged to its budget before any is allocated.
TEST(PsdRead, ChannelHelperChargesItsRectangle) {
  TempFile f;
  f.write(Bytes{0});  // too short for a compression word: an empty channel
  const auto refused = psd::decode_channel_file(f.path, 65535, 65535, true, 1u << 30);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, io::FileErrorKind::TooLarge);
  EXPECT_EQ(refused.error().message, "needs 8589672450 bytes, budget 1073741824");
  EXPECT_FALSE(psd::decode_channel_file(f.path, UINT64_MAX, 3, false, 1u << 30));
  const auto small = psd::decode_channel_file(f.path, 3, 2, false, 12);
  ASSERT_TRUE(small) << small.error().message;
  EXPECT_EQ(*small, std::vector<std::uint16_t>(6, 0));
  f.write(Bytes{0, 0, 1, 2, 3, 4, 5, 6});
  EXPECT_EQ(*psd::decode_channel_file(f.path, 3, 2, false, 12),
            (std::vector<std::uint16_t>{257, 514, 771, 1028, 1285, 1542}));
}

// A channel's stored bytes bound the rectangle it may fill: zip data expands at most 1032
// times, and only PackBits may count its row table too. A few zip bytes once filled ten
// million samples of a tall rectangle with zero rows.
TEST(PsdRead, ChannelBytesBoundTheirRectangle) {
  Bytes zip{0, 2};
  const Bytes stream = zlib_of(Bytes(1, 0));
  zip.insert(zip.end(), stream.begin(), stream.end());
  Bytes packed{0, 1};
  packed.resize(2 + 2 * 1000, 0);  // 1000 rows of no packed bytes
  // Rows of 200 bytes take at least 4 packed bytes each: two rows counted at 4, and so packed
  // (a run of 128 zeros, then 72); then counts of 2 and 2 over 8 bytes, and 4 and 4 over only
  // 6 bytes.
  const auto rows = [](std::uint16_t a, std::uint16_t b, std::size_t data) {
    Bytes out{0,
              1,
              static_cast<std::uint8_t>(a >> 8),
              static_cast<std::uint8_t>(a),
              static_cast<std::uint8_t>(b >> 8),
              static_cast<std::uint8_t>(b)};
    const Bytes runs{129, 0, 185, 0, 129, 0, 185, 0};  // -127 and -71 as bytes: runs of zeros
    out.insert(out.end(), runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(data));
    return out;
  };
  struct Case {
    const char* what;
    Bytes stored;
    std::uint64_t w, h;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"zip within its expansion", zip, 100, 10, true},
      {"zip past its expansion", zip, 1000, 10000, false},
      {"packbits rows of no bytes", packed, 1, 1000, false},
      {"packbits rows at their least", rows(4, 4, 8), 200, 2, true},
      {"packbits counts adding up short", rows(2, 2, 8), 200, 2, false},
      {"packbits data short of the least", rows(4, 4, 6), 200, 2, false},
  };
  TempFile f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.write(c.stored);
    const auto got = psd::decode_channel_file(f.path, c.w, c.h, false, 1u << 30);
    ASSERT_EQ(got.has_value(), c.reads) << (got ? "" : got.error().message);
    if (got)
      EXPECT_EQ(*got, std::vector<std::uint16_t>(c.w * c.h, 0));
    else
      EXPECT_EQ(got.error().message, "channel data too short for its size");
  }
}

TEST(PsdRead, ReaderChecksEveryLengthBeforeMoving) {
  TempFile f;
  f.write({1, 2, 3, 4, 5});
  auto r = psd::open_reader(f.path);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->length(), 5u);
  EXPECT_TRUE(r->require(5));
  EXPECT_EQ(r->pos(), 0u);
  EXPECT_EQ(*r->read_u16(), 0x0102);
  EXPECT_EQ(*r->peek_u8(), 3);
  std::uint8_t four[4];
  const auto over = r->read_exact(four);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "truncated at 2");
  EXPECT_EQ(r->pos(), 2u);
  std::uint8_t three[3];
  EXPECT_TRUE(r->read_exact(three));
  EXPECT_FALSE(r->read_u8());
  EXPECT_EQ(psd::open_reader(f.path.string() + ".missing").error().kind,
            io::FileErrorKind::NotFound);
}

TEST(PsdRead, TextsAndPackBits) {
  EXPECT_EQ(psd::utf16_units(Bytes{0, 65, 0, 66, 0, 67, 9}, 10).size(), 3u);
  EXPECT_EQ(psd::utf16_to_utf8(std::vector<std::uint16_t>{0xD83D, 0xDE00, 0xD800, 0x41}),
            "\xf0\x9f\x98\x80\xef\xbf\xbd"
            "A");
  EXPECT_EQ(psd::latin1_to_utf8(Bytes{0x41, 0xE9}), "A\xc3\xa9");
  EXPECT_EQ(psd::trim_nuls(std::string("ab\0\0", 4)), "ab");
  struct Case {
    Bytes packed;
    std::size_t size;
    Bytes want;
  };
  for (const Case& c : {Case{{0x02, 1, 2, 3}, 3, {1, 2, 3}}, Case{{0xFE, 9}, 3, {9, 9, 9}},
                        Case{{0x80, 0x00, 4}, 2, {4, 0}}, Case{{0xFD, 5}, 2, {5, 5}},
                        Case{{0x05, 1}, 3, {1, 0, 0}}})
    EXPECT_EQ(*psd::unpack_bits(c.packed, c.size), c.want);
  EXPECT_EQ(psd::unpack_bits(Bytes{0x00, 1, 0xFE}, 4).error().message, "packbits");
}

}  // namespace
