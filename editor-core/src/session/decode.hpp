// Decodes of camera files for the develop session: the key that names one decode of one file,
// the memory budget a decode must fit, and the body of the "raw" thread that reads, checks,
// decodes and prepares a file and sends the result back once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chan.hpp"
#include "document/mod.hpp"
#include "raw/decoded.hpp"
#include "raw/source.hpp"

namespace session {

// Interpolation quality of every decode the session asks for.
inline constexpr std::uint32_t DECODE_QUALITY = 3;

// Which demosaicing a develop process needs: processes 0 and 1 use the decoder's own
// interpolation (kind 2), process 2 the program's full demosaic (kind 0), later processes the
// program's one-shot demosaic only (kind 1).
std::uint32_t decode_kind(std::uint8_t process);

// One decode of one camera file. The file is held weakly, so a closed document's file dies with
// it; a key whose file has died equals nothing.
struct DecodeKey {
  std::uint32_t kind = 0;
  std::uint32_t quality = DECODE_QUALITY;
  std::weak_ptr<document::DecodeSlot> file;

  bool alive() const { return !file.expired(); }
  // Same kind (and quality for kind 2), the same file, both alive. Files compare by their
  // shared record's control block rather than by address: the weak references keep that block
  // allocated, so a new file can never take its place while either key exists.
  bool matches(const DecodeKey& o) const;
};

// Whether two references name one file record (by its shared control block, as keys match).
bool same_file(const std::weak_ptr<document::DecodeSlot>& a,
               const std::weak_ptr<document::DecodeSlot>& b);

// The key of a raw source's current develop record.
DecodeKey decode_key(const document::RawSource& source);

// Whether any key of the list matches.
template <class List, class Proj>
bool any_matches(const List& list, const DecodeKey& key, Proj proj) {
  for (const auto& e : list)
    if (proj(e).matches(key)) return true;
  return false;
}

// ---- memory budget ------------------------------------------------------------------------------

// 6 GiB: the base when the machine's memory cannot be read.
inline constexpr std::uint64_t FALLBACK_MEMORY_BASE = std::uint64_t{6} << 30;

// MemTotal of a /proc/meminfo text in bytes, divided by 10 and times 8; the fallback without a
// readable MemTotal line.
std::uint64_t memory_base_from(std::string_view meminfo);
// The same for this machine, read once per process.
std::uint64_t memory_base();
// max(base - in_use, base / 4), the subtraction saturating: open documents never starve a
// decode completely.
std::uint64_t decode_budget(std::uint64_t base, std::uint64_t in_use);

// Bytes of pixel tiles held by the open documents, as the logic pass last counted them (0 before
// the first count). Written by the UI thread, read by decode threads.
void note_tiles_in_use(std::uint64_t bytes);
std::uint64_t tiles_in_use();

// ---- the decode thread --------------------------------------------------------------------------

struct ImageSize {
  std::uint64_t width = 0, height = 0;
};

// Injected decoder steps: reading the image size from the camera metadata, and decoding (our own
// linear DNG reader if it applies, otherwise the RAW decoder layer at full size with the hooks for
// this kind, followed by decode-time processing). Errors are log texts.
struct DecodeSteps {
  std::function<std::expected<ImageSize, std::string>(const raw::Bytes& bytes)> read_info;
  std::function<std::expected<raw::Decoded, std::string>(
      const raw::SharedBytes& bytes, std::uint32_t kind, std::uint32_t quality,
      std::chrono::steady_clock::time_point start)>
      decode;
};

// One message per decode: the shared result, or null when the decode failed.
using DecodeAnswer = std::shared_ptr<const raw::Decoded>;

struct DecodeWork {
  DecodeKey key;
  chan::Receiver<DecodeAnswer> rx;
};

// Everything the thread owns. Copies of the file's bytes, path and fingerprint are taken on the
// UI thread, so the thread never reads the shared file record; the strong reference only keeps
// the record alive while the decode runs.
struct DecodeJob {
  chan::Sender<DecodeAnswer> sender;
  std::uint32_t kind = 0, quality = DECODE_QUALITY;
  std::shared_ptr<document::DecodeSlot> file;
  raw::SharedBytes bytes;
  std::optional<std::filesystem::path> path;
  std::string fingerprint;
  std::function<void()> notify;
};

// The thread body: bytes, metadata, budget and size check, decode, one message, one notify.
// Every failure sends null (the session makes its own toast of it); an exception from a step is
// caught and sent as a failure too, so the session always hears back.
void decode_thread(DecodeJob job, const DecodeSteps& steps);

}  // namespace session
