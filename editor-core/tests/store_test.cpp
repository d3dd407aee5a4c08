#include "store.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class StoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("store-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = dir_ / "settings.ron";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, path_;
};

TEST_F(StoreFile, TextsComeBackUnchangedInTheNextRun) {
  const std::string awkward = std::string("(a:\"q\\\"\")\n\t\0 ñ \u200b }", 23);
  {
    store::Store st = store::Store::open(path_);
    EXPECT_FALSE(st.get("settings-v1").has_value());
    st.set("settings-v1", "(lang:En)");
    st.set("settings-v1-unread", awkward);
    st.set("toolkit", "[Window][Debug]\nPos=60,60\n");
    ASSERT_TRUE(st.flush().has_value());
  }
  const store::Store again = store::Store::open(path_);
  EXPECT_EQ(again.get("settings-v1"), "(lang:En)");
  EXPECT_EQ(again.get("settings-v1-unread"), awkward);
  EXPECT_EQ(again.get("toolkit"), "[Window][Debug]\nPos=60,60\n");
  EXPECT_EQ(again.entries().size(), 3u);
  // Only the store file is left: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
}

TEST_F(StoreFile, DamagedOrMissingFilesOpenEmpty) {
  for (const char* text : {"", "{\"a\":\"b\"", "{\"a\":1}", "[\"a\",\"b\"]", "\xff"}) {
    std::ofstream(path_, std::ios::trunc) << text;
    EXPECT_TRUE(store::Store::open(path_).entries().empty()) << text;
  }
  EXPECT_TRUE(store::Store::open(dir_ / "none.ron").entries().empty());
  store::Store st = store::Store::open(dir_ / "missing" / "settings.ron");
  st.set("k", "v");
  EXPECT_FALSE(st.flush().has_value());  // its folder does not exist
  EXPECT_FALSE(store::Store{}.flush().has_value());
}

using Entries = std::map<std::string, std::string, std::less<>>;

Entries sample() {
  return {{"settings-v1", "(lang:En,brush:(60.0,0.6,0.35),brush_tool:\"Brush\")"},
          {"imgui", "[Window][A]\nPos=1,2\n\n"},
          {"odd", std::string("quote \" back \\ tab \t nul \0 bell \x07 é {}", 36)},
          {"", ""}};
}

TEST(StoreText, RoundTripsAndRefusesOtherTexts) {
  EXPECT_EQ(store::Store::decode(store::Store::encode(sample())), sample());
  EXPECT_EQ(store::Store::decode("{}"), Entries{});
  EXPECT_EQ(store::Store::decode(" {\n \"k\" : \"v\" \n}\n"), (Entries{{"k", "v"}}));
  for (const char* bad : {"", "[", "{\"k\":}", "{\"k\":\"v\"", "{\"k\" \"v\"}", "{\"k\":\"v\"} x", "{\"k\":\"\\q\"}"})
    EXPECT_FALSE(store::Store::decode(bad)) << bad;
}

TEST_F(StoreFile, LoadTellsAMissingFileFromADamagedOne) {
  const auto missing = store::Store::load(path_);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->entries().empty());
  EXPECT_EQ(missing->path(), path_);
  std::ofstream(path_, std::ios::trunc) << "{\"a\":1}";
  EXPECT_FALSE(store::Store::load(path_));
  EXPECT_FALSE(store::Store::load(dir_));  // a folder cannot be read
}

using StoreFileDeathTest = StoreFile;

TEST_F(StoreFileDeathTest, AKillBetweenWriteAndRenameLeavesTheOldFile) {
  store::Store old_store(path_);
  old_store.set("settings-v1", "old");
  ASSERT_TRUE(old_store.flush());
  EXPECT_EXIT((void)store::write_replacing(path_, store::Store::encode(sample()), [] { _exit(9); }),
              testing::ExitedWithCode(9), "");
  EXPECT_EQ(store::Store::open(path_).entries(), old_store.entries());
  ASSERT_TRUE(store::write_replacing(path_, store::Store::encode(sample())));
  EXPECT_EQ(store::Store::open(path_).entries(), sample());
}

}  // namespace
