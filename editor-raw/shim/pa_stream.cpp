/*
 * Lets several threads decode from one LibRaw buffer stream and decides afterwards whether their
 * result stands. Stream calls take the mutex while the parallel flag is set; run_tasks sets it,
 * hands out tasks and clears it after the join. Strips and stripes fall back to a sequential
 * decode on failure, while planes use the read ends recorded per thread to place the stream.
 */
#include "pa_stream.hpp"

#include <algorithm>
#include <system_error>

#include "pa_threads.hpp"

namespace pa {

PaStream::PaStream(const std::uint8_t* buf, std::size_t len)
    : LibRaw_buffer_datastream(const_cast<std::uint8_t*>(buf), len) {}

// Callers hold mutex_, so the position is still the one this thread's read left. The locks nest as
// mutex_, then ends_mutex_; taking them the other way round elsewhere could deadlock.
void PaStream::record_position() {
  const std::int64_t pos = LibRaw_buffer_datastream::tell();
  std::lock_guard g(ends_mutex_);
  ends_[std::this_thread::get_id()] = pos;
}

int PaStream::read(void* ptr, size_t size, size_t nmemb) {
  if (!parallel()) return LibRaw_buffer_datastream::read(ptr, size, nmemb);
  std::lock_guard g(mutex_);
  const int n = LibRaw_buffer_datastream::read(ptr, size, nmemb);
  record_position();
  return n;
}

int PaStream::seek(INT64 offset, int whence) {
  if (!parallel()) return LibRaw_buffer_datastream::seek(offset, whence);
  std::lock_guard g(mutex_);
  return LibRaw_buffer_datastream::seek(offset, whence);
}

INT64 PaStream::tell() {
  if (!parallel()) return LibRaw_buffer_datastream::tell();
  std::lock_guard g(mutex_);
  return LibRaw_buffer_datastream::tell();
}

int PaStream::eof() {
  if (!parallel()) return LibRaw_buffer_datastream::eof();
  std::lock_guard g(mutex_);
  return LibRaw_buffer_datastream::eof();
}

int PaStream::get_char() {
  if (!parallel()) return LibRaw_buffer_datastream::get_char();
  std::lock_guard g(mutex_);
  const int c = LibRaw_buffer_datastream::get_char();
  record_position();
  return c;
}

// Taken outside parallel mode too. The mutex is recursive, so a read inside a lock/unlock bracket
// takes it again on the same thread without blocking.
int PaStream::lock() {
  mutex_.lock();
  return 1;
}

void PaStream::unlock() {
  if (parallel()) record_position();
  mutex_.unlock();
}

bool PaStream::set_parallel(bool on) {
  return parallel_.exchange(on ? 1 : 0) != 0;
}

std::int64_t PaStream::last_read_end() const {
  std::lock_guard g(ends_mutex_);
  const auto it = ends_.find(std::this_thread::get_id());
  return it == ends_.end() ? -1 : it->second;
}

void PaStream::reset_last_read_end() {
  std::lock_guard g(ends_mutex_);
  ends_[std::this_thread::get_id()] = -1;
}

void run_tasks(PaStream& stream, std::size_t count, const std::function<void(std::size_t)>& task,
               std::vector<std::exception_ptr>& failures) {
  failures.assign(count, nullptr);
  if (count == 0) return;
  stream.set_parallel(true);
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      // A thread may run several tasks; without the reset, one that reads nothing would report the
      // end of the task before it.
      stream.reset_last_read_end();
      try {
        task(i);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  const std::size_t n = std::min<std::size_t>(hardware_threads(), count);
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (std::size_t t = 1; t < n; ++t) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // fewer threads: the running ones and this one take all tasks
    }
  }
  worker();
  for (auto& t : threads) t.join();
  // Only after the joins: a worker still running would otherwise use the stream without the lock.
  stream.set_parallel(false);
}

void decode_strips(PaStream& stream, std::size_t count, unsigned& data_errors,
                   const std::function<void(std::size_t)>& strip,
                   const std::function<void()>& sequential) {
  const unsigned saved = data_errors;
  std::vector<std::exception_ptr> failures;
  run_tasks(stream, count, strip, failures);
  const bool failed =
      std::any_of(failures.begin(), failures.end(), [](const auto& f) { return f != nullptr; });
  // A strip's exception is not passed on; it only triggers the second decode. With 2 errors before
  // and 3 after, the count goes back to 2, so the repeat does not count the same damage twice.
  if (data_errors == saved && !failed) return;
  // Decode everything again the way LibRaw would, so its own error reporting applies.
  data_errors = saved;
  sequential();
}

void decode_planes(PaStream& stream, std::size_t count,
                   const std::function<int(std::size_t)>& plane,
                   const std::function<void()>& derror) {
  std::vector<int> results(count, 0);
  std::vector<std::int64_t> ends(count, -1);
  std::int64_t pos = stream.tell();
  std::vector<std::exception_ptr> failures;
  run_tasks(
      stream, count,
      [&](std::size_t i) {
        results[i] = plane(i);
        ends[i] = stream.last_read_end();
      },
      failures);
  // With ends {500, -1, 900} and results {0, 1, 0}, derror runs at 500, carried over from plane 0,
  // and the stream finishes at 900. A stored exception leaves the loop at once, so later planes
  // are not counted and the final seek is not reached.
  for (std::size_t i = 0; i < count; ++i) {
    if (failures[i]) std::rethrow_exception(failures[i]);
    if (ends[i] >= 0) pos = ends[i];
    if (results[i] != 0) {
      stream.seek(pos, SEEK_SET);
      derror();
    }
  }
  stream.seek(pos, SEEK_SET);
}

bool decode_stripes(PaStream& stream, std::size_t count,
                    const std::function<int(std::size_t)>& stripe,
                    const std::function<void()>& sequential) {
  if (count < 2) return false;
  const std::size_t k = std::min<std::size_t>(count, 5);
  std::vector<int> results(k, 0);
  std::vector<std::exception_ptr> failures;
  run_tasks(
      stream, k, [&](std::size_t i) { results[i] = stripe(i); }, failures);
  // A stripe that throws leaves its result at 0, so the exceptions need their own check.
  const bool ok =
      std::all_of(results.begin(), results.end(), [](int r) { return r == 0; }) &&
      std::none_of(failures.begin(), failures.end(), [](const auto& f) { return f != nullptr; });
  if (!ok) sequential();
  return true;
}

}  // namespace pa
