#include "store.hpp"
#include "scratch.hpp"

#include <unistd.h>
#include <atomic>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

std::string testing_read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class StoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path;
    path_ = dir_ / "settings.ron";
  }
  scratch::Dir scratch_{"store-test"};
  fs::path dir_, path_;
};

TEST_F(StoreFile, TextsComeBackUnchangedInTheNextRun) {
  // Sized by the literal itself: the text holds a NUL and multi-byte characters.
  static constexpr char kAwkward[] = "(a:\"q\\\"\")\n\t\0 ñ \u200b }";
  const std::string awkward(kAwkward, sizeof kAwkward - 1);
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

TEST_F(StoreFile, MissingFilesOpenEmptyAndWriteErrorsNameTheFile) {
  const store::Store none = store::Store::open(dir_ / "none.ron");
  EXPECT_TRUE(none.entries().empty());
  EXPECT_FALSE(none.damage());
  store::Store st = store::Store::open(dir_ / "missing" / "settings.ron");
  st.set("k", "v");
  const auto written = st.flush();  // its folder does not exist
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message,
            (dir_ / "missing" / "settings.ron").string() + ": No such file or directory");
  EXPECT_FALSE(store::Store{}.flush().has_value());
}

std::vector<fs::path> kept_copies(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("settings.ron.unreadable-"))
      out.push_back(e.path());
  return out;
}

// A damaged file gives what can be read, and is kept beside itself before it is replaced.
TEST_F(StoreFile, DamagedFilesKeepWhatCanBeReadAndAreKeptBeforeTheyAreReplaced) {
  struct Case {
    std::string text;
    std::map<std::string, std::string, std::less<>> readable;
  };
  const std::string whole =
      "{\"imgui\":\"[Window]\",\n\"settings-v1\":\"(lang:Es)\",\n\"z\":\"last\"}\n";
  const Case cases[] = {
      // One entry with a value of another kind: the others stay.
      {"{\"imgui\":1,\n\"settings-v1\":\"(lang:Es)\"}", {{"settings-v1", "(lang:Es)"}}},
      {"{\"a\":(x:[1,\"}\"]),\"settings-v1\":\"(lang:Es)\",\"b\":{\"c\":\"d\"}}",
       {{"settings-v1", "(lang:Es)"}}},
      // Cut off: the entries before the cut stay.
      {whole.substr(0, whole.find("\"z\"") + 6),
       {{"imgui", "[Window]"}, {"settings-v1", "(lang:Es)"}}},
      {whole.substr(0, 30), {{"imgui", "[Window]"}}},
      // Random bytes, or an empty file: nothing can be read.
      {std::string("\x8f\x02{\xff\"\x00zq", 9), {}},
      {"", {}},
      {"[\"a\",\"b\"]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const auto& p : kept_copies(dir_)) fs::remove(p);
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.text;
    store::Store st = store::Store::open(path_);
    EXPECT_EQ(st.entries(), c.readable);
    ASSERT_TRUE(st.damage());
    EXPECT_NE(st.damage()->find(path_.string()), std::string::npos) << *st.damage();

    st.set("settings-v1", "(lang:En)");
    const auto first = st.flush();
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_TRUE(first->kept_copy);
    EXPECT_EQ(kept_copies(dir_), std::vector<fs::path>{*first->kept_copy});
    EXPECT_EQ(testing_read(*first->kept_copy), c.text);  // the user's bytes, unchanged
    EXPECT_EQ(store::Store::open(path_).get("settings-v1"), "(lang:En)");
    EXPECT_FALSE(st.damage());
    // Later saves of the same run keep no further copies.
    const auto second = st.flush();
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->kept_copy);
    EXPECT_EQ(kept_copies(dir_).size(), 1u);
  }
}

TEST_F(StoreFile, AFileThatCannotBeKeptIsNotReplaced) {
  fs::create_directories(path_);  // a folder where the file should be: neither readable nor copied
  store::Store st = store::Store::open(path_);
  ASSERT_TRUE(st.damage());
  EXPECT_EQ(*st.damage(), "cannot read " + path_.string() + ": Is a directory");
  st.set("k", "v");
  const auto written = st.flush();
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().message.find("cannot keep a copy of " + path_.string()),
            std::string::npos)
      << written.error().message;
  EXPECT_TRUE(fs::is_directory(path_));
}

TEST(StoreText, CopiesAreNamedByTheUtcDateAndTime) {
  EXPECT_EQ(store::unreadable_copy_name("/d/settings.ron", 1700000000),
            "/d/settings.ron.unreadable-20231114-221320");
  EXPECT_EQ(store::unreadable_copy_name("settings.ron", 0),
            "settings.ron.unreadable-19700101-000000");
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
  for (const char* bad :
       {"", "[", "{\"k\":}", "{\"k\":\"v\"", "{\"k\" \"v\"}", "{\"k\":\"v\"} x", "{\"k\":\"\\q\"}"})
    EXPECT_FALSE(store::Store::decode(bad)) << bad;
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

// What a writer reported, in order; the test reads it after the writer has finished.
struct Reports {
  std::mutex mutex;
  std::vector<std::expected<store::Store::Flushed, store::Error>> got;
  store::Writer::Report report() {
    return [this](const std::expected<store::Store::Flushed, store::Error>& r) {
      std::lock_guard lock(mutex);
      got.push_back(r);
    };
  }
};

// Copies handed over while a write is under way wait; only the newest of them is written.
TEST_F(StoreFile, TheWriterWritesTheNewestCopyAndDropsTheOnesItOvertook) {
  std::mutex gate;
  std::unique_lock held(gate);  // the writer's first report waits here
  std::atomic<int> reports = 0;
  store::Store st(dir_ / "new folder" / "settings.ron");
  {
    store::Writer writer(st, [&](const std::expected<store::Store::Flushed, store::Error>& r) {
      EXPECT_TRUE(r.has_value()) << r.error().message;
      if (reports++ == 0) std::lock_guard wait_for_test(gate);
    });
    st.set("n", "0");
    writer.write(st);
    while (!fs::exists(dir_ / "new folder" / "settings.ron")) std::this_thread::yield();
    for (int n = 1; n <= 5; ++n) {
      st.set("n", std::to_string(n));
      writer.write(st);
    }
    st.set("n", "not handed over");
    held.unlock();
    writer.wait();
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(store::Store::open(st.path()).get("n"), "5");
    st.set("n", "6");
    writer.write(st);
  }  // the end of the writer still writes what it was handed
  EXPECT_EQ(reports, 3);
  EXPECT_EQ(store::Store::open(st.path()).get("n"), "6");
  // Only the store file is left: every temporary file was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "new folder"), fs::directory_iterator{}),
            1);
}

// The writer takes over a damaged file's keeping: one copy before the first write, none later;
// a write that fails is reported with the file's name.
TEST_F(StoreFile, TheWriterKeepsADamagedFileOnceAndReportsFailures) {
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << "{\"a\":\"b\",";
  store::Store st = store::Store::open(path_);
  ASSERT_TRUE(st.damage());
  Reports reports;
  {
    store::Writer writer(st, reports.report());
    EXPECT_FALSE(st.damage());  // the writer keeps the copy now
    for (const char* v : {"1", "2"}) {
      st.set("v", v);
      writer.write(st);
      writer.wait();
    }
  }
  ASSERT_EQ(reports.got.size(), 2u);
  ASSERT_TRUE(reports.got[0].has_value());
  ASSERT_TRUE(reports.got[0]->kept_copy);
  EXPECT_EQ(testing_read(*reports.got[0]->kept_copy), "{\"a\":\"b\",");
  ASSERT_TRUE(reports.got[1].has_value());
  EXPECT_FALSE(reports.got[1]->kept_copy);
  EXPECT_EQ(kept_copies(dir_).size(), 1u);
  EXPECT_EQ(store::Store::open(path_).get("v"), "2");

  // A file where the folder should be: the folder cannot be made.
  std::ofstream(dir_ / "plain") << "x";
  store::Store blocked(dir_ / "plain" / "settings.ron");
  Reports failed;
  {
    store::Writer writer(blocked, failed.report());
    writer.write(blocked);
  }
  ASSERT_EQ(failed.got.size(), 1u);
  ASSERT_FALSE(failed.got[0].has_value());
  EXPECT_NE(failed.got[0].error().message.find("cannot create " + (dir_ / "plain").string()),
            std::string::npos)
      << failed.got[0].error().message;
}

}  // namespace
