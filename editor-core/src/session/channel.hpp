// The one-message channel between the develop session and each of its work threads. The work
// thread owns the sending end and sends at most once; the session polls the receiving end once
// per frame without waiting. A sending end that is dropped without sending (a thread that never
// started, or ended early) reads as gone, and a send after the session dropped its receiver is
// lost silently.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace session {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {
template <class T>
struct OneShot {
  std::mutex lock;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

// What a poll found.
struct Empty {};
struct Gone {};
template <class T>
using Polled = std::variant<Empty, Gone, T>;

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::OneShot<T>> s) : s_(std::move(s)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) noexcept = default;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    if (!s_) return;
    std::lock_guard g(s_->lock);
    s_->sender_gone = true;
  }
  // False when the receiver has been dropped (the value is dropped too).
  bool send(T v) {
    std::lock_guard g(s_->lock);
    if (s_->receiver_gone) return false;
    s_->value.emplace(std::move(v));
    return true;
  }

 private:
  std::shared_ptr<detail::OneShot<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::OneShot<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Never waits. The message is taken out; a value sent before the sender ended is still read.
  Polled<T> poll() {
    std::lock_guard g(s_->lock);
    if (s_->value) {
      Polled<T> out{std::in_place_index<2>, std::move(*s_->value)};
      s_->value.reset();
      return out;
    }
    if (s_->sender_gone) return Gone{};
    return Empty{};
  }

 private:
  void release() {
    if (!s_) return;
    std::lock_guard g(s_->lock);
    s_->receiver_gone = true;
    s_->value.reset();
  }
  std::shared_ptr<detail::OneShot<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::OneShot<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace session
