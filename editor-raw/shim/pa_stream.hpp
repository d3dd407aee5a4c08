// The layer's memory stream over the caller's raw file, and the task runner of the parallel
// decoders. Outside a parallel decode the stream is LibRaw's buffer stream unchanged. During one
// (`parallel` 1) every stream call is serialised on a recursive mutex and each thread's position
// after its last read or seek is kept, so that a decoder can restore a meaningful position.
//
// LibRaw 0.20 as Debian builds it (with OpenMP) brackets the Fuji and CR3 seek-and-read
// sequences with an OpenMP critical section rather than the stream's lock/unlock; the position is
// therefore recorded in read and seek, and lock/unlock still take the same mutex for decoders
// that do bracket their sequences with them.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <libraw/libraw_datastream.h>

namespace pa {

class PaStream : public LibRaw_buffer_datastream {
 public:
  // The layer never writes the buffer; LibRaw's stream merely takes a non-const pointer.
  PaStream(const std::uint8_t* buf, std::size_t len);
  ~PaStream() override = default;

  int read(void* ptr, size_t size, size_t nmemb) override;
  int seek(INT64 offset, int whence) override;
  INT64 tell() override;
  int eof() override;
  int get_char() override;
  int lock() override;
  void unlock() override;

  // Sets `parallel` and returns its previous value.
  bool set_parallel(bool on);
  bool parallel() const { return parallel_.load() != 0; }

  // The calling thread's position after its last read, -1 when it has none.
  std::int64_t last_read_end() const;
  void reset_last_read_end();

 private:
  void record_position();

  std::recursive_mutex mutex_;
  std::atomic<std::uint8_t> parallel_{0};
  mutable std::mutex ends_mutex_;
  std::unordered_map<std::thread::id, std::int64_t> ends_;
};

// Runs task(i) for i in [0, count) on min(hardware threads, count) threads (the caller
// included), taking task numbers from a shared counter, with the stream in parallel mode. A task
// that throws has its failure stored in failures[i] (resized to count) and the others go on.
void run_tasks(PaStream& stream, std::size_t count, const std::function<void(std::size_t)>& task,
               std::vector<std::exception_ptr>& failures);

// The decision logic of the three parallel decoders, apart from LibRaw so that it can be driven
// by fake decoders.

// Fuji strips: decodes `count` strips in parallel; when a strip failed or the data-error count
// moved, restores the count and runs `sequential` (LibRaw's own loop over all strips).
void decode_strips(PaStream& stream, std::size_t count, unsigned& data_errors,
                   const std::function<void(std::size_t)>& strip,
                   const std::function<void()>& sequential);

// CR3 planes: decodes `count` planes in parallel (plane(i) returns 0 for success); afterwards,
// in plane order, raises a plane's failure, follows the end of the last plane that read and
// counts one data error (`derror`, with the stream at that position) per failed plane, and
// leaves the stream at the end of the last plane that read.
void decode_planes(PaStream& stream, std::size_t count,
                   const std::function<int(std::size_t)>& plane,
                   const std::function<void()>& derror);

// Panasonic stripes: decodes min(count, 5) stripes in parallel (stripe(i) returns 0 for
// success); any failure runs `sequential`. Returns false when the parallel path does not apply
// (fewer than 2 stripes) and nothing ran.
bool decode_stripes(PaStream& stream, std::size_t count,
                    const std::function<int(std::size_t)>& stripe,
                    const std::function<void()>& sequential);

}  // namespace pa
