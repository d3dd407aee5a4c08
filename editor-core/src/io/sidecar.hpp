// Sidecar files: the develop document of one photo kept beside it as "<file name>.verdalux",
// so that settings, rating and label travel with the photo when the catalogue is not at hand.
//
// Every write goes through the program's atomic writer: a crash or a full disk leaves the old
// sidecar whole, never a truncated one. A file at the sidecar's place that belongs to another
// photo (another fingerprint) and holds develop settings, or that cannot be read as text at all,
// is never overwritten or removed: it is first moved aside to "<sidecar>.kept" (or ".kept-2"
// ...) and the move is logged. Callable from any thread; two writers of one photo at once are the
// caller's to avoid.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "develop/mod.hpp"
#include "io/mod.hpp"

namespace develop_text {

// The image's whole file name with ".verdalux" appended, in the image's folder; ".verdalux"
// in the path's folder when the path has no file name.
std::filesystem::path sidecar_path(const std::filesystem::path& image);

// A whole settings text file, refused (kind TooLarge) above `max` bytes and (kind Corrupt) when
// it is not valid UTF-8.
std::expected<std::string, io::FileError> read_text_file(const std::filesystem::path& path,
                                                         std::size_t max);

// The sidecar's document; nothing when it is missing, unreadable, not UTF-8, too large or its
// first line is refused. Callers use it only when its fingerprint is the photo's.
std::optional<develop::DevelopDocument> read_sidecar(const std::filesystem::path& image);

// Writes the whole document (dated now) as the image's sidecar. A path without a file name is
// refused.
std::expected<void, io::FileError> write_sidecar(const std::filesystem::path& image,
                                                 const develop::DevelopDocument& doc);

// The three writes the catalogue drives. Each reads the present sidecar first and counts it only
// when its fingerprint is `doc.fingerprint` / `fingerprint`.
//
// Storing develop settings: the document takes the rating and label of a counted sidecar.
std::expected<void, io::FileError> store_develop(const std::filesystem::path& image,
                                                 develop::DevelopDocument doc);
// Storing a rating (at most 5) and/or a label. With develop settings the whole document is
// written; without, a rating of 0 with an empty label removes the sidecar (a missing one is no
// error), anything else writes the header-only document.
std::expected<void, io::FileError> store_rating_label(const std::filesystem::path& image,
                                                      const std::string& fingerprint,
                                                      std::optional<std::uint8_t> rating,
                                                      std::optional<std::string> label);
// The photo got a new fingerprint: a counted sidecar is rewritten under the new one.
std::expected<void, io::FileError> move_fingerprint(const std::filesystem::path& image,
                                                    const std::string& old_fingerprint,
                                                    const std::string& new_fingerprint);

}  // namespace develop_text
