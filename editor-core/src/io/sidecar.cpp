#include "io/sidecar.hpp"

#include <chrono>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "develop/text.hpp"
#include "hooks.hpp"
#include "notation.hpp"

namespace develop_text {

namespace fs = std::filesystem;
using develop::DevelopDocument;

namespace {

std::uint64_t now_seconds() {
  const auto t = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return t > 0 ? static_cast<std::uint64_t>(t) : 0;
}

std::unexpected<io::FileError> no_file_name(const fs::path& image) {
  return std::unexpected(
      io::FileError{fmt::format("no file name in \"{}\": a sidecar needs one", image.string()),
                    io::FileErrorKind::NotFound});
}

// What lies at the sidecar's place, as the writers see it.
struct Present {
  bool exists = false;
  std::optional<DevelopDocument> doc;  // readable, with a valid first line
  bool valuable = false;               // holds develop settings we could not take in: never lose it
  bool damaged = false;                // valuable because it could not be read as a settings text
};

Present look(const fs::path& side, const std::string& fingerprint) {
  Present p;
  std::error_code ec;
  const auto status = fs::symlink_status(side, ec);
  if (!fs::exists(status)) return p;
  p.exists = true;
  // Anything but a file (a folder, a FIFO) is no sidecar to keep; the write then fails on it.
  if (!fs::is_regular_file(fs::status(side, ec))) return p;
  auto text = read_text_file(side, MAX_TEXT_BYTES);
  if (text) p.doc = parse(*text);
  if (p.doc && p.doc->fingerprint == fingerprint) return p;  // ours
  // Not counted. A file we could not read as text is kept whatever it holds; a readable one only
  // when it carries develop settings (another photo's header-only file is simply replaced).
  p.valuable = !text || text->find("[develop]") != std::string::npos;
  p.damaged = p.valuable && !p.doc;
  p.doc.reset();
  return p;
}

// Moves a file we must not overwrite to the first free "<sidecar>.kept[-n]" name; the log says
// whether it was another photo's settings or a file that could not be read as settings at all.
std::expected<void, io::FileError> keep_aside(const fs::path& side, const Present& present) {
  const std::string_view what = present.damaged ? "unreadable sidecar" : "sidecar of another photo";
  for (int n = 1; n <= 100; ++n) {
    fs::path kept = side;
    kept += n == 1 ? std::string(".kept") : fmt::format(".kept-{}", n);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(kept, ec))) continue;
    fs::rename(side, kept, ec);
    if (ec) return std::unexpected(io::io_error(io::IoError{ec, ec.message()}, true));
    hooks::log(fmt::format("{} kept as {}", what, kept.string()));
    return {};
  }
  return std::unexpected(
      io::FileError{fmt::format("{} {} and no name is free to keep it", side.string(),
                                present.damaged ? "cannot be read" : "belongs to another photo"),
                    io::FileErrorKind::Write});
}

std::expected<void, io::FileError> write_text(const fs::path& side, const std::string& text) {
  return io::write_atomic(
      side, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string image_name(const fs::path& image) {
  return notation::lossy_utf8(image.filename().string());
}

// Writes `text` at the sidecar's place, first keeping a foreign file that holds settings.
std::expected<void, io::FileError> replace(const fs::path& side, const Present& present,
                                           const std::string& text) {
  if (present.valuable)
    if (auto kept = keep_aside(side, present); !kept) return kept;
  return write_text(side, text);
}

std::expected<void, io::FileError> remove_sidecar(const fs::path& side, const Present& present) {
  if (present.valuable) return keep_aside(side, present);
  std::error_code ec;
  fs::remove(side, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(io::io_error(io::IoError{ec, ec.message()}, true));
  return {};
}

// Item 2 and the tail of item 3: whole, removed or header-only.
std::expected<void, io::FileError> write_settled(const fs::path& image, const fs::path& side,
                                                 const Present& present,
                                                 const DevelopDocument& doc) {
  if (doc.has_develop)
    return replace(side, present, write_document(doc, image_name(image), now_seconds()));
  // Lines another program keeps there make the file worth keeping even without our marks.
  if (doc.rating == 0 && doc.label.empty() && doc.foreign.empty())
    return remove_sidecar(side, present);
  return replace(side, present, write_header_only(doc, image_name(image), now_seconds()));
}

}  // namespace

fs::path sidecar_path(const fs::path& image) {
  if (!image.has_filename()) return image / ".verdalux";
  fs::path side = image;
  side += ".verdalux";
  return side;
}

std::expected<std::string, io::FileError> read_text_file(const fs::path& path, std::size_t max) {
  // Only regular files: a FIFO at a sidecar's place would otherwise stall the reader.
  auto source = io::Source::open(path);
  if (!source) return std::unexpected(source.error());
  if (source->size() > max)
    return std::unexpected(
        io::FileError{fmt::format("{} holds {} bytes, more than the {} a settings text may have",
                                  path.string(), source->size(), max),
                      io::FileErrorKind::TooLarge});
  auto bytes = source->read_all();
  if (!bytes) return std::unexpected(io::io_error(bytes.error(), false));
  std::string text(bytes->begin(), bytes->end());
  if (!notation::valid_utf8(text))
    return std::unexpected(io::FileError{fmt::format("{} is not UTF-8 text", path.string()),
                                         io::FileErrorKind::Corrupt});
  return text;
}

std::optional<DevelopDocument> read_sidecar(const fs::path& image) {
  if (!image.has_filename()) return std::nullopt;
  const auto text = read_text_file(sidecar_path(image), MAX_TEXT_BYTES);
  if (!text) return std::nullopt;
  return parse(*text);
}

namespace {

// A document made without reading this photo's sidecar takes over the lines of it that this
// program does not know.
void carry_foreign(DevelopDocument& doc, const Present& present) {
  if (present.doc && doc.foreign.empty()) doc.foreign = present.doc->foreign;
}

}  // namespace

std::expected<void, io::FileError> write_sidecar(const fs::path& image,
                                                 const DevelopDocument& doc) {
  if (!image.has_filename()) return no_file_name(image);
  const fs::path side = sidecar_path(image);
  const Present present = look(side, doc.fingerprint);
  DevelopDocument out = doc;
  carry_foreign(out, present);
  return replace(side, present, write_document(out, image_name(image), now_seconds()));
}

std::expected<void, io::FileError> store_develop(const fs::path& image, DevelopDocument doc) {
  if (!image.has_filename()) return no_file_name(image);
  const fs::path side = sidecar_path(image);
  const Present present = look(side, doc.fingerprint);
  if (present.doc) {
    doc.rating = present.doc->rating;
    doc.label = present.doc->label;
  }
  carry_foreign(doc, present);
  return replace(side, present, write_document(doc, image_name(image), now_seconds()));
}

std::expected<void, io::FileError> store_rating_label(const fs::path& image,
                                                      const std::string& fingerprint,
                                                      std::optional<std::uint8_t> rating,
                                                      std::optional<std::string> label) {
  if (!image.has_filename()) return no_file_name(image);
  const fs::path side = sidecar_path(image);
  const Present present = look(side, fingerprint);
  DevelopDocument doc;
  if (present.doc) {
    doc = *present.doc;
  } else {
    doc.fingerprint = fingerprint;
  }
  if (rating) doc.rating = std::min<std::uint8_t>(*rating, 5);
  if (label) doc.label = std::move(*label);
  return write_settled(image, side, present, doc);
}

std::expected<void, io::FileError> move_fingerprint(const fs::path& image,
                                                    const std::string& old_fingerprint,
                                                    const std::string& new_fingerprint) {
  if (!image.has_filename()) return no_file_name(image);
  const fs::path side = sidecar_path(image);
  const Present present = look(side, old_fingerprint);
  if (!present.doc) return {};  // nothing of this photo to carry over
  DevelopDocument doc = *present.doc;
  doc.fingerprint = new_fingerprint;
  return write_settled(image, side, present, doc);
}

}  // namespace develop_text
