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

#include "io/mod.hpp"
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

std::expected<void, Error> write_replacing(const std::filesystem::path& file, std::string_view bytes,
                                           const std::function<void()>& before_rename) {
  auto out = io::AtomicFile::create(file);
  if (!out) return std::unexpected(Error{out.error().message});
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (auto r = out->write(std::span(data, bytes.size())); !r) return std::unexpected(Error{r.error().message});
  if (before_rename) before_rename();
  if (auto r = out->finish(); !r) return std::unexpected(Error{r.error().message});
  return {};
}

}  // namespace store
