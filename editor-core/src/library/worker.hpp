// The catalogue worker: the body of the "library-chores" thread. It waits for the library
// browser's requests (read the photo list, set ratings and labels, take photos out of the
// catalogue), runs each against the process-wide catalogue and answers a list on the reply
// channel that the library's thumbnail threads share. Also the records that travel on those
// channels and `LibraryEntry`, the browser's record of one catalogued photo.
//
// The catalogue lock is held for one request's database part only: never while sidecars are
// written and never while a reply is sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalog/db.hpp"
#include "chan.hpp"

namespace library {

// The worker speaks the database's own types.
using catalog::Catalog;
using catalog::Locked;
using catalog::Result;
using catalog::Statement;

// One photo as the library lists it, from one row of LIST_SQL.
struct LibraryEntry {
  std::int64_t id = 0;
  std::string path;
  std::string fingerprint;
  bool offline = false;
  std::uint64_t added = 0;   // seconds since 1970
  std::uint64_t opened = 0;  // 0: registered by a folder scan and not opened since
  std::uint8_t rating = 0;   // 0..5
  std::string label;         // "" for none
  bool has_develop = false;
  std::uint64_t thumb_at = 0;  // 0: no thumbnail
  friend bool operator==(const LibraryEntry&, const LibraryEntry&) = default;
};

// One selected photo of the browser.
struct SelectedPhoto {
  std::string path;
  std::string fingerprint;
  std::int64_t id = 0;
  friend bool operator==(const SelectedPhoto&, const SelectedPhoto&) = default;
};

// The library list, newest opened first, then the higher id. The thumbnail stamp reads 0 for a
// row without a thumbnail.
inline constexpr std::string_view LIST_SQL =
    "SELECT id, path, fingerprint, offline, added, opened, rating, label, develop IS NOT NULL, "
    "CASE WHEN thumb IS NULL THEN 0 ELSE thumb_at END FROM photos ORDER BY opened DESC, id DESC";

inline constexpr int LIST_COLUMNS = 10;

// LIST_SQL's rows as read while the catalogue lock is held: each column's storage class and
// value, the texts copied into one buffer. Nothing is checked or converted yet, so that the lock
// is held for the reading alone (about 9 ms for 10,000 rows in buffers kept from the last list,
// against about 38 ms with the entries built inside in fresh memory).
struct ListedRows {
  struct Cell {
    std::uint8_t type = 0;   // SQLite's storage class
    std::uint32_t size = 0;  // a text's length in bytes
    std::int64_t value = 0;  // an integer, or a text's offset in `text`
  };
  std::vector<Cell> cells;  // LIST_COLUMNS per row
  std::string text;
};
// Reads the rows into `out`, emptied first. Its memory is kept: a reader that lists again and
// again into the same record does not spend the lock growing (and faulting in) fresh buffers.
Result<void> read_list_rows(const Locked& locked, Catalog& c, ListedRows& out);
// Converts the copied rows once the lock is released; one cell of the wrong type fails the list.
Result<std::vector<LibraryEntry>> entries_from_rows(const ListedRows& rows);

// ---- requests and replies ----

struct ListRequest {};
struct SetMarksRequest {
  std::vector<SelectedPhoto> photos;
  std::optional<std::string> label;  // present (even empty): set; absent: unchanged
  bool set_rating = false;
  std::uint8_t rating = 0;  // looked at only with set_rating
};
struct ForgetRequest {
  std::vector<SelectedPhoto> photos;
};
using LibraryRequest = std::variant<ListRequest, SetMarksRequest, ForgetRequest>;

// The identity of one stored thumbnail: its row and the row's thumbnail stamp.
struct ThumbKey {
  std::int64_t id = 0;
  std::uint64_t thumb_at = 0;
  friend bool operator==(const ThumbKey&, const ThumbKey&) = default;
};
// A decoded thumbnail for the grid: 8-bit RGBA rows.
struct ThumbImage {
  std::uint64_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct EntriesReply {
  std::vector<LibraryEntry> entries;
};
struct ThumbnailReply {
  ThumbKey key;
  ThumbImage image;
};
struct NoThumbnailReply {
  ThumbKey key;
};
struct BlackThumbnailReply {
  ThumbKey key;
};
struct ThumbnailMadeReply {
  std::int64_t id = 0;
  std::uint64_t thumb_at = 0;  // 0 when nothing was stored
};
// Sent when a SetMarks request could not be stored: the browser's marks are then not the
// catalogue's, and the user is told.
struct MarksNotKeptReply {
  bool busy = false;  // another program held the catalogue through every attempt
};
using LibraryReply = std::variant<EntriesReply, ThumbnailReply, NoThumbnailReply,
                                  BlackThumbnailReply, ThumbnailMadeReply, MarksNotKeptReply>;

// Shared by the browser and the running job. The job writes done and total; the browser sets
// cancel, which the job reads before each item.
struct LibraryProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> cancel{false};

  void set(std::uint64_t d, std::uint64_t t) {
    done.store(d, std::memory_order_relaxed);
    total.store(t, std::memory_order_relaxed);
  }
  bool cancelled() const { return cancel.load(std::memory_order_relaxed); }
};

// ---- the requests' work, each taking the catalogue lock itself ----

// The whole list, or the first error (no partial list).
Result<std::vector<LibraryEntry>> list_entries();
// The list on an open catalogue whose lock the caller holds.
Result<std::vector<LibraryEntry>> list_entries(const Locked& locked, Catalog& c);

// A busy catalogue is tried this many times, a busy timeout apart, before marks count as lost.
inline constexpr int MARKS_ATTEMPTS = 2;
// Sidecars the chores loop writes between two looks at its requests.
inline constexpr std::size_t SIDECAR_RUN = 32;

// Sets ratings (at most 5) and/or labels in one transaction; REVISION grows by 1 after the
// commit, even when nothing changed. A busy catalogue is tried again (MARKS_ATTEMPTS).
Result<void> store_marks(const SetMarksRequest& request);

// One photo's sidecar share of a SetMarks request.
struct MarksSidecar {
  SelectedPhoto photo;
  std::optional<std::string> label;
  bool set_rating = false;
  std::uint8_t rating = 0;
};
std::vector<MarksSidecar> marks_sidecars(const SetMarksRequest& request);
// Writes the marks into the photo's sidecar; a failure is passed over.
void write_marks_sidecar(const MarksSidecar& m);

// store_marks, then, only when the catalogue took them, each photo's sidecar marks: the sidecars
// never hold marks the catalogue does not.
Result<void> set_marks(const SetMarksRequest& request);

// Deletes the photos' rows in one transaction; REVISION grows by 1 after the commit. Files and
// sidecars stay.
Result<void> forget(const ForgetRequest& request);

// The "library-chores" loop: waits for requests until every sender is gone; after each request
// asks for a repaint. Ends too when a list cannot be delivered (the browser is gone). Marks go
// to the catalogue first, in one transaction; their sidecars are written afterwards, a few at a
// time between requests, counted in `sidecars` (done and total; both 0 once none waits). Marks
// the catalogue could not take are answered with MarksNotKeptReply and reach no sidecar.
void chores_worker(chan::Receiver<LibraryRequest> requests, chan::Sender<LibraryReply> replies,
                   std::function<void()> repaint, std::shared_ptr<LibraryProgress> sidecars);

}  // namespace library
