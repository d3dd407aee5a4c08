// Keeping sidecars and the catalogue in step with what the user does: rating and label changes
// written into a photo's sidecar, a rewritten photo file's row and sidecar moved to its new
// fingerprint, and the "developments" writer that stores open photos' develop settings in their
// sidecars and the catalogue without holding up the interface.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "catalog/db.hpp"
#include "chan.hpp"
#include "develop/mod.hpp"
#include "io/mod.hpp"

namespace library {

// Writes a rating (when `set_rating`, at most 5) and/or a label into the photo's sidecar: the
// whole document when it has develop settings, the short marks form otherwise, or no sidecar
// when neither a rating nor a label remains.
std::expected<void, io::FileError> write_sidecar_marks(const std::filesystem::path& path,
                                                       const std::string& fingerprint,
                                                       bool set_rating, std::uint8_t rating,
                                                       std::optional<std::string> label);

// Moves a sidecar that carries `old_fingerprint` to `new_fingerprint`, keeping what it holds.
std::expected<void, io::FileError> rekey_sidecar(const std::filesystem::path& path,
                                                 const std::string& old_fingerprint,
                                                 const std::string& new_fingerprint);

// For a photo file the program has just rewritten: its row takes the new fingerprint (REVISION
// rises) and its sidecar is moved to it. Failures change nothing and are dropped.
void refresh_fingerprint(const std::filesystem::path& path);

using SidecarResult = std::expected<void, io::FileError>;
using StoreResult = catalog::Result<void>;

struct DevelopmentsMessage {
  // Stores `doc` for the photo: sidecar first, then the catalogue; `done` runs afterwards on the
  // "developments" thread with both outcomes.
  struct Store {
    std::filesystem::path path;
    develop::DevelopDocument doc;
    std::function<void(SidecarResult, StoreResult)> done;
  };
  // Answered with one empty message once everything queued before it was handled.
  struct Flush {
    chan::Sender<std::monostate> reply;
  };
  std::variant<Store, Flush> body;
};

// The process-wide queue of develop settings to store. The first call creates it and starts the
// "developments" thread, which then lives as long as the process; messages are handled one at a
// time in arrival order, so a later store for one photo always wins.
class Developments {
 public:
  void send(DevelopmentsMessage message);
};
Developments& DEVELOPMENTS();

}  // namespace library
