/*
 * Keeps compiled kernels and pipeline cache data as one file per key, and hands content back only
 * after the whole file has been checked against its header. The kernel pair and the byte-string
 * pair share one reader and one writer, and differ in file extension and in the SPIR-V checks made
 * on words. Each load or store takes its folder as an argument; the process-wide choice of folder
 * sits apart, behind a mutex. Failures come back as none or false, so a caller can treat them as a
 * cache miss.
 */
#include "gpu/shader_cache.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "hash.hpp"
#include "io/mod.hpp"

namespace gpu::shader_cache {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view PRODUCT = "verdalux";
constexpr std::string_view KERNELS_FOLDER = "kernels";
// An entry: this magic, the key's two hashes, the content's size in bytes and its hash, the
// content.
constexpr std::array<char, 8> MAGIC = {'V', 'L', 'X', 'S', 'P', 'V', '1', '\n'};
// 40 bytes: the magic at 0, the key's hashes at 8 and 16, the size at 24, the content hash at 32.
// load_entry reads at these offsets, so store_entry must write the fields in this order.
constexpr std::size_t HEADER = 8 + 4 * 8;
constexpr std::uint32_t SPIRV_MAGIC = 0x07230203;
// Entries far beyond any kernel's or pipeline cache's size are not sound entries.
constexpr std::uint64_t MOST_BYTES = std::uint64_t{256} << 20;

// Two independently keyed hashes: a 128-bit name, so that two texts sharing one is out of reach.
std::array<std::uint64_t, 2> key_hash(std::string_view key) {
  const auto bytes = std::as_bytes(std::span(key.data(), key.size()));
  // These hashes form both the file name and the header's key check, so changing either constant
  // makes every existing entry unreachable.
  return {hash::siphash13(bytes, 0x766c78u, 1), hash::siphash13(bytes, 0x6b726eu, 2)};
}

std::uint64_t content_hash(std::span<const std::uint8_t> bytes) {
  return hash::siphash13(std::as_bytes(bytes), 0x737076u, 3);
}

// Lowest byte first whatever the host's order: 0x0102 is written as 02 01 and six zeros. get_u64
// reverses this.
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

struct FolderSlot {
  std::mutex mutex;
  // Tells "not decided yet" from "decided to have none", which an empty `dir` alone could not.
  bool set = false;
  std::optional<fs::path> dir;
};

FolderSlot& folder_slot() {
  static FolderSlot& slot = *new FolderSlot();  // compiles may run during exit
  return slot;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> cache_dir(const EnvFn& env) {
  // A variable that is set but empty counts as absent, so an empty XDG_CACHE_HOME falls through to
  // HOME.
  if (auto v = env("XDG_CACHE_HOME"); v && !v->empty()) return fs::path(*v) / PRODUCT;
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".cache" / PRODUCT;
  return std::nullopt;
}

std::optional<fs::path> folder() {
  FolderSlot& slot = folder_slot();
  const std::lock_guard lk(slot.mutex);
  // The environment is consulted at most once; a set_folder call made earlier, even with none,
  // keeps it from being read here.
  if (!slot.set) {
    if (auto d = cache_dir()) slot.dir = *d / KERNELS_FOLDER;
    slot.set = true;
  }
  return slot.dir;
}

void set_folder(std::optional<fs::path> dir) {
  FolderSlot& slot = folder_slot();
  const std::lock_guard lk(slot.mutex);
  slot.dir = std::move(dir);
  slot.set = true;
}

fs::path entry_path(const fs::path& dir, std::string_view key, std::string_view extension) {
  const auto h = key_hash(key);
  return dir / fmt::format("{:016x}{:016x}{}", h[0], h[1], extension);
}

namespace {

std::optional<std::vector<std::uint8_t>> load_entry(const fs::path& file, std::string_view key) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::array<std::uint8_t, HEADER> head{};
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
  if (std::memcmp(head.data(), MAGIC.data(), MAGIC.size()) != 0) return std::nullopt;
  const auto h = key_hash(key);
  // Catches a file that was renamed or copied to another key's name.
  if (get_u64(&head[8]) != h[0] || get_u64(&head[16]) != h[1]) return std::nullopt;
  const std::uint64_t size = get_u64(&head[24]);
  // Checked before the allocation, so a damaged size field can't ask for a huge buffer. Empty
  // content can be stored but reads back as absent.
  if (size == 0 || size > MOST_BYTES) return std::nullopt;
  std::vector<std::uint8_t> bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    return std::nullopt;
  if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;  // longer than written
  if (content_hash(bytes) != get_u64(&head[32])) return std::nullopt;
  return bytes;
}

bool store_entry(const fs::path& dir, const fs::path& file, std::string_view key,
                 std::span<const std::uint8_t> content) {
  std::error_code ec;
  // A folder that already exists is no error here.
  fs::create_directories(dir, ec);
  if (ec) return false;
  std::vector<std::uint8_t> bytes(MAGIC.begin(), MAGIC.end());
  bytes.reserve(HEADER + content.size());
  const auto h = key_hash(key);
  put_u64(bytes, h[0]);
  put_u64(bytes, h[1]);
  put_u64(bytes, content.size());
  put_u64(bytes, content_hash(content));
  bytes.insert(bytes.end(), content.begin(), content.end());
  return io::write_atomic(file, bytes).has_value();
}

}  // namespace

std::optional<std::vector<std::uint32_t>> load(const fs::path& dir, std::string_view key) {
  const auto bytes = load_entry(entry_path(dir, key), key);
  // load_entry never returns empty content, so a size divisible by 4 means at least one word and
  // words[0] below exists.
  if (!bytes || bytes->size() % 4 != 0) return std::nullopt;
  std::vector<std::uint32_t> words(bytes->size() / 4);
  std::memcpy(words.data(), bytes->data(), bytes->size());
  if (words[0] != SPIRV_MAGIC) return std::nullopt;
  return words;
}

bool store(const fs::path& dir, std::string_view key, std::span<const std::uint32_t> words) {
  // Words go out in the host's byte order, so an entry written on a machine of the other order
  // fails the magic comparison in load.
  const auto* p = reinterpret_cast<const std::uint8_t*>(words.data());
  return store_entry(dir, entry_path(dir, key), key, {p, words.size_bytes()});
}

std::optional<std::vector<std::uint8_t>> load_bytes(const fs::path& dir, std::string_view key) {
  return load_entry(entry_path(dir, key, ".bin"), key);
}

bool store_bytes(const fs::path& dir, std::string_view key, std::span<const std::uint8_t> bytes) {
  return store_entry(dir, entry_path(dir, key, ".bin"), key, bytes);
}

bool pipeline_data_fits(std::span<const std::uint8_t> data, std::uint32_t vendor,
                        std::uint32_t device, std::span<const std::uint8_t, 16> uuid) {
  // Four 32-bit fields and the 16-byte UUID, 32 bytes in all. The header's own size field may be
  // larger, but not beyond the data.
  constexpr std::size_t SIZE = 4 * 4 + 16;
  if (data.size() < SIZE) return false;
  std::uint32_t head[4];
  std::memcpy(head, data.data(), sizeof head);
  return head[0] >= SIZE && head[0] <= data.size() && head[1] == 1 && head[2] == vendor &&
         head[3] == device && std::memcmp(data.data() + 16, uuid.data(), uuid.size()) == 0;
}

}  // namespace gpu::shader_cache
