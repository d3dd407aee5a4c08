/*
 * Turns a key-to-text map into escaped text and back, and puts that text on disk. save builds the
 * text with to_text and hands it to write_replacing, which fills a temporary file, flushes it and
 * renames it into place; load reads the bytes and passes them to from_text, which drives Reader
 * over them. append_quoted and Reader::quoted are two halves of one format, so an escape added to
 * the first must be understood by the second. Parse and file errors come back as texts in
 * std::expected.
 */
#include "store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace store {
namespace {

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        else
          out.push_back(c);
    }
  }
  out.push_back('"');
}

struct Reader {
  std::string_view text;
  std::size_t pos = 0;

  void skip_space() {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r' || text[pos] == '\t')) ++pos;
  }
  // A mismatch consumes nothing but white space, so a caller can try one character and then
  // another at the same place.
  bool eat(char c) {
    skip_space();
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  std::expected<std::string, std::string> quoted() {
    if (!eat('"')) return std::unexpected(fmt::format("expected a string at byte {}", pos));
    std::string out;
    while (pos < text.size()) {
      const char c = text[pos++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos >= text.size()) break;
      const char e = text[pos++];
      switch (e) {
        case '"': case '\\': case '\'': out.push_back(e); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case '0': out.push_back('\0'); break;
        case 'u': {
          if (pos >= text.size() || text[pos] != '{') return std::unexpected("bad escape");
          const std::size_t close = text.find('}', pos);
          // Both positions are those of the braces, so a distance of 3 means two hex digits. The
          // value is then at most 0xff and fits the single byte pushed below.
          if (close == std::string_view::npos || close - pos > 3) return std::unexpected("bad escape");
          unsigned v = 0;
          for (std::size_t i = pos + 1; i < close; ++i) {
            const char h = text[i];
            const int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
            if (d < 0) return std::unexpected("bad escape");
            v = v * 16 + static_cast<unsigned>(d);
          }
          out.push_back(static_cast<char>(v));
          pos = close + 1;
          break;
        }
        default: return std::unexpected("bad escape");
      }
    }
    return std::unexpected("unterminated string");
  }
};

// Gives each write in this process its own temporary name; the pid in the name keeps processes
// apart.
std::atomic<unsigned long> g_temp_counter{0};

}  // namespace

std::optional<std::string> Store::get(std::string_view key) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void Store::set(std::string_view key, std::string value) { entries_.insert_or_assign(std::string(key), std::move(value)); }

std::string to_text(const Store& s) {
  std::string out = "{\n";
  for (const auto& [key, value] : s.entries()) {
    out += "    ";
    append_quoted(out, key);
    out += ": ";
    append_quoted(out, value);
    out += ",\n";
  }
  out += "}\n";
  return out;
}

std::expected<Store, std::string> from_text(std::string_view text) {
  Reader r{text};
  if (!r.eat('{')) return std::unexpected("the store does not begin with {");
  Store s;
  // Tried before each entry, which accepts both an empty store and the comma that to_text leaves
  // after the last entry.
  while (!r.eat('}')) {
    auto key = r.quoted();
    if (!key) return std::unexpected(key.error());
    if (!r.eat(':')) return std::unexpected("expected :");
    auto value = r.quoted();
    if (!value) return std::unexpected(value.error());
    // A key that appears twice keeps its last value.
    s.set(*key, std::move(*value));
    if (!r.eat(',')) {
      if (!r.eat('}')) return std::unexpected("expected , or }");
      break;
    }
  }
  r.skip_space();
  if (r.pos != text.size()) return std::unexpected("text after the store");
  return s;
}

std::expected<Store, std::string> load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // Absence must be certain: if the check itself fails, ec is set and the caller gets an error
    // rather than an empty store. A file that exists with no bytes in it is an error too, since
    // from_text wants the opening brace.
    if (!std::filesystem::exists(file, ec) && !ec) return Store{};
    return std::unexpected(fmt::format("cannot read {}", file.string()));
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  return from_text(buf.str());
}

std::filesystem::path temp_path(const std::filesystem::path& file, unsigned long pid, unsigned long n) {
  return file.parent_path() / fmt::format(".{}.{}-{}.tmp", file.filename().string(), pid, n);
}

std::expected<void, std::string> write_replacing(const std::filesystem::path& file, std::string_view text,
                                                  const std::function<void()>& before_rename) {
  const auto tmp = temp_path(file, static_cast<unsigned long>(::getpid()), g_temp_counter.fetch_add(1));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", tmp.string(), std::strerror(errno)));
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    // A signal before any byte was written is no failure; the same range is tried again. A short
    // write just advances p and goes round once more.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(fmt::format("cannot write {}: {}", tmp.string(), std::strerror(err)));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // On disk before the rename, so a power cut cannot leave the new name on empty blocks.
  const bool synced = ::fsync(fd) == 0;
  // Saved before close, which may overwrite errno. The close below runs whether or not the flush
  // worked, so the descriptor is released on both paths.
  const int sync_err = errno;
  if (::close(fd) != 0 || !synced) {
    const int err = synced ? errno : sync_err;
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("cannot write {}: {}", tmp.string(), std::strerror(err)));
  }
  if (before_rename) before_rename();
  // The temporary file sits in the same directory, so the rename stays within one file system and
  // swaps the content in one step.
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("cannot replace {}: {}", file.string(), std::strerror(err)));
  }
  return {};
}

std::expected<void, std::string> save(const Store& s, const std::filesystem::path& file) {
  std::error_code ec;
  // ec is not examined: if the directory could not be made, creating the temporary file in it
  // fails and that error is returned. A bare file name has no parent to make.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  return write_replacing(file, to_text(s));
}

}  // namespace store
