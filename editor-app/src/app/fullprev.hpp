// The full-size render slot of a tool session (free transform, liquify, gradient): while the
// session shows its effect on the reduced copy, the same effect is rendered at full size on a
// "full-preview" thread, so that the document shows full-resolution pixels once the gesture
// pauses and a commit can reuse the render.
//
// The slot is the UI thread's; the worker owns its request and shares only its cancel flag
// (read once, before it starts) and the one-message channel.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "chan.hpp"
#include "job.hpp"

namespace fullprev {

// One worker's answer: the render, or none when it was cancelled before it started or made
// nothing.
template <class R>
using Answer = std::optional<R>;

// The render slot keyed by K (whatever the render depends on, compared with ==), of results R.
template <class K, class R>
struct Slot {
  std::optional<K> installed;  // whose result the document shows
  std::optional<K> failed;     // the last key whose worker ended without a result
  std::optional<K> requested;  // the key of the worker in flight
  std::unique_ptr<chan::Receiver<Answer<R>>> rx;  // none when no worker runs
  // Shared with the worker started last; raised when the session ends.
  job::JobPtr cancel = job::make_job();

  Slot() = default;
  Slot(Slot&&) noexcept = default;
  Slot& operator=(Slot&&) noexcept = default;
  // Dropping a slot (its session committed or cancelled) cancels a worker that has not started.
  ~Slot() {
    if (cancel) cancel->request_cancel();
  }

  bool running() const { return rx != nullptr; }
  bool holds(const std::optional<K>& k, const K& key) const { return k && *k == key; }
};

// Starts a worker for `key` rendering `request` with `render` on a "full-preview" thread through
// `spawn`. The slot gets a fresh cancel flag (the old one is released, not raised: a worker still
// running keeps its own), and an earlier receiver is dropped so that only the newest worker can
// deliver. A thread that cannot start drops its sending end: the next poll records the key as
// failed.
template <class K, class R, class Req, class Render, class Ui>
void spawn(Slot<K, R>& slot, K key, Req request, Render render,
           const std::function<bool(std::string, std::function<void()>)>& spawner, Ui& ui) {
  slot.cancel = job::make_job();
  auto [tx, rx] = chan::make<Answer<R>>();
  auto sender = std::make_shared<chan::Sender<Answer<R>>>(std::move(tx));
  auto req = std::make_shared<std::optional<Req>>(std::move(request));
  const job::JobPtr flag = slot.cancel;
  std::function<void()> body = [sender, req, flag, render]() mutable {
    Answer<R> answer;
    if (!flag->is_cancelled() && *req) answer = render(std::move(**req));
    req->reset();
    sender->send(std::move(answer));
    sender->reset();
  };
  slot.rx.reset();
  slot.requested = std::move(key);
  slot.rx = std::make_unique<chan::Receiver<Answer<R>>>(std::move(rx));
  if (spawner) spawner("full-preview", std::move(body));
  ui.repaint_after(30.0);
}

// What a poll found.
enum class Polled { None, Pending, Result };
template <class R>
struct PollResult {
  Polled kind = Polled::None;
  std::optional<R> result;  // Result only
};

// Once a frame: takes the worker's answer without waiting. A result made for `current` becomes
// the installed key and is returned for the caller to install; one for another key is dropped;
// a worker that ended without a result marks its key failed. While it runs, a repaint after
// 30 ms keeps the polling going.
template <class K, class R, class Ui>
PollResult<R> poll(Slot<K, R>& slot, const K& current, Ui& ui) {
  if (!slot.rx) return {};
  auto got = slot.rx->try_recv();
  if (got.status == chan::Status::Empty) {
    ui.repaint_after(30.0);
    return {Polled::Pending, std::nullopt};
  }
  slot.rx.reset();
  std::optional<K> ran = std::exchange(slot.requested, std::nullopt);
  if (got.status != chan::Status::Message || !*got.value) {
    slot.failed = std::move(ran);
    return {};
  }
  if (!ran || !(*ran == current)) return {};
  slot.installed = std::move(ran);
  return {Polled::Result, std::move(*got.value)};
}

// Taking over the worker in flight for `key` (a commit that needs exactly its result): its
// receiver leaves the slot, which gets a fresh cancel flag so that ending the session does not
// cancel that worker. None when no worker runs for that key.
template <class K, class R>
std::unique_ptr<chan::Receiver<Answer<R>>> take_over(Slot<K, R>& slot, const K& key) {
  if (!slot.rx || !slot.requested || !(*slot.requested == key)) return nullptr;
  slot.cancel = job::make_job();
  slot.requested.reset();
  return std::move(slot.rx);
}

// Waits for a taken worker's answer: its result, or none when it was cancelled, made nothing or
// ended without answering.
template <class R>
std::optional<R> wait(chan::Receiver<Answer<R>>& rx) {
  for (;;) {
    auto got = rx.try_recv();
    if (got.status == chan::Status::Message) return std::move(*got.value);
    if (got.status == chan::Status::Disconnected) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

}  // namespace fullprev
