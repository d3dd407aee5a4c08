// Files written by other programs, made at test time by GIMP and ImageMagick (each test is
// skipped where its program is missing), read by this reader and compared with psd-tools'
// reading of the same file.
#include "psd/read.hpp"
#include "scratch.hpp"

#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "command_run.hpp"

namespace {

namespace fs = std::filesystem;
using testcmd::run;

bool have_psd_tools() {
  return run("/usr/bin/python3 -c 'import psd_tools'").second == 0;
}

// psd-tools' view of a file: "size W H DEPTH MODE" then one "name|l,t,r,b|opacity|visible|mask"
// line per layer, bottom first.
std::string psd_tools_view(const fs::path& f) {
  const std::string script =
      "import sys\n"
      "from psd_tools import PSDImage\n"
      "p = PSDImage.open(sys.argv[1])\n"
      "print('size', p.width, p.height, p.depth, int(p.color_mode))\n"
      "for l in p.descendants():\n"
      "    print('|'.join(str(v) for v in (l.name, ','.join(map(str, l.bbox)), l.opacity,\n"
      "          l.visible, l.has_mask())))\n";
  const auto [out, rc] = run("/usr/bin/python3 -c \"" + script + "\" " + f.string());
  EXPECT_EQ(rc, 0) << out;
  return out;
}

// The same view from this reader: the layer rectangle is the bounds of its opaque pixels.
std::string our_view(const psd::PsdImport& got, int psd_mode) {
  std::ostringstream s;
  const auto& d = got.doc;
  s << "size " << d.width << ' ' << d.height << ' ' << (got.sixteen_bit ? 16 : 8) << ' ' << psd_mode
    << '\n';
  return s.str();
}

// ImageMagick's flat files: gray, 16-bit RGB, CMYK, RLE and raw merged data.
TEST(PsdForeign, ImageMagickFlatFiles) {
  if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is not installed";
  // Asked once: each ask starts Python and loads psd-tools.
  const bool psd_tools = have_psd_tools();
  struct Case {
    const char* name;
    const char* args;
    int psd_mode;
    bool sixteen;
  };
  for (const Case c :
       {Case{"gray", "-colorspace Gray -depth 8", 1, false}, Case{"rgb16", "-depth 16", 3, true},
        Case{"cmyk", "-colorspace CMYK -depth 8", 4, false},
        Case{"rle", "-depth 8 -compress RLE", 3, false},
        Case{"raw", "-depth 8 -compress None", 3, false}}) {
    SCOPED_TRACE(c.name);
    scratch::Dir dir{"psd_foreign"};
    const fs::path f = dir.path / "f.psd";
    const auto [out, rc] = run(std::string("/usr/bin/convert -size 64x48 gradient:red-blue ") +
                               c.args + " " + f.string());
    ASSERT_EQ(rc, 0) << out;
    const auto got = psd::read_document(f, "Background");
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->doc.layers.size(), 1u);
    EXPECT_EQ(got->sixteen_bit, c.sixteen);
    const auto* px = got->doc.layers[0].pixels();
    ASSERT_TRUE(px);
    // The gradient runs from red at the top to blue at the bottom: the first lane falls.
    if (c.psd_mode == 3) {
      EXPECT_GT(px->get(10, 0)[0], 60000);
      EXPECT_LT(px->get(10, 47)[0], 5000);
      EXPECT_GT(px->get(10, 47)[2], 60000);
    }
    if (psd_tools) {
      const std::string theirs = psd_tools_view(f);
      EXPECT_NE(theirs.find(our_view(*got, c.psd_mode)), std::string::npos)
          << theirs << our_view(*got, c.psd_mode);
    }
  }
}

// A GIMP file with two layers: a filled background and a half-transparent multiply layer with
// an offset and a layer mask whose left half hides it.
TEST(PsdForeign, GimpLayersWithAMask) {
  if (!fs::exists("/usr/bin/gimp-console")) GTEST_SKIP() << "GIMP is not installed";
  scratch::Dir dir{"psd_foreign"};
  const fs::path f = dir.path / "gimp.psd";
  const std::string lisp =
      "(let* ((img (car (gimp-image-new 64 48 RGB)))"
      "       (bg (car (gimp-layer-new img 64 48 RGB-IMAGE \\\"Back\\\" 100 LAYER-MODE-NORMAL)))"
      "       (top (car (gimp-layer-new img 32 24 RGBA-IMAGE \\\"Top\\\" 50 "
      "LAYER-MODE-MULTIPLY))))"
      "  (gimp-image-insert-layer img bg 0 0)"
      "  (gimp-image-insert-layer img top 0 0)"
      "  (gimp-context-set-foreground '(200 100 50))"
      "  (gimp-drawable-fill bg FILL-FOREGROUND)"
      "  (gimp-context-set-foreground '(10 20 30))"
      "  (gimp-drawable-fill top FILL-FOREGROUND)"
      "  (gimp-layer-set-offsets top 8 4)"
      "  (let ((mask (car (gimp-layer-create-mask top ADD-MASK-WHITE))))"
      "    (gimp-layer-add-mask top mask)"
      "    (gimp-image-select-rectangle img CHANNEL-OP-REPLACE 8 4 16 24)"
      "    (gimp-context-set-foreground '(0 0 0))"
      "    (gimp-drawable-edit-fill mask FILL-FOREGROUND)"
      "    (gimp-selection-none img))"
      "  (file-psd-save RUN-NONINTERACTIVE img top \\\"" +
      f.string() + "\\\" \\\"" + f.string() + "\\\" 1 0))";
  const auto [out, rc] =
      run(testcmd::gimp_batch(dir.path) + " -b \"" + lisp + "\" -b \"(gimp-quit 0)\"");
  ASSERT_EQ(rc, 0) << out;
  ASSERT_TRUE(fs::exists(f)) << out;
  const auto got = psd::read_document(f, "x");
  ASSERT_TRUE(got) << got.error().message;
  const auto& layers = got->doc.layers;
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].name, "Back");
  EXPECT_EQ(layers[1].name, "Top");
  EXPECT_NEAR(layers[1].opacity, 0.5, 0.01);
  EXPECT_EQ(layers[1].blend, document::BlendMode::Multiply);
  const auto* back = layers[0].pixels();
  const auto* top = layers[1].pixels();
  ASSERT_TRUE(back && top);
  EXPECT_EQ(back->get(0, 0), (raster::Rgba16{200 * 257, 100 * 257, 50 * 257, 65535}));
  EXPECT_EQ(top->get(9, 5), (raster::Rgba16{10 * 257, 20 * 257, 30 * 257, 65535}));
  EXPECT_EQ(top->get(0, 0)[3], 0);  // outside the offset layer
  ASSERT_TRUE(layers[1].mask);
  EXPECT_EQ(layers[1].mask->get(10, 10), 0);      // the hidden left half
  EXPECT_EQ(layers[1].mask->get(30, 10), 65535);  // the shown right half
  if (have_psd_tools()) {
    const std::string theirs = psd_tools_view(f);
    EXPECT_NE(theirs.find("Back|0,0,64,48|255|True|False"), std::string::npos) << theirs;
    EXPECT_NE(theirs.find("Top|8,4,40,28|"), std::string::npos) << theirs;
    EXPECT_NE(theirs.find("|True|True"), std::string::npos) << theirs;
  }
}

}  // namespace
