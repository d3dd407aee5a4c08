// A tool's working record lent to a thread of its own for one piece of work, coming back by
// message: the tools whose work outlasts a frame (quick selection's cuts, the wand's floods) keep
// the interface thread free this way. While the record is away its owner holds only the
// receiver, and lends it again once it is back, so one piece of work runs at a time.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "app/bgop.hpp"
#include "chan.hpp"
#include "hooks.hpp"

namespace tools {

// The way back of a lent record; empty while the record is at home.
template <class T>
using Lent = std::unique_ptr<chan::Receiver<T>>;

// Moves `value` to a thread named `name` started by `spawn`, runs `work(value)` there and sends
// the record back, asking for a frame. Without a spawner, or when the thread does not start, the
// work runs here on `value` and nothing is returned.
template <class T, class F>
Lent<T> lend(const bgop::Spawner& spawn, const char* name, T& value, F work) {
  if (!spawn) {
    work(value);
    return nullptr;
  }
  struct Trip {
    chan::Sender<T> tx;
    T value;
    F work;
  };
  auto [tx, rx] = chan::make<T>();
  auto trip = std::make_shared<Trip>(Trip{std::move(tx), std::move(value), std::move(work)});
  if (spawn(name, [trip] {
        trip->work(trip->value);
        // An owner that gave up meanwhile has let go of its receiver.
        trip->tx.send(std::move(trip->value));
        hooks::request_repaint();
      }))
    return std::make_unique<chan::Receiver<T>>(std::move(rx));
  value = std::move(trip->value);  // the thread never started: the record never left
  trip->work(value);
  return nullptr;
}

// Where a lent record is.
enum class Back { Away, Home, Lost };

// Takes a lent record back into `into` once it has come (waiting for it when `wait`). Home also
// when nothing was lent; Lost when its thread ended without sending it. Only Away keeps `lent`.
template <class T>
Back take_back(Lent<T>& lent, T& into, bool wait) {
  if (!lent) return Back::Home;
  std::optional<T> got;
  if (wait) {
    got = lent->recv();
  } else {
    auto r = lent->try_recv();
    if (r.status == chan::Status::Empty) return Back::Away;
    got = std::move(r.value);
  }
  lent.reset();
  if (!got) return Back::Lost;
  into = std::move(*got);
  return Back::Home;
}

}  // namespace tools
