// Result channels between worker threads and the UI thread: unbounded, many senders, one
// receiver. The receiver tries to receive and learns one of three things: a message, nothing
// yet, or that every sending end is gone without (further) messages; a worker thread that owns
// a receiving end may also wait for a message. A worker that dies
// before it answers drops its sending end, so its failure is always seen.
// Any thread may send; the receiving end belongs to one thread (in practice the UI thread).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace chan {

enum class Status { Message, Empty, Disconnected };

template <class T>
struct Received {
  Status status = Status::Empty;
  std::optional<T> value;  // set with Status::Message only
};

namespace detail {
template <class T>
struct State {
  std::mutex lock;
  std::condition_variable arrived;  // a message was queued or the last sender left
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

// A sending end. Copies count as further senders (worker bodies are stored in copyable function
// objects), and the channel disconnects when the last copy is gone.
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) { attach(); }
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues `value`; false (the value dropped) when the receiving end is gone.
  bool send(T value) {
    if (!state_) return false;
    std::lock_guard guard(state_->lock);
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(value));
    state_->arrived.notify_one();
    return true;
  }
  // Gives up this sending end now.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard guard(state_->lock);
      if (--state_->senders == 0) state_->arrived.notify_all();
    }
    state_.reset();
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard guard(state_->lock);
    ++state_->senders;
  }
  std::shared_ptr<detail::State<T>> state_;
};

// The receiving end; move-only. Dropping it makes later sends fail (their values are dropped).
template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Never waits. Messages queued before the last sender left are still delivered first.
  Received<T> try_recv() {
    Received<T> out;
    if (!state_) {
      out.status = Status::Disconnected;
      return out;
    }
    std::lock_guard guard(state_->lock);
    if (!state_->queue.empty()) {
      out.status = Status::Message;
      out.value.emplace(std::move(state_->queue.front()));
      state_->queue.pop_front();
    } else {
      out.status = state_->senders == 0 ? Status::Disconnected : Status::Empty;
    }
    return out;
  }

  // Waits without a time limit for a message; nothing once every sending end is gone and the
  // queue is empty.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock guard(state_->lock);
    state_->arrived.wait(guard, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> out(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return out;
  }

 private:
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard guard(state_->lock);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make() {
  auto state = std::make_shared<detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace chan
