/*
 * Checks that a key-value store survives its text form and its file, and that an interrupted save
 * keeps the previous file. One sample store with awkward strings goes through text, through a file
 * in a scratch folder and through a write cut short in a child process. Whole stores are compared,
 * so a lost or altered entry fails the test.
 */
#include "store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_env.hpp"

namespace {

using testenv::read_file;
using testenv::TempDir;
using testenv::write_file;
namespace fs = std::filesystem;

store::Store sample() {
  store::Store s;
  s.set("settings-v1", "(lang:En,brush:(60.0,0.6,0.35),brush_tool:\"Brush\")");
  s.set("imgui", "[Window][A]\nPos=1,2\n\n");
  // The explicit length, counted in bytes, carries the value past its embedded nul, where
  // construction from a bare literal would stop.
  s.set("odd", std::string("quote \" back \\ tab \t nul \0 bell \x07 é {}", 36));
  s.set("", "");
  return s;
}

TEST(Store, TextRoundTrip) {
  const store::Store s = sample();
  const auto back = store::from_text(store::to_text(s));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(store::from_text("{}").value(), store::Store{});
  EXPECT_EQ(store::from_text(" {\n \"k\" : \"v\" \n}\n").value().get("k"), "v");
}

TEST(Store, RefusesOtherTexts) {
  for (const char* bad : {"", "[", "{\"k\":}", "{\"k\":\"v\"", "{\"k\" \"v\"}", "{\"k\":\"v\"} x", "{\"k\":\"\\q\"}"})
    EXPECT_FALSE(store::from_text(bad)) << bad;
}

TEST(Store, SaveAndLoad) {
  TempDir tmp;
  // The data folder does not exist yet, so the save has to create it.
  const fs::path file = tmp.path / "data/settings.ron";
  EXPECT_EQ(store::load(file).value(), store::Store{});  // missing: empty
  ASSERT_TRUE(store::save(sample(), file));
  EXPECT_EQ(store::load(file).value(), sample());
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename(), "settings.ron");  // no temporary left behind
}

TEST(Store, TemporaryName) {
  EXPECT_EQ(store::temp_path("/d/settings.ron", 42, 3), "/d/.settings.ron.42-3.tmp");
}

TEST(StoreDeathTest, AKillBetweenWriteAndRenameLeavesTheOldFile) {
  TempDir tmp;
  const fs::path file = tmp.path / "settings.ron";
  store::Store old_store;
  old_store.set("settings-v1", "old");
  ASSERT_TRUE(store::save(old_store, file));
  // The statement runs in a child process, whose hook exits with 9 once the replacement is written
  // but not yet renamed. That status proves the hook was reached; the parent then reads the file
  // the child left.
  EXPECT_EXIT(
      {
        store::Store fresh = sample();
        (void)store::write_replacing(file, store::to_text(fresh), [] { _exit(9); });
      },
      testing::ExitedWithCode(9), "");
  EXPECT_EQ(store::load(file).value(), old_store);
  ASSERT_TRUE(store::save(sample(), file));
  EXPECT_EQ(store::load(file).value(), sample());
}

}  // namespace
