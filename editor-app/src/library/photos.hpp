// The library's photo files on the application's side: which selected photos are open in a tab
// (their current layers count, not the file), opening a photo file that is not open as a
// document, what the library's jobs are given of the program, and the threads they run on.
//
// split_open_photos runs on the UI thread; the rest on the library's worker threads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "chan.hpp"
#include "document/mod.hpp"
#include "io/mod.hpp"
#include "library/jobs.hpp"
#include "library/preview.hpp"
#include "text.hpp"

namespace app {
struct App;
}
namespace jobs {
struct Opening;
}

namespace library_ui {

namespace fs = std::filesystem;

// The photos open in a tab, each with a copy of that tab's current layers (tiles shared), and
// the others; both in the order given.
struct SplitPhotos {
  std::vector<std::pair<library::SelectedPhoto, document::DocumentContent>> open;
  std::vector<library::SelectedPhoto> closed;
};
SplitPhotos split_open_photos(const std::vector<library::SelectedPhoto>& photos,
                              const app::App& app);

// The export list: first the open photos with their layers, then the others as files.
std::vector<library::ExportItem> export_items(SplitPhotos split);

// A photo file as a document, through the open path's readers: a camera RAW file decoded and
// developed at full size into one layer named "RAW" (its pixels then show its key, so the job's
// full-size develop passes it over), a PSD, any other image as one layer named "Background".
std::expected<document::DocumentContent, io::FileError> load_document(const fs::path& path);

// The program's readers for the library's thumbnails of files that are not open: a camera RAW
// without stored settings gives its embedded picture, otherwise it is developed with its
// settings; PSDs and other pictures open as documents. The GPU composite makes the picture.
library::PreviewReaders preview_readers();

// The program's services for the library jobs: the readers above, the GPU's full-size develop
// and composite, the camera RAW test and the thumbnail maker.
library::JobServices job_services(text::Lang lang);

// Starts a "library" thread running one job; its message arrives on the returned receiver.
// False (and the job dropped, its receiver disconnected) when the thread could not start.
using JobBody = std::function<library::LibraryJobMessage()>;
bool spawn_worker(JobBody body, chan::Sender<library::LibraryJobMessage> reply);

// Starts a "catalog" thread running `body` (registering an opened photo, the start-up check).
bool spawn_catalog_worker(std::function<void()> body);

// The catalogue's hooks in the application: an opened photo is registered on a "catalog"
// thread, a closed one has its thumbnail made and stored on a "thumbnail" thread.
void wire_catalog(app::App& app, jobs::Opening& opening);

}  // namespace library_ui
