#include "store.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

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

Store Store::open(std::filesystem::path path) {
  Store s;
  s.path_ = std::move(path);
  std::ifstream in(s.path_, std::ios::binary);
  if (!in) return s;
  std::ostringstream text;
  text << in.rdbuf();
  if (auto entries = decode(text.str())) s.entries_ = std::move(*entries);
  return s;
}

std::optional<std::string> Store::get(std::string_view key) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void Store::set(std::string_view key, std::string text) { entries_[std::string(key)] = std::move(text); }

std::expected<void, Error> Store::flush() const {
  if (path_.empty()) return std::unexpected(Error{"the store has no file"});
  const std::string text = encode(entries_);
  auto tmp = path_;
  tmp.replace_filename("." + path_.filename().string() + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(Error{"cannot write " + tmp.string() + ": " + std::strerror(errno)});
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return std::unexpected(Error{"cannot write " + tmp.string()});
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path_, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return std::unexpected(Error{"cannot replace " + path_.string() + ": " + ec.message()});
  }
  return {};
}

}  // namespace store
