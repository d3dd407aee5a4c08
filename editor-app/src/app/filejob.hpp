// The application's single slot for a file being written: a save, an export or a merge. Sharing one
// slot keeps at most one file write in flight, gives "busy.wait" the label of whichever job runs,
// and lets quitting wait for either. The slot lives in the App; each kind's poller empties it when
// its result (or the worker's disconnection) arrives. UI thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "app/openjob.hpp"
#include "chan.hpp"
#include "job.hpp"
#include "psd/write.hpp"

namespace filejob {

// What the save worker sends: what the save wrote, kept for the next save of the same document.
using SaveResult = std::expected<psd::SavedChannels, openjob::FileError>;
// What the export workers send: the written file's name, or why it failed.
using ExportReply = std::expected<std::string, openjob::FileError>;
// What the merge worker sends: the written DNG's path, or the translated text of why it failed.
using MergeReply = std::expected<std::filesystem::path, std::string>;

struct Save {
  chan::Receiver<SaveResult> receiver;
  std::uint64_t document = 0;
  std::uint64_t revision = 0;  // the document's revision when the job started
};

struct Export {
  chan::Receiver<ExportReply> receiver;
};

struct Merge {
  chan::Receiver<MergeReply> receiver;
};

struct FileJob {
  std::variant<Save, Export, Merge> kind;
  std::string label;  // translated busy text ("Saving {}…", "Exporting {}…", "Merging {} photos…")
  std::filesystem::path target;
  job::JobPtr job;  // may be empty when the worker has nothing to cancel
};

}  // namespace filejob
