// The library grid's thumbnail threads: one "thumb-load" thread reads stored thumbnails from the
// catalogue and one to three "thumb-make" threads make missing ones. Both are fed by request
// queues that the browser fills as it draws its cells, each request stamped with the frame's
// generation, so that the cells drawn last are served first and requests for cells that
// scrolled away are forgotten.
//
// The loops are written against the queue alone: what a thread reads, makes and sends is handed
// in (the catalogue read, the maker, the reply channel's sender), so the loops need neither the
// database nor the browser. A queue's lock is never held while one of those runs: the catalogue
// lock and a queue lock are never nested.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chan.hpp"
#include "library/worker.hpp"

namespace library {

// The request queue of one kind of thumbnail thread, shared by the browser and the threads. A
// request carries its priority in `priority` (the browser's generation when it was last drawn).
template <class Key, class Request, class Hash = std::hash<Key>>
struct ThumbQueue {
  std::mutex lock;
  std::unordered_map<Key, Request, Hash> wanted;
  std::unordered_set<Key, Hash> in_flight;
  std::uint64_t generation = 0;
  bool closed = false;
  std::condition_variable wake;

  // Thread side: waits for a request, takes the one of largest priority into `in_flight` and
  // returns it; nothing once the queue is closed.
  std::optional<std::pair<Key, Request>> take() {
    std::unique_lock guard(lock);
    for (;;) {
      if (closed) return std::nullopt;
      if (!wanted.empty()) break;
      wake.wait(guard);
    }
    auto best = wanted.begin();
    for (auto it = wanted.begin(); it != wanted.end(); ++it)
      if (it->second.priority > best->second.priority) best = it;
    std::pair<Key, Request> out{best->first, std::move(best->second)};
    wanted.erase(best);
    in_flight.insert(out.first);
    return out;
  }
  // Thread side: the request's work is over.
  void finish(const Key& key) {
    std::lock_guard guard(lock);
    in_flight.erase(key);
  }

  // Browser side, once per frame: the next generation; requests not drawn for more than two
  // frames are dropped. Returns the new generation.
  std::uint64_t next_generation() {
    std::lock_guard guard(lock);
    ++generation;
    std::erase_if(wanted, [&](const auto& kv) { return kv.second.priority + 2 < generation; });
    return generation;
  }
  // Browser side: asks for `key` at the current generation (or re-stamps it), unless a thread is
  // working on it; wakes one thread.
  void request(const Key& key, Request r) {
    {
      std::lock_guard guard(lock);
      if (in_flight.contains(key)) return;
      r.priority = generation;
      wanted.insert_or_assign(key, std::move(r));
    }
    wake.notify_one();
  }
  // Browser side: lets the threads go; each ends when it next looks at the queue.
  void close() {
    {
      std::lock_guard guard(lock);
      closed = true;
    }
    wake.notify_all();
  }
};

// A load request: its priority alone (the key names the stored thumbnail).
struct LoadRequest {
  std::uint64_t priority = 0;
};
// A make request: the photo's path and its priority (the key is the photo's id).
struct MakeRequest {
  std::string path;
  std::uint64_t priority = 0;
};

// How many "thumb-make" threads run: half the processor cores, at least 1 and at most 3 (1 for
// one to three cores, 2 for four or five, 3 for six or more); 2 when the count is unknown.
unsigned thumb_make_threads(std::optional<unsigned> cores);

// A stored thumbnail as the grid gets it: 8-bit RGBA rows.
struct ThumbPixels {
  std::uint64_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
// What a load gave: the picture, nothing usable, or a picture whose every pixel has red, green
// and blue 0 (alpha not looked at), which the grid does not show.
enum class LoadedKind : std::uint8_t { Picture, Missing, Black };
struct Loaded {
  LoadedKind kind = LoadedKind::Missing;
  ThumbPixels pixels;  // with Picture only
};

// Decodes stored thumbnail bytes (a JPEG) with the project's decoder: nothing when they do not
// decode.
std::optional<ThumbPixels> decode_thumbnail(std::span<const std::uint8_t> bytes);
// The stored thumbnail bytes of a catalogue row, read under the catalogue lock: nothing when no
// catalogue is open, there is no such row, its thumbnail is NULL or of another type, or the read
// fails.
std::optional<std::vector<std::uint8_t>> read_stored_thumbnail(std::int64_t id);

// Loaded from what the catalogue gave for a key (nothing: no catalogue, row, blob or a read
// error).
Loaded loaded_from(const std::optional<std::vector<std::uint8_t>>& blob);

// The "thumb-load" loop. `read(key)` reads the stored bytes under the catalogue lock (nothing
// when there are none); `send(key, loaded)` answers on the reply channel and is false when the
// channel has no receiver left, which ends the thread; `repaint()` follows every answer.
template <class Key, class Hash, class Read, class Send>
void thumb_load_loop(ThumbQueue<Key, LoadRequest, Hash>& queue, Read&& read, Send&& send,
                     const std::function<void()>& repaint) {
  while (auto taken = queue.take()) {
    const Key& key = taken->first;
    Loaded loaded = loaded_from(read(key));
    queue.finish(key);
    if (!send(key, std::move(loaded))) return;
    if (repaint) repaint();
  }
}

// The "thumb-make" loop. `make(path)` makes and stores the photo's thumbnail (on the data-
// parallel pool while this thread waits) and gives the row's new thumbnail stamp, 0 when nothing
// was stored; `send(key, stamp)` answers as for the loader.
template <class Key, class Hash, class Make, class Send>
void thumb_make_loop(ThumbQueue<Key, MakeRequest, Hash>& queue, Make&& make, Send&& send,
                     const std::function<void()>& repaint) {
  while (auto taken = queue.take()) {
    const Key& key = taken->first;
    const std::uint64_t stamp = make(taken->second.path);
    queue.finish(key);
    if (!send(key, stamp)) return;
    if (repaint) repaint();
  }
}

// ---- the threads as the library browser starts them ----

struct ThumbKeyHash {
  std::size_t operator()(const library::ThumbKey& k) const {
    return std::hash<std::int64_t>{}(k.id) * 31 + std::hash<std::uint64_t>{}(k.thumb_at);
  }
};
// The load queue is keyed by stored thumbnail, the make queue by photo id.
using LoadQueue = ThumbQueue<library::ThumbKey, LoadRequest, ThumbKeyHash>;
using MakeQueue = ThumbQueue<std::int64_t, MakeRequest>;

// The body of "thumb-load": answers every request with a Thumbnail, NoThumbnail or
// BlackThumbnail reply, reading the catalogue through read_stored_thumbnail.
void thumb_load_thread(std::shared_ptr<LoadQueue> queue,
                       chan::Sender<library::LibraryReply> replies, std::function<void()> repaint);

// The body of one "thumb-make": makes and stores each requested photo's thumbnail with `make`
// (the library's thumbnail refresh, which gives the new stamp or 0; its tile loops spread over
// the data-parallel pool while this thread waits) and answers ThumbnailMade. Each of the
// `makers` threads decodes within its share of the decode budget, one more share being left for
// the window's own opens, so that a folder of huge files cannot take all memory between them.
void thumb_make_thread(std::shared_ptr<MakeQueue> queue,
                       chan::Sender<library::LibraryReply> replies, std::function<void()> repaint,
                       std::function<std::uint64_t(const std::string& path)> make, unsigned makers);

}  // namespace library
