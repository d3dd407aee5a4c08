#include "library/workers.hpp"

#include <string>
#include <thread>
#include <utility>

#include "app/state.hpp"
#include "hooks.hpp"
#include "library/files.hpp"
#include "library/photos.hpp"
#include "library/state.hpp"
#include "library/thumbs.hpp"
#include "library/worker.hpp"

namespace library_ui {

WorkerEnds connect(LibraryState& st) {
  st.load_queue = std::make_shared<library::LoadQueue>();
  st.make_queue = std::make_shared<library::MakeQueue>();
  auto [reply_tx, reply_rx] = chan::make<library::LibraryReply>();
  auto [chore_tx, chore_rx] = chan::make<library::LibraryRequest>();
  st.replies = std::move(reply_rx);
  st.chores = std::move(chore_tx);
  return {std::move(reply_tx), std::move(chore_rx)};
}

// The workers wait on their queues for the program's life, so they run on threads of their own
// rather than on the shared pool, which would otherwise be left without threads for other jobs.
void start_workers(app::App& a) {
  LibraryState& st = state(a);
  if (st.replies) return;
  auto [reply_tx, chore_rx] = connect(st);
  const auto repaint = [] { hooks::request_repaint(); };
  a.hooks.spawn_waiting("thumb-load", [q = st.load_queue, tx = reply_tx, repaint] {
    library::thumb_load_thread(q, tx, repaint);
  });
  const unsigned hw = std::thread::hardware_concurrency();
  const unsigned makers =
      library::thumb_make_threads(hw == 0 ? std::nullopt : std::optional<unsigned>(hw));
  for (unsigned i = 0; i < makers; ++i)
    a.hooks.spawn_waiting("thumb-make", [q = st.make_queue, tx = reply_tx, repaint, makers] {
      library::thumb_make_thread(
          q, tx, repaint,
          [](const std::string& path) {
            return library::refresh_thumbnail(fs::path(path), preview_readers()).value_or(0);
          },
          makers);
    });
  // The receiving end moves into a shared holder: the body is a copyable function object.
  auto rx = std::make_shared<chan::Receiver<library::LibraryRequest>>(std::move(chore_rx));
  a.hooks.spawn_waiting("library-chores", [rx, tx = reply_tx, repaint, p = st.sidecars] {
    library::chores_worker(std::move(*rx), tx, repaint, p);
  });
  reply_tx.reset();
}

}  // namespace library_ui
