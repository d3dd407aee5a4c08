#include "store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "notation.hpp"

namespace store {

std::string Store::encode(const std::map<std::string, std::string, std::less<>>& entries) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : entries) {
    std::string item;
    // Keys and texts that are not UTF-8 cannot be written in the notation; such an entry is left
    // out rather than corrupting the file.
    if (!notation::write_string(item, k)) continue;
    item += ':';
    if (!notation::write_string(item, v)) continue;
    if (!first) out += ",\n";
    out += item;
    first = false;
  }
  out += "}\n";
  return out;
}

std::optional<std::map<std::string, std::string, std::less<>>> Store::decode(std::string_view text) {
  const auto v = notation::parse(text);
  if (!v || v->kind != notation::Value::Kind::Map) return std::nullopt;
  std::map<std::string, std::string, std::less<>> entries;
  for (std::size_t i = 0; i + 1 < v->items.size(); i += 2) {
    const auto& k = v->items[i];
    const auto& t = v->items[i + 1];
    if (k.kind != notation::Value::Kind::String || t.kind != notation::Value::Kind::String) return std::nullopt;
    entries[k.text] = t.text;
  }
  return entries;
}

std::expected<Store, Error> Store::load(std::filesystem::path path) {
  Store s(std::move(path));
  std::ifstream in(s.path_, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(s.path_, ec) && !ec) return s;
    return std::unexpected(Error{"cannot read " + s.path_.string()});
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto entries = decode(text.str());
  if (!entries) return std::unexpected(Error{s.path_.string() + " is not a store file"});
  s.entries_ = std::move(*entries);
  return s;
}

Store Store::open(std::filesystem::path path) {
  auto loaded = load(path);
  return loaded ? std::move(*loaded) : Store(std::move(path));
}

std::optional<std::string> Store::get(std::string_view key) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void Store::set(std::string_view key, std::string text) { entries_[std::string(key)] = std::move(text); }

std::expected<void, Error> Store::flush() const {
  if (path_.empty()) return std::unexpected(Error{"the store has no file"});
  return write_replacing(path_, encode(entries_));
}

namespace {
std::atomic<unsigned long> g_temp_counter{0};
}  // namespace

std::filesystem::path temp_path(const std::filesystem::path& file, unsigned long pid, unsigned long n) {
  return file.parent_path() / fmt::format(".{}.{}-{}.tmp", file.filename().string(), pid, n);
}

std::expected<void, Error> write_replacing(const std::filesystem::path& file, std::string_view bytes,
                                           const std::function<void()>& before_rename) {
  const auto tmp = temp_path(file, static_cast<unsigned long>(::getpid()), g_temp_counter.fetch_add(1));
  const auto fail = [&tmp](std::string what, int err) {
    ::unlink(tmp.c_str());
    return std::unexpected(Error{fmt::format("{}: {}", what, std::strerror(err))});
  };
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(Error{fmt::format("cannot create {}: {}", tmp.string(), std::strerror(errno))});
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail("cannot write " + tmp.string(), err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // On disk before the rename, so a power cut cannot leave the new name on empty blocks.
  const bool synced = ::fsync(fd) == 0;
  const int sync_err = errno;
  if (::close(fd) != 0 || !synced) {
    const int err = synced ? errno : sync_err;
    return fail("cannot write " + tmp.string(), err);
  }
  if (before_rename) before_rename();
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    return fail("cannot replace " + file.string(), err);
  }
  return {};
}

}  // namespace store
