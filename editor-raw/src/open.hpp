// Opening a camera raw file: metadata and the size guard, the stored settings from the sidecar, a
// staged decode that gives a preview developed from a half-size decode before the whole light is
// in, and the document with its raw layer and reduced copy; the "raw" thread that finishes the
// whole light of a staged open; and the functions the develop session runs (its decode steps
// here, its GPU develop its own).
//
// The open runs on the caller's thread (the window's "load" thread), the whole light on a "raw"
// thread of the caller's spawner; the results travel as values (Opened, the session's
// one-message channels).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "develop/mod.hpp"
#include "document/mod.hpp"
#include "io/mod.hpp"
#include "job.hpp"
#include "lib.hpp"
#include "raster/pack.hpp"
#include "raw/decoded.hpp"
#include "session/mod.hpp"

namespace editor_raw {

namespace fs = std::filesystem;

// The program's decode of a raw file's bytes at full size: its own linear DNGs first, else the
// raw library with the demosaic of `kind` at `quality`, then the decode-time processing (which
// measures blur, noise and chromatic aberration). Errors carry the library's code and text.
// `data_errors`, when given, receives the number of damaged parts the decoder reported.
std::expected<raw::Decoded, RawError> decode_prepared(std::span<const std::uint8_t> bytes,
                                                      std::uint32_t kind, std::uint32_t quality,
                                                      const std::int32_t* cancel,
                                                      std::chrono::steady_clock::time_point start,
                                                      std::uint32_t* data_errors = nullptr);

// "LibRaw {code}: {text}", kind Cancelled for the library's cancelled code, else Corrupt.
io::FileError open_error(const RawError& e);

// The develop settings stored for these bytes (fingerprint): the sidecar's when it belongs to
// them and holds develop settings, else those the photo catalogue last stored for any copy of
// the same contents (its rating and label with them). None when neither has any.
std::optional<develop::DevelopDocument> stored_develop(const fs::path& path,
                                                       std::string_view fingerprint);

// The develop document to store for the raw file the document was opened from, with the file's
// path, when its settings differ from those last stored; they are then marked stored (a write
// that fails is not tried again for the same settings). Nothing when nothing changed, the
// document has no raw file of its own, or its sidecar failed before. The fingerprint is the one
// recorded when the layer was made.
std::optional<std::pair<fs::path, develop::DevelopDocument>> develop_to_store(
    document::Document& doc);

// develop_to_store, written into the file's sidecar (keeping the sidecar's rating and label).
std::expected<void, io::FileError> store_develop(document::Document& doc);

// The settings of a new raw layer: the defaults for the decode, the stored record over them
// (except `scan`, which stays off), and the process the file was decoded with.
develop::Develop layer_develop(const raw::Decoded& decoded,
                               const std::optional<develop::DevelopDocument>& stored,
                               std::uint8_t process);

struct OpenRequest {
  fs::path path;
  std::string file_name;    // names the file in the log
  std::string source_name;  // the raw layer's source name
  std::string layer_name;
  std::uint64_t preview_size = 0;  // the reduced copy's limit
  job::JobPtr job;                 // its cancel word stops the decode
  // Starts the "raw" thread that finishes the whole light of a staged open.
  session::Spawner spawner;
  // Called once the whole light of a staged open is in (may be empty).
  std::function<void()> wake;
  // Called with the file's bytes once they are read, before any pixel is decoded (may be empty).
  std::function<void(std::span<const std::uint8_t>)> on_read;
  // The canvas's size in physical pixels (0: unknown). A photo that fits it well below the
  // reduced copy's size is first developed at the size it is shown, which costs a fraction of
  // the preview's develop, and handed over as it is drawn (on_first_picture, may be empty);
  // the opened decode carries it on for the view to show until the preview is composed.
  std::uint64_t screen_width = 0, screen_height = 0;
  std::function<void(const raster::ByteImage&)> on_first_picture;
};

// The scale of the picture an open develops first for a w x h photo on a screen of sw x sh:
// the photo fitted to the screen, at least session::LIVE_MIN_SIDE on its longer side; none when
// the screen is unknown or the reduced copy's scale is not well above it.
std::optional<float> first_picture_scale(std::uint64_t w, std::uint64_t h, std::uint64_t sw,
                                         std::uint64_t sh, float reduced_scale);

// What an opened raw file gives the window: the full-size document whose layer waits for its
// develop, its reduced copy holding the preview, and the decode for the develop session.
struct Opened {
  document::DocumentContent doc, reduced;
  session::OpenDecode decode;
  // The picture developed first at the screen's size, when one was (the session's live part).
  std::optional<session::ScreenPart> first;
  std::uint32_t data_errors = 0;  // damaged parts the decoder reported; the window warns
};

// The whole raw open of one file. Without a GPU the preview stays mid-gray and the open still
// succeeds (the develop session reports the missing GPU); any other GPU failure fails the open.
std::expected<Opened, io::FileError> open_file(const OpenRequest& request);

// A raw file opened and developed at full size in one step, for a picture that is needed whole
// at once (placing the photo into a document as a layer): the file's bytes `bytes` read from
// `path` (whose sidecar and catalogue entry give the stored settings), one raw layer named
// `layer_name` whose key is that of the picture it holds, ProPhoto RGB. The job's cancel word
// stops the decode; the develop runs as the job. Without a GPU the open fails, since there
// would be nothing to show.
std::expected<document::DocumentContent, io::FileError> open_document(
    const fs::path& path, std::span<const std::uint8_t> bytes, const std::string& layer_name,
    const job::JobPtr& job);

// The develop session's ways out for this program: the spawner, this layer's decode steps and
// the session's own GPU develop functions.
session::Services session_services(session::Spawner spawner);

}  // namespace editor_raw
