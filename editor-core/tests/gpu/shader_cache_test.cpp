/*
 * Checks the on-disk cache of compiled shader words and the test that decides whether saved
 * pipeline cache data may be offered to the driver. Entries are stored in a temporary folder,
 * sometimes damaged byte by byte, and loaded again: a load gives back exactly the stored words or
 * nothing. The folder lookup and the pipeline data check take their input as arguments, so those
 * tests need neither a particular environment nor a GPU.
 */
#include "gpu/shader_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace sc = gpu::shader_cache;

// Names a folder after the process and the running test, so parallel test programs stay apart. The
// constructor clears leftovers but creates nothing, which makes store create the folder itself.
// Two objects alive in one test would share a path.
struct TempDir {
  fs::path path;
  TempDir() {
    path =
        fs::temp_directory_path() / ("shader-cache-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// A file that can't be opened reads as an empty vector, not as an error.
std::vector<char> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& p, const std::vector<char>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::vector<std::uint32_t> WORDS = {0x07230203, 0x00010500, 7, 42, 0xdeadbeef};

TEST(ShaderCacheDir, FollowsTheCacheVariablesThenHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> want;
  };
  const Case cases[] = {
      {{{"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, fs::path("/c/verdalux")},
      {{{"HOME", "/h"}}, fs::path("/h/.cache/verdalux")},
      {{{"XDG_CACHE_HOME", ""}, {"HOME", "/h"}}, fs::path("/h/.cache/verdalux")},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Stands in for the process environment. A missing name gives nullopt while an empty value
    // stays an empty string, and the third case shows that the empty one falls back to HOME too.
    const auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(sc::cache_dir(env), c.want);
  }
}

TEST(ShaderCacheEntry, StoredWordsReadBackUnderTheirKeyOnly) {
  TempDir d;
  ASSERT_TRUE(sc::store(d.path, "source a", WORDS));
  EXPECT_EQ(sc::load(d.path, "source a"), WORDS);
  EXPECT_FALSE(sc::load(d.path, "source b"));
  EXPECT_NE(sc::entry_path(d.path, "source a"), sc::entry_path(d.path, "source b"));
  // No temporary file is left beside the entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path), fs::directory_iterator()), 1);
}

TEST(ShaderCacheEntry, DamagedOrForeignEntriesReadAsAbsentAndAreReplaced) {
  // Each entry breaks a freshly stored file in one way. The flipped word keeps the file's length,
  // so only a check of the contents can refuse it.
  const std::vector<std::pair<const char*, std::function<void(std::vector<char>&)>>> damages = {
      {"empty", [](auto& b) { b.clear(); }},
      {"truncated header", [](auto& b) { b.resize(20); }},
      {"truncated words", [](auto& b) { b.pop_back(); }},
      {"longer", [](auto& b) { b.push_back('x'); }},
      {"flipped word", [](auto& b) { b[b.size() - 2] ^= 0x10; }},
      {"other magic", [](auto& b) { b[0] = 'X'; }},
      {"other key", [](auto& b) { b[9] ^= 0x01; }},
  };
  for (const auto& [what, damage] : damages) {
    // Made anew on each turn at the same path; the destructor of the previous turn has removed the
    // earlier entry.
    TempDir d;
    ASSERT_TRUE(sc::store(d.path, "key", WORDS));
    const fs::path file = sc::entry_path(d.path, "key");
    auto bytes = read_all(file);
    damage(bytes);
    write_all(file, bytes);
    EXPECT_FALSE(sc::load(d.path, "key")) << what;
    // The damaged file is still in place, so store has to overwrite it and not take its presence
    // as a hit.
    ASSERT_TRUE(sc::store(d.path, "key", WORDS)) << what;
    EXPECT_EQ(sc::load(d.path, "key"), WORDS) << what;
  }
}

TEST(ShaderCacheEntry, ForeignFileUnderTheNameOfAnotherKeyIsNotTaken) {
  TempDir d;
  ASSERT_TRUE(sc::store(d.path, "one", WORDS));
  // Imitates two keys that lead to the same file name: the entry is intact, and only the key
  // recorded inside tells that it belongs to another source.
  fs::copy_file(sc::entry_path(d.path, "one"), sc::entry_path(d.path, "two"));
  EXPECT_FALSE(sc::load(d.path, "two"));
}

TEST(ShaderCacheEntry, AFolderThatCantBeWrittenOnlyMissesTheCache) {
  TempDir d;
  fs::create_directories(d.path);
  // A regular file in the middle of the path stops folder creation even for root, whom missing
  // write permission would not stop.
  write_all(d.path / "file", {'x'});
  EXPECT_FALSE(sc::store(d.path / "file" / "kernels", "key", WORDS));
  EXPECT_FALSE(sc::load(d.path / "file" / "kernels", "key"));
}

TEST(PipelineCacheData, OnlyDataOfThisDriverAndDeviceIsOffered) {
  const std::array<std::uint8_t, 16> uuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The header the driver writes: its size, version 1, vendor, device, the cache's UUID.
  const auto data = [&](std::uint32_t size, std::uint32_t version, std::uint32_t vendor,
                        std::uint32_t device, std::uint8_t uuid0, std::size_t length) {
    std::vector<std::uint8_t> d(length);
    const std::uint32_t words[] = {size, version, vendor, device};
    // Copies no more than the vector holds, so lengths below 16 bytes are possible too.
    std::memcpy(d.data(), words, std::min(length, sizeof words));
    // The UUID fills bytes 16 to 31, so shorter data goes without it; the truncated case has the
    // four words but only zeros after them.
    if (length >= 32) {
      std::memcpy(d.data() + 16, uuid.data(), 16);
      d[16] = uuid0;
    }
    return d;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool fits;
  };
  // Every refused case but the empty one departs from the first row in a single argument. A header
  // size of 80 exceeds the 64 bytes present, and 16 is less than the 32 the header needs.
  const Case cases[] = {
      {"its own", data(32, 1, 0x10005, 7, 1, 64), true},
      {"header only", data(32, 1, 0x10005, 7, 1, 32), true},
      {"other vendor", data(32, 1, 0x10de, 7, 1, 64), false},
      {"other device", data(32, 1, 0x10005, 8, 1, 64), false},
      {"other driver build", data(32, 1, 0x10005, 7, 99, 64), false},
      {"other header version", data(32, 2, 0x10005, 7, 1, 64), false},
      {"header size too small", data(16, 1, 0x10005, 7, 1, 64), false},
      {"header size beyond the data", data(80, 1, 0x10005, 7, 1, 64), false},
      {"truncated", data(32, 1, 0x10005, 7, 1, 20), false},
      {"empty", {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sc::pipeline_data_fits(c.bytes, 0x10005, 7, uuid), c.fits) << c.what;
}

}  // namespace
