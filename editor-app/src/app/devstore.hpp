// Keeping open photos' develop settings stored while the user works: once a second at most the
// changed settings of each open document are handed to the catalogue's "developments" writer
// (its sidecar, then its catalogue row), sidecar writes that kept the settings nowhere come back
// as notices, and once the user rests the open documents' catalogue thumbnails are brought up to
// date. The step and the notice drain run on the UI thread; the completion runs on the writer's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "chan.hpp"
#include "library/sidecars.hpp"

namespace app {

struct App;
struct Ui;

// Settings that reached neither their sidecar nor the catalogue: the user is told once.
struct SidecarNotice {
  std::uint64_t doc_id = 0;
  std::string file_name;  // empty when the path has no file name
};

// What a store job's completion carries from the UI thread to the writer's thread.
struct SidecarWritten {
  chan::Sender<SidecarNotice> notices;
  std::string path;  // the photo's path as display text, for the log
  std::uint64_t doc_id = 0;
  std::string file_name;
  std::function<void()> wake;   // asks the interface for a frame; safe from any thread
  std::filesystem::path image;  // the photo, to look for the sidecar its write left behind
};

// The completion of one develop write: a failed sidecar is logged; when the catalogue did not
// store the settings either, or an older sidecar is still there (an open reads it before the
// catalogue, so the newer settings would be lost), the notice goes to the App and the interface
// is woken. A notice whose receiver is gone is dropped.
void on_sidecar_written(SidecarWritten captured, library::SidecarResult sidecar,
                        library::StoreResult stored);

// Seconds between two looks for changed settings, and of rest before tab thumbnails are due.
inline constexpr double DEVELOP_STORE_INTERVAL_S = 1.0;
inline constexpr double TAB_THUMBNAIL_REST_S = 1.2;

// The App's side of it (input clock seconds, which never runs backwards).
struct DevelopStore {
  DevelopStore() {
    auto [tx, rx] = chan::make<SidecarNotice>();
    notices_tx = std::move(tx);
    notices = std::move(rx);
  }
  chan::Sender<SidecarNotice> notices_tx;  // cloned into every completion
  chan::Receiver<SidecarNotice> notices;
  std::optional<double> last_check;  // when the settings were last compared
  double last_input = -std::numeric_limits<double>::infinity();
};

// The frame's step: notices shown (and their documents flagged), changed settings sent when a
// second has passed, tab thumbnails refreshed after a rest with no button held. Asks for the
// frame at which the next look or the rest falls due.
void store_developments(App& app, Ui& ui);

}  // namespace app
