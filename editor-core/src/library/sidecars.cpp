/*
 * Sidecar calls are passed to develop_text, and a changed photo file has its catalogue row updated
 * before its sidecar. Develop settings take another path: send puts a message on one process-wide
 * queue, and a single detached thread takes messages off the front, writes the sidecar, then the
 * catalogue, and reports both outcomes. The queue has its own mutex, held just to push or pop,
 * while catalogue work runs under the catalogue lock.
 */
#include "library/sidecars.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "catalog/fingerprint.hpp"
#include "catalog/statements.hpp"
#include "hooks.hpp"
#include "io/sidecar.hpp"

namespace library {

namespace fs = std::filesystem;

std::expected<void, io::FileError> write_sidecar_marks(const fs::path& path,
                                                       const std::string& fingerprint,
                                                       bool set_rating, std::uint8_t rating,
                                                       std::optional<std::string> label) {
  // With set_rating false the value in rating is ignored and nullopt goes on, so a rating of 0
  // stays distinct from no rating given.
  return develop_text::store_rating_label(
      path, fingerprint, set_rating ? std::optional<std::uint8_t>(rating) : std::nullopt,
      std::move(label));
}

std::expected<void, io::FileError> rekey_sidecar(const fs::path& path,
                                                 const std::string& old_fingerprint,
                                                 const std::string& new_fingerprint) {
  return develop_text::move_fingerprint(path, old_fingerprint, new_fingerprint);
}

void refresh_fingerprint(const fs::path& path) {
  // Taken before the catalogue lock, so reading the file does not keep other users of the
  // catalogue waiting.
  const auto now = catalog::file_fingerprint(path);
  if (!now) return;
  std::optional<std::string> old;
  {
    const catalog::Locked locked = catalog::lock();
    if (locked.catalog()) {
      catalog::Catalog& c = *locked.catalog();
      const std::string p = catalog::path_key(path);
      auto st = catalog::Statement::prepare(locked, c,
                                            "SELECT fingerprint FROM photos WHERE path = ?1", {p});
      // A failed step and a missing row both count as not listed.
      if (st && st->step().value_or(false)) {
        auto f = st->text(0);
        if (f && *f != *now) {
          auto u = catalog::execute(locked, c, "UPDATE photos SET fingerprint = ?2 WHERE path = ?1",
                                    {p, std::string_view(*now)});
          if (u) {
            catalog::bump_revision();
            // Set once the row has really changed; it carries the previous fingerprint out of the
            // locked block, so the sidecar is moved with the lock released.
            old = std::move(*f);
          }
        }
      }
    }
  }
  if (old) {
    (void)rekey_sidecar(path, *old, *now);
    return;
  }
  // Not listed (or not changed there): the sidecar still follows the file, whatever it carried.
  if (const auto side = develop_text::read_sidecar(path))
    (void)rekey_sidecar(path, side->fingerprint, *now);
}

namespace {

struct DevelopmentsQueue {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<DevelopmentsMessage> queue;
};

void handle_development(DevelopmentsMessage& message) {
  if (auto* store = std::get_if<DevelopmentsMessage::Store>(&message.body)) {
    // The sidecar goes first because its outcome helps decide below whether the store counts as a
    // success.
    SidecarResult sidecar = catalog::update_sidecar(store->path, store->doc);
    // This error stands when no catalogue is open, even if the sidecar was written.
    StoreResult stored = std::unexpected(catalog::CatalogError::closed());
    {
      const catalog::Locked locked = catalog::lock();
      if (locked.catalog()) {
        const auto kept = catalog::store_develop(locked, *locked.catalog(), store->path, store->doc,
                                                 catalog::now_seconds());
        // A photo the catalogue does not list keeps nothing there: with the sidecar failed too,
        // the settings are kept nowhere and the caller must know.
        if (!kept)
          stored = std::unexpected(kept.error());
        else if (*kept || sidecar)
          stored = {};
        else
          stored = std::unexpected(catalog::CatalogError{catalog::CatalogError::Kind::Db, 0,
                                                         "photo not in the catalogue", false});
      }
    }
    // Called after the catalogue lock is released, so the callback may take that lock itself. An
    // empty callback is skipped.
    if (store->done) store->done(std::move(sidecar), std::move(stored));
  } else if (auto* flush = std::get_if<DevelopmentsMessage::Flush>(&message.body)) {
    // One thread handles messages in order, so by this reply the callbacks of earlier stores have
    // also returned.
    flush->reply.send(std::monostate{});
  }
}

void run_developments(DevelopmentsQueue& q) {
  pthread_setname_np(pthread_self(), "developments");
  for (;;) {
    DevelopmentsMessage message;
    {
      std::unique_lock guard(q.lock);
      // The condition is tested under the lock before sleeping and after each wake, so a message
      // pushed early is not missed and a spurious wake does no harm.
      q.wake.wait(guard, [&] { return !q.queue.empty(); });
      message = std::move(q.queue.front());
      q.queue.pop_front();
    }
    // Runs outside the queue lock, so senders are not held up by file or database work.
    handle_development(message);
  }
}

DevelopmentsQueue& developments_queue() {
  // Started once, even when several threads ask at once; the thread and queue live as long as
  // the process (the queue is never freed, so the detached thread never outlives it).
  static DevelopmentsQueue* queue = [] {
    auto* q = new DevelopmentsQueue;
    try {
      std::thread(run_developments, std::ref(*q)).detach();
    } catch (const std::system_error& e) {
      // Without the writer no settings would ever be stored: the program cannot go on.
      hooks::log(fmt::format("could not start thread {}: {}", "developments", e.what()));
      std::terminate();
    }
    return q;
  }();
  return *queue;
}

}  // namespace

void Developments::send(DevelopmentsMessage message) {
  DevelopmentsQueue& q = developments_queue();
  {
    std::lock_guard guard(q.lock);
    q.queue.push_back(std::move(message));
  }
  // One waiting thread takes from the queue, so waking one is enough.
  q.wake.notify_one();
}

Developments& DEVELOPMENTS() {
  static Developments sender;
  // Starts the writer on first access, before anything is sent.
  developments_queue();
  return sender;
}

}  // namespace library
