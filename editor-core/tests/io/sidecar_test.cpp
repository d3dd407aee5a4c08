#include "io/sidecar.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "develop/text.hpp"
#include "hooks.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace dt = develop_text;
using develop::DevelopDocument;

std::string sidecar_slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void sidecar_put(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

DevelopDocument settings(const std::string& fingerprint, float exposure) {
  DevelopDocument doc;
  doc.fingerprint = fingerprint;
  doc.develop.exposure = exposure;
  doc.has_develop = true;
  return doc;
}

TEST(Sidecar, Naming) {
  EXPECT_EQ(dt::sidecar_path("/photos/a.b.NEF"), fs::path("/photos/a.b.NEF.verdalux"));
  EXPECT_EQ(dt::sidecar_path("IMG_0001.CR2"), fs::path("IMG_0001.CR2.verdalux"));
  EXPECT_EQ(dt::sidecar_path("/photos/"), fs::path("/photos/.verdalux"));
}

TEST(Sidecar, WritesWholeAndLeavesNoRemnant) {
  const scratch::Dir dir("sidecar");
  const fs::path image = dir / "IMG_1.CR2";
  DevelopDocument doc = settings("fp", 1.5f);
  for (int i = 0; i < 30; ++i) {
    rawmask::Mask m;
    m.name = std::string(100, 'x');
    doc.develop.masks.edit().push_back(m);
  }
  ASSERT_TRUE(dt::write_sidecar(image, doc));
  const std::string first = sidecar_slurp(dt::sidecar_path(image));
  EXPECT_NE(first.find("\nfile=IMG_1.CR2\n"), std::string::npos);
  doc.develop.masks = {};
  ASSERT_TRUE(dt::write_sidecar(image, doc));
  const std::string second = sidecar_slurp(dt::sidecar_path(image));
  EXPECT_LT(second.size(), first.size());
  EXPECT_TRUE(second.ends_with("[geometry]\n"));
  const auto back = dt::read_sidecar(image);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->develop.exposure, 1.5f);
  EXPECT_TRUE(back->develop.masks.empty());
  // Only the sidecar is in the folder: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
}

TEST(Sidecar, FailuresAreReported) {
  const scratch::Dir dir("sidecar");
  EXPECT_FALSE(dt::write_sidecar(dir / "missing" / "a.CR2", settings("fp", 0)));
  EXPECT_FALSE(dt::write_sidecar(dir.path / "", settings("fp", 0)));  // no file name
  EXPECT_FALSE(fs::exists(dir / ".verdalux"));
  if (::geteuid() != 0) {  // root writes anywhere
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(dt::write_sidecar(locked / "a.CR2", settings("fp", 0)));
    fs::permissions(locked, fs::perms::owner_all);
  }
  // A sidecar that does not read counts as absent.
  sidecar_put(dir / "b.CR2.verdalux", "verdalux=x\n[develop]\nexposure=1\n");
  EXPECT_FALSE(dt::read_sidecar(dir / "b.CR2"));
  sidecar_put(dir / "c.CR2.verdalux", "verdalux=1\nlabel=\xff\n");
  EXPECT_FALSE(dt::read_sidecar(dir / "c.CR2"));
  // Oversized texts are refused before they are read.
  const auto big = dt::read_text_file(dir / "c.CR2.verdalux", 4);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, io::FileErrorKind::TooLarge);
}

TEST(Sidecar, RatingAndLabelWrites) {
  const scratch::Dir dir("sidecar");
  const fs::path image = dir / "a.NEF";
  const fs::path side = dt::sidecar_path(image);
  // A rating alone writes the six header lines; rating 0 with no label removes the file.
  ASSERT_TRUE(dt::store_rating_label(image, "fp", 3, std::nullopt));
  const std::string header = sidecar_slurp(side);
  EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 6);
  EXPECT_TRUE(header.starts_with("verdalux=1\nfile=a.NEF\nfingerprint=fp\nmodified="));
  EXPECT_TRUE(header.ends_with("rating=3\nlabel=\n"));
  ASSERT_TRUE(dt::store_rating_label(image, "fp", 0, std::nullopt));
  EXPECT_FALSE(fs::exists(side));
  ASSERT_TRUE(dt::store_rating_label(image, "fp", 0, ""));  // already missing: no error
  // With settings the whole document is rewritten, rating 0 included.
  ASSERT_TRUE(dt::store_develop(image, settings("fp", 2.0f)));
  ASSERT_TRUE(dt::store_rating_label(image, "fp", 4, "red"));
  ASSERT_TRUE(dt::store_develop(image, settings("fp", 3.0f)));  // keeps rating and label
  auto back = dt::read_sidecar(image);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rating, 4);
  EXPECT_EQ(back->label, "red");
  EXPECT_EQ(back->develop.exposure, 3.0f);
  ASSERT_TRUE(dt::store_rating_label(image, "fp", 0, ""));
  back = dt::read_sidecar(image);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->has_develop);
  EXPECT_EQ(back->rating, 0);
  // A new fingerprint carries the whole document over.
  ASSERT_TRUE(dt::move_fingerprint(image, "fp", "fp2"));
  EXPECT_EQ(dt::read_sidecar(image)->fingerprint, "fp2");
  EXPECT_EQ(dt::read_sidecar(image)->develop.exposure, 3.0f);
}

TEST(Sidecar, ForeignSettingsAreKept) {
  const scratch::Dir dir("sidecar");
  const fs::path image = dir / "a.NEF";
  const fs::path side = dt::sidecar_path(image);
  ASSERT_TRUE(dt::store_develop(image, settings("other", 1.0f)));
  const std::string foreign = sidecar_slurp(side);
  // Another photo's settings are not counted: this photo's rating gets a header-only sidecar,
  // and the other photo's file is moved aside rather than lost.
  ASSERT_TRUE(dt::store_rating_label(image, "mine", 3, std::nullopt));
  const auto now = dt::read_sidecar(image);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->fingerprint, "mine");
  EXPECT_FALSE(now->has_develop);
  fs::path kept = side;
  kept += ".kept";
  EXPECT_EQ(sidecar_slurp(kept), foreign);
  // Bytes that are not UTF-8 around a develop section are kept the same way, under the next name.
  sidecar_put(side, "verdalux=1\nfile=\xff\xfe\n[develop]\nexposure=1\n");
  ASSERT_TRUE(dt::store_rating_label(image, "mine", 0, std::nullopt));
  EXPECT_FALSE(fs::exists(side));
  fs::path kept2 = side;
  kept2 += ".kept-2";
  EXPECT_TRUE(sidecar_slurp(kept2).starts_with("verdalux=1\nfile=\xff"));
  // A foreign header-only sidecar holds no settings: it is simply replaced.
  ASSERT_TRUE(dt::store_rating_label(image, "other", 2, std::nullopt));
  ASSERT_TRUE(dt::store_rating_label(image, "mine", 5, std::nullopt));
  EXPECT_EQ(dt::read_sidecar(image)->rating, 5);
  EXPECT_FALSE(fs::exists(fs::path(side.string() + ".kept-3")));
}

// Lines a newer version put in a sidecar were dropped, and the file came back as version 1.
TEST(Sidecar, LinesOfANewerVersionSurviveEveryRewrite) {
  const scratch::Dir dir("sidecar");
  const fs::path image = dir / "a.NEF";
  const fs::path side = dt::sidecar_path(image);
  sidecar_put(side,
              "verdalux=2\nengine=9\nfile=a.NEF\nfingerprint=fp\nmodified=2030-01-01T00:00:00Z\n"
              "rating=2\nlabel=red\nsize=6 4\nalbum=Trip\n[develop]\nexposure=1.5\n"
              "glow=0.3\n[geometry]\ngeom=rotate 90\nperspective 1 2\n[faces]\nface=1 2 3 4\n"
              "rating=5\n");
  // The later version's section holds a "rating" key of its own: it is not this header's.
  const auto read = dt::read_sidecar(image);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->rating, 2);
  EXPECT_EQ(read->foreign.version, 2u);
  EXPECT_EQ(read->foreign.header, "album=Trip\n");
  EXPECT_EQ(read->foreign.develop, "glow=0.3\n");
  EXPECT_EQ(read->foreign.geometry, "perspective 1 2\n");
  EXPECT_EQ(read->foreign.sections, "[faces]\nface=1 2 3 4\nrating=5\n");
  const auto keeps_all = [&](const char* step) {
    const std::string text = sidecar_slurp(side);
    EXPECT_TRUE(text.starts_with("verdalux=2\n")) << step << "\n" << text;
    for (const char* line : {"\nalbum=Trip\n", "\nglow=0.3\n", "\nperspective 1 2\n",
                             "\n[faces]\nface=1 2 3 4\nrating=5\n"})
      EXPECT_NE(text.find(line), std::string::npos) << step << ": " << line << "\n" << text;
  };
  ASSERT_TRUE(dt::store_rating_label(image, "fp", 4, std::nullopt));
  keeps_all("rating");
  EXPECT_EQ(dt::read_sidecar(image)->rating, 4);
  // Settings made without reading the sidecar (an open photo's, a paste's) keep them too.
  ASSERT_TRUE(dt::store_develop(image, settings("fp", 0.5f)));
  keeps_all("develop");
  ASSERT_TRUE(dt::write_sidecar(image, settings("fp", 0.25f)));
  keeps_all("whole document");
  EXPECT_EQ(dt::read_sidecar(image)->develop.exposure, 0.25f);
  // Without marks or settings of ours the file still holds the other version's lines.
  ASSERT_TRUE(dt::store_rating_label(image, "fp", 0, std::nullopt));
  sidecar_put(side, "verdalux=2\nfile=a.NEF\nfingerprint=fp\nrating=1\nlabel=\nalbum=Trip\n");
  ASSERT_TRUE(dt::store_rating_label(image, "fp", 0, std::nullopt));
  ASSERT_TRUE(fs::exists(side));
  EXPECT_NE(sidecar_slurp(side).find("\nalbum=Trip\n"), std::string::npos);
}

// A sidecar that could not be read at all was logged as another photo's.
TEST(Sidecar, AnUnreadableSidecarIsLoggedAsSuch) {
  static std::vector<std::string> lines;
  static const bool hooked = hooks::set_log_hook([](std::string_view m) {
    if (m.find(" kept as ") != std::string_view::npos) lines.emplace_back(m);
  });
  (void)hooked;
  lines.clear();
  const scratch::Dir dir("sidecar");
  const fs::path image = dir / "a.NEF";
  const fs::path side = dt::sidecar_path(image);
  sidecar_put(side, "verdalux=1\nfile=\xff\n[develop]\nexposure=1\n");
  ASSERT_TRUE(dt::store_rating_label(image, "mine", 3, std::nullopt));
  ASSERT_TRUE(dt::store_develop(image, settings("other", 1.0f)));
  ASSERT_TRUE(dt::store_rating_label(image, "mine", 3, std::nullopt));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "unreadable sidecar kept as " + side.string() + ".kept");
  EXPECT_EQ(lines[1], "sidecar of another photo kept as " + side.string() + ".kept-2");
}

}  // namespace
