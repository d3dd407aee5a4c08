#include "psd/save.hpp"
#include "scratch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "adjust/text.hpp"
#include "cmyk/mod.hpp"
#include "command_run.hpp"
#include "develop/text.hpp"
#include "psd/read.hpp"
#include "psd/write.hpp"
#include "raster/build.hpp"
#include "raster/mod.hpp"

namespace {

namespace fs = std::filesystem;
using document::DocumentContent;
using document::Layer;

// Bottom to top: a background; a group holding a clipped, hidden raw layer with a mask and its
// shape parts; an adjustment layer; a pixel layer with film-scan settings switched off.
DocumentContent mixed() {
  DocumentContent d;
  d.width = 300;
  d.height = 40;
  auto px = [&](std::uint16_t v, std::uint64_t x0, std::uint64_t x1) {
    auto r = raster::new_rgba16(d.width, d.height, {0, 0, 0, 0});
    for (std::uint64_t y = 3; y < 30; ++y)
      for (std::uint64_t x = x0; x < x1; ++x)
        r.tile_mut(r.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = {
            v, static_cast<std::uint16_t>(x * 200), static_cast<std::uint16_t>(y * 1000), 65535};
    return r;
  };
  Layer bg;
  bg.id = 1;
  bg.name = "Background";
  bg.content = document::Pixels{px(1234, 0, 300)};

  Layer raw;
  raw.id = 2;
  raw.parent = 3;
  raw.name = "Raw photo";
  raw.content = document::Pixels{px(40000, 10, 290)};
  raw.clipped = true;
  raw.visible = false;
  raw.mask = raster::new_mask(d.width, d.height, 65535);
  raw.mask->tile_mut(0)[raster::MaskRaster::index_in_tile(5, 6)] = 1000;
  gradmask::MaskWindow w;
  w.kind = 0;
  w.geometry = {100, 20, 50, 10, 0.5f};
  w.softness = 0.25f;
  raw.windows = {w};
  document::RawSource src;
  src.name = "IMG_0001.CR2";
  src.develop.exposure = 1.25f;
  src.develop.contrast = -10.0f;
  src.key = document::NO_DEVELOP_KEY;
  raw.raw = src;

  Layer group;
  group.id = 3;
  group.name = "Group";
  group.content = document::Group{false, true};
  group.blend = document::BlendMode::Overlay;

  Layer adj;
  adj.id = 4;
  adj.name = "Warmer";
  adjust::Adjustments a;
  a.temperature = 12.0f;
  a.exposure = 0.5f;
  adj.content = a;
  adj.opacity = 0.5f;

  Layer film;
  film.id = 5;
  film.name = "Negative";
  film.content = document::Pixels{px(20000, 50, 60)};
  scan::Scan s;
  s.film = 2;
  s.contrast = 0.5f;
  film.scan = s;
  film.scan_shown = false;

  d.layers = {std::move(bg), std::move(raw), std::move(group), std::move(adj), std::move(film)};
  d.next_layer_id = 6;
  d.active = 4;
  return d;
}

template <class T>
std::size_t differing(const raster::Raster<T>& a, const raster::Raster<T>& b) {
  std::size_t n = 0;
  for (std::uint64_t y = 0; y < a.height(); ++y)
    for (std::uint64_t x = 0; x < a.width(); ++x) n += a.get(x, y) != b.get(x, y) ? 1 : 0;
  return n;
}

// Saved and opened again, a document is the same: tree, flags, pixels at 16 bits, masks, shape
// parts, adjustment settings, film-scan settings and the raw development.
TEST(PsdSave, MixedDocumentRoundTrips) {
  scratch::Dir dir{"psd_save_test"};
  const DocumentContent d = mixed();
  const fs::path target = dir.path / "mixed.psd";
  const auto saved = psd::save_document(d, target, true);
  ASSERT_TRUE(saved) << saved.error().message;
  const auto got = psd::read_document(target, "x");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(got->sixteen_bit);
  for (const auto c : got->warnings.counts) EXPECT_EQ(c, 0u);
  const DocumentContent& r = got->doc;
  ASSERT_EQ(r.layers.size(), d.layers.size());
  for (std::size_t i = 0; i < d.layers.size(); ++i) {
    const Layer &a = d.layers[i], &b = r.layers[i];
    SCOPED_TRACE(a.name);
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.visible, a.visible);
    EXPECT_EQ(b.clipped, a.clipped);
    EXPECT_EQ(b.blend, a.blend);
    EXPECT_NEAR(b.opacity, a.opacity, 0.51 / 255);
    EXPECT_EQ(b.content.index(), a.content.index());
    EXPECT_EQ(b.parent.has_value(), a.parent.has_value());
    if (a.pixels() && b.pixels()) {
      EXPECT_EQ(differing(*a.pixels(), *b.pixels()), 0u);
    }
    EXPECT_EQ(b.mask.has_value(), a.mask.has_value());
    if (a.mask && b.mask) {
      EXPECT_EQ(differing(*a.mask, *b.mask), 0u);
    }
    EXPECT_EQ(b.windows, a.windows);
    EXPECT_EQ(b.scan, a.scan);
    EXPECT_EQ(b.scan_shown, a.scan_shown);
    if (const auto* adj = std::get_if<adjust::Adjustments>(&a.content)) {
      const auto* back = std::get_if<adjust::Adjustments>(&b.content);
      ASSERT_TRUE(back);
      EXPECT_EQ(adjust_text::write(*back), adjust_text::write(*adj));
    }
    EXPECT_EQ(b.raw.has_value(), a.raw.has_value());
    if (a.raw && b.raw) {
      EXPECT_EQ(develop_text::write(b.raw->develop), develop_text::write(a.raw->develop));
      EXPECT_EQ(b.raw->name, a.raw->name);
      EXPECT_EQ(b.raw->key, document::NO_DEVELOP_KEY);  // the pixels are still trusted
    }
  }
  const auto& g = std::get<document::Group>(r.layers[2].content);
  EXPECT_FALSE(g.pass_through);
  EXPECT_TRUE(g.collapsed);
  EXPECT_EQ(r.layers[1].parent, r.layers[2].id);
}

// A RAW layer carrying a film conversion reads back as a scanned negative, so that pasted
// development settings and the commands keep off it; a plain RAW layer does not.
TEST(PsdSave, ScannedRawNegativeReadsBackAsOne) {
  scratch::Dir dir{"psd_save_scan"};
  DocumentContent d = mixed();
  Layer& film = d.layers[4];
  document::RawSource src;
  src.name = "NEG_0001.CR2";
  src.develop.scan = true;
  src.scan_attached = true;
  src.key = document::NO_DEVELOP_KEY;
  film.raw = src;
  const fs::path target = dir.path / "negative.psd";
  const auto saved = psd::save_document(d, target, true);
  ASSERT_TRUE(saved) << saved.error().message;
  const auto got = psd::read_document(target, "x");
  ASSERT_TRUE(got) << got.error().message;
  const auto& layers = got->doc.layers;
  ASSERT_EQ(layers.size(), 5u);
  ASSERT_TRUE(layers[4].raw && layers[4].scan);
  EXPECT_TRUE(layers[4].raw->scan_attached);
  ASSERT_TRUE(layers[1].raw);
  EXPECT_FALSE(layers[1].raw->scan_attached);
}

// The bytes written do not depend on how many threads compress them.
TEST(PsdSave, SameBytesWhateverTheThreadCount) {
  const DocumentContent d = mixed();
  for (const bool sixteen : {false, true}) {
    std::vector<std::vector<std::uint8_t>> outs;
    for (const int threads : {1, 8}) {
      tbb::task_arena arena(threads);
      psd::Out out;
      arena.execute([&] { ASSERT_TRUE(psd::write_document(d, nullptr, nullptr, sixteen, out)); });
      outs.push_back(std::move(out.bytes()));
    }
    EXPECT_TRUE(outs[0] == outs[1]) << (sixteen ? "16-bit" : "8-bit");
  }
}

// A file streamed to disk holds exactly the bytes the writer makes in memory, also when it is
// large enough that the length fields are filled in after their part has left the buffer, when a
// second save copies its channels from the first file, and for an export's merged image.
TEST(PsdSave, StreamedFileHoldsTheWritersBytes) {
  DocumentContent d;
  d.width = 700;
  d.height = 600;
  Layer l;
  l.id = 1;
  l.name = "Noise";
  l.content = document::Pixels{raster::build_tiles<raster::Rgba16>(
      d.width, d.height, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
        std::uint32_t h = static_cast<std::uint32_t>(x * 73856093u ^ y * 19349663u);
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return raster::Rgba16{static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(h >> 16),
                              static_cast<std::uint16_t>(x * 90), 65535};
      })};
  l.mask = raster::new_mask(d.width, d.height, 65535);
  d.layers.push_back(std::move(l));
  d.next_layer_id = 2;
  auto composite = raster::new_rgba(d.width, d.height, {0.25f, 0.5f, 0.75f, 0.5f});
  composite.tile_mut(0)[raster::RgbaRaster::index_in_tile(3, 4)] = {1, 0, 0, 1};

  scratch::Dir dir{"psd_save_stream"};
  const fs::path target = dir.path / "big.psd";
  auto file_bytes = [&] {
    std::ifstream in(target, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  for (const bool sixteen : {false, true}) {
    SCOPED_TRACE(sixteen);
    psd::Out memory;
    ASSERT_TRUE(psd::write_document(d, nullptr, nullptr, sixteen, memory));
    ASSERT_GT(memory.bytes().size(), io::AtomicFile::BUFFER);
    auto first = psd::save_document(d, target, sixteen);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(file_bytes() == memory.bytes());
    const auto second = psd::save_document(d, target, sixteen, std::move(*first));
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->reused, 5u);  // the four pixel channels and the mask
    EXPECT_TRUE(file_bytes() == memory.bytes());

    psd::Out exported;
    ASSERT_TRUE(psd::write_document(d, &composite, nullptr, sixteen, exported));
    ASSERT_TRUE(psd::write_file(d, &composite, nullptr, target, sixteen));
    EXPECT_TRUE(file_bytes() == exported.bytes());
  }
}

TEST(PsdSave, KeepsPermissionsAndLeavesNoTemporaryFileOnFailure) {
  scratch::Dir dir{"psd_save_test"};
  const fs::path target = dir.path / "private.psd";
  { std::ofstream(target) << "old"; }
  ::chmod(target.c_str(), 0600);
  ASSERT_TRUE(psd::save_document(mixed(), target, false));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  DocumentContent too_wide = mixed();
  too_wide.width = 30001;
  const auto r = psd::save_document(too_wide, target, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, io::FileErrorKind::TooLarge);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++files;
  EXPECT_EQ(files, 1u);  // the target, unchanged; no temporary file
  EXPECT_TRUE(psd::read_document(target, "x"));

  const auto missing = psd::save_document(mixed(), dir.path / "no" / "such.psd", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, io::FileErrorKind::NotFound);
}

// The save develops raw layers on its own copy before writing; a failed develop writes nothing.
TEST(PsdSave, DevelopsTheCopyFirst) {
  scratch::Dir dir{"psd_save_test"};
  const fs::path target = dir.path / "developed.psd";
  { std::ofstream(target) << "old"; }
  const auto failing = [](DocumentContent&) -> std::expected<void, io::FileError> {
    return std::unexpected(io::FileError{"LibRaw -4: bad", io::FileErrorKind::RawDevelop});
  };
  const auto r = psd::save_developed(mixed(), target, false, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "LibRaw -4: bad");
  std::ifstream old(target);
  std::string text;
  old >> text;
  EXPECT_EQ(text, "old");

  const auto renaming = [](DocumentContent& c) -> std::expected<void, io::FileError> {
    c.layers.front().name = "developed";
    return {};
  };
  ASSERT_TRUE(psd::save_developed(mixed(), target, false, renaming));
  const auto back = psd::read_document(target, "x");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->doc.layers.front().name, "developed");
}

// The inks are shown through the built-in CMYK profile whatever profile the file came with:
// saving the document writes the built-in one in its place, once.
TEST(PsdSave, CmykCarriesTheBuiltInProfile) {
  scratch::Dir dir{"psd_save_test"};
  DocumentContent d;
  d.width = 8;
  d.height = 8;
  d.mode = document::MODE_CMYK;
  Layer l;
  l.id = 1;
  l.name = "ink";
  l.content = document::Pixels{raster::new_rgba16(8, 8, {100, 200, 300, 65535})};
  d.layers.push_back(std::move(l));
  d.next_layer_id = 2;
  const std::vector<std::uint8_t> own = {'o', 'w', 'n', ' ', 'p', 'r', 'o', 'f', 'i', 'l', 'e'};
  d.resources = std::make_shared<const std::vector<document::ImageResource>>(
      std::vector<document::ImageResource>{{1039, "", own}});
  const fs::path f = dir.path / "cmyk.psd";
  ASSERT_TRUE(psd::save_document(d, f, false));
  const auto back = psd::read_document(f, "x");
  ASSERT_TRUE(back) << back.error().message;
  ASSERT_TRUE(back->doc.resources);
  std::size_t profiles = 0;
  for (const auto& r : *back->doc.resources)
    if (r.id == 1039) {
      ++profiles;
      EXPECT_TRUE(std::ranges::equal(r.data, cmyk::PROFILE_BYTES));
    }
  EXPECT_EQ(profiles, 1u);
}

// Other programs read a saved document: psd-tools (layer names, order, opacity, visibility, blend
// modes, masks, the merged image), ImageMagick (the merged image) and GIMP's batch mode (layers).
// Each reader starts once for both depths: a start of GIMP or of psd-tools costs far more
// processor time than reading the two small files.
TEST(PsdSave, IndependentReadersAcceptSavedDocuments) {
  using testcmd::run;
  const bool psd_tools = run("/usr/bin/python3 -c 'import psd_tools'").second == 0;
  const bool magick = fs::exists("/usr/bin/identify") && fs::exists("/usr/bin/convert");
  const bool gimp = fs::exists("/usr/bin/gimp-console");
  if (!psd_tools && !magick && !gimp) GTEST_SKIP() << "no PSD checker installed";
  scratch::Dir dir{"psd_save_check"};
  struct Saved {
    bool sixteen;
    std::string name;
    fs::path file;
  };
  std::vector<Saved> saved;
  for (const bool sixteen : {false, true}) {
    const std::string name = sixteen ? "16-bit" : "8-bit";
    const fs::path f = dir.path / ("mixed-" + name + ".psd");
    ASSERT_TRUE(psd::save_document(mixed(), f, sixteen)) << name;
    saved.push_back({sixteen, name, f});
  }
  if (psd_tools) {
    const std::string script =
        "import sys\n"
        "from psd_tools import PSDImage\n"
        "for f in sys.argv[1:]:\n"
        "    p = PSDImage.open(f)\n"
        "    print('file', f)\n"
        "    print('size', p.width, p.height, p.depth)\n"
        "    for l in p.descendants():\n"
        "        print('|'.join(str(v) for v in (l.name, l.kind, l.blend_mode.name, l.opacity,\n"
        "              l.visible, l.has_mask(), l.clipping_layer)))\n"
        "    print('merged', p.composite().size)\n";
    const auto [all, rc] = run("/usr/bin/python3 -c \"" + script + "\" " + saved[0].file.string() +
                               " " + saved[1].file.string());
    ASSERT_EQ(rc, 0) << all;
    for (const Saved& s : saved) {
      SCOPED_TRACE(s.name);
      // This file's part of the output: from its name to the next file's.
      const std::size_t from = all.find("file " + s.file.string() + "\n");
      ASSERT_NE(from, std::string::npos) << all;
      const std::string out = all.substr(from, all.find("\nfile ", from + 1) - from);
      for (const std::string& line : {std::string("size 300 40 ") + (s.sixteen ? "16" : "8"),
                                      std::string("Background|pixel|NORMAL|255|True|False|False"),
                                      std::string("Group|group|OVERLAY|255|True|False|False"),
                                      std::string("Raw photo|pixel|NORMAL|255|False|True|True"),
                                      std::string("Warmer|pixel|NORMAL|128|True|False|False"),
                                      std::string("Negative|pixel|NORMAL|255|True|False|False"),
                                      std::string("merged (300, 40)")})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
      // Bottom to top, a group's children inside it.
      EXPECT_LT(out.find("Background|"), out.find("Group|"));
      EXPECT_LT(out.find("Raw photo|"), out.find("Warmer|"));
    }
  }
  if (magick) {
    for (const Saved& s : saved) {
      SCOPED_TRACE(s.name);
      const auto [out, rc] = run("identify " + s.file.string());
      EXPECT_EQ(rc, 0) << out;
      EXPECT_NE(out.find("PSD 300x40"), std::string::npos) << out;
      const fs::path png = dir.path / ("merged-" + s.name + ".png");
      const auto [conv, prc] = run("/usr/bin/convert " + s.file.string() + "[0] " + png.string());
      EXPECT_EQ(prc, 0) << conv;
      EXPECT_TRUE(fs::exists(png));
    }
  }
  if (gimp) {
    // GIMP keeps its settings under HOME: a fresh one for the run. One batch loads both files
    // and names each one's count of top-level layers.
    std::string batch;
    for (const Saved& s : saved)
      batch += " -b \"(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \\\"" + s.file.string() +
               "\\\" \\\"" + s.file.string() + "\\\")))) (gimp-message (string-append \\\"" +
               s.name + " layers \\\" (number->string (car (gimp-image-get-layers img))))))\"";
    const auto [out, rc] = run(testcmd::gimp_batch(dir.path) + batch + " -b \"(gimp-quit 0)\"");
    EXPECT_EQ(rc, 0) << out;
    // Top level: the background, the group, the adjustment layer and the scanned negative.
    for (const Saved& s : saved)
      EXPECT_NE(out.find(s.name + " layers 4"), std::string::npos) << s.name << "\n" << out;
  }
}

}  // namespace
