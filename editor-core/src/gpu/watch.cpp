#include "gpu/watch.hpp"

#include <cstdlib>
#include <thread>

#include <pthread.h>

#include "hooks.hpp"

namespace gpu::watch {

// [SECTION] the notice queue

bool NoticeQueue::send(Notice n) {
  {
    std::lock_guard lk(mutex_);
    if (consumer_gone_ || closed_) return false;
    notices_.push_back(std::move(n));
  }
  ready_.notify_one();
  return true;
}

std::optional<Notice> NoticeQueue::receive() {
  std::unique_lock lk(mutex_);
  ready_.wait(lk, [&] { return !notices_.empty() || closed_; });
  if (notices_.empty()) return std::nullopt;
  Notice n = std::move(notices_.front());
  notices_.pop_front();
  return n;
}

void NoticeQueue::close() {
  {
    std::lock_guard lk(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

void NoticeQueue::consumer_gone() {
  std::lock_guard lk(mutex_);
  consumer_gone_ = true;
  notices_.clear();
}

// [SECTION] the "gpu-done" thread

namespace {
constexpr std::uint64_t TWO_MS = 2'000'000;
}

bool wait_for(const Notice& n, const NoticeQueue& queue) {
  const ContextRef tagged = n.context.lock();
  // Only the current context's device is waited on: after a replacement the old device may never
  // answer, and the index means nothing to the new one.
  const auto still_current = [&] {
    return tagged && !tagged->is_lost() && global_slot().peek() == tagged;
  };
  if (!still_current() || !tagged->device) return false;
  for (;;) {
    if (tagged->device->wait(n.index, TWO_MS) != hal::WaitResult::Timeout) return true;
    if (queue.stopping.load() || !still_current()) return false;
  }
}

void completion_thread(NoticeQueue& queue) {
  while (auto n = queue.receive()) {
    wait_for(*n, queue);
    const auto now = Clock::now();
    {
      std::lock_guard lk(n->cell->mutex);
      n->cell->at = now;
    }
    hooks::request_repaint();
  }
}

namespace {

// The process's queue and its thread, started by the first watch on a backend that is not
// OpenGL. Never destroyed: watches may be requested until the very end of the process.
struct Channel {
  std::shared_ptr<NoticeQueue> queue;
  std::thread* thread = nullptr;
};

Channel& channel() {
  static Channel& c = *[] {
    auto* made = new Channel{std::make_shared<NoticeQueue>(), nullptr};
    try {
      made->thread = new std::thread([q = made->queue] {
        pthread_setname_np(pthread_self(), "gpu-done");
        completion_thread(*q);
        q->consumer_gone();
      });
      // At exit the thread stops waiting, finishes what is queued and is joined, so that no
      // wait is still inside the driver while the process tears down.
      std::atexit([] {
        Channel& ch = channel();
        ch.queue->stopping.store(true);
        ch.queue->close();
        if (ch.thread->joinable()) ch.thread->join();
      });
    } catch (const std::system_error&) {
      // Without the thread the flag still works through the interface's polls; notices are
      // dropped.
      made->queue->consumer_gone();
    }
    return made;
  }();
  return c;
}

}  // namespace

// [SECTION] watches

std::expected<Watch, GpuError> watch_completion() {
  return guarded<Watch>([](const ContextRef& c) -> std::expected<Watch, GpuError> {
    Watch w{std::make_shared<std::atomic<bool>>(false), std::make_shared<CompletionCell>(), c};
    c->device->on_submitted_work_done([flag = w.done](bool ok) {
      if (ok) flag->store(true);
    });
    if (c->backend != hal::Backend::Gl) {
      const std::uint64_t index = c->device->submit({});
      channel().queue->send(Notice{index, w.cell, c});
    }
    return w;
  });
}

bool PendingFrame::done() const {
  if (watch.done && watch.done->load()) return true;
  auto ctx = context();
  if (!ctx || watch.context.lock() != *ctx || (*ctx)->is_lost() || !(*ctx)->device) return true;
  {
    GlGuard gl(**ctx);
    (*ctx)->device->poll();
  }
  return watch.done && watch.done->load();
}

Clock::duration PendingFrame::elapsed() const {
  Clock::time_point end = Clock::now();
  if (watch.cell) {
    std::lock_guard lk(watch.cell->mutex);
    if (watch.cell->at) end = *watch.cell->at;
  }
  return std::max(end - start, Clock::duration::zero());
}

}  // namespace gpu::watch
