/*
 * Runs one camera file decode from bytes to a single answer, and supplies the key comparison and
 * memory limit around it. The thread body checks the size stated in the metadata against a budget
 * before any pixels are decoded. That budget comes from the machine's memory less the tile bytes
 * last noted, a process-wide count that other threads may update meanwhile.
 */
#include "session/decode.hpp"

#include <exception>

#include "gpu/develop/full.hpp"
#include "history.hpp"
#include "io/mod.hpp"

namespace session {

bool same_file(const std::weak_ptr<document::DecodeSlot>& a,
               const std::weak_ptr<document::DecodeSlot>& b) {
  // Neither control block orders before the other, so they are the same one. This still works
  // after the file has died, and two empty references also compare equal.
  return !a.owner_before(b) && !b.owner_before(a);
}

namespace {

// Dividing first keeps the product from overflowing, at the cost of a few bytes: 109 gives 80, not
// 87.
std::uint64_t base_of(std::optional<std::uint64_t> total) {
  return total ? *total / 10 * 8 : FALLBACK_MEMORY_BASE;
}

// Relaxed access is enough because the count stands alone and publishes no other data.
std::atomic<std::uint64_t>& in_use_word() {
  static std::atomic<std::uint64_t> w{0};
  return w;
}

}  // namespace

std::uint32_t decode_kind(std::uint8_t process) {
  if (process <= 1) return 2;
  if (process == 2) return 0;
  return 1;
}

bool DecodeKey::matches(const DecodeKey& o) const {
  if (kind != o.kind) return false;
  if (kind == 2 && quality != o.quality) return false;
  if (!same_file(file, o.file)) return false;
  // Needed because same_file also accepts expired or empty references.
  return alive() && o.alive();
}

DecodeKey decode_key(const document::RawSource& source) {
  return DecodeKey{decode_kind(source.develop.process), DECODE_QUALITY, source.decode};
}

std::uint64_t memory_base_from(std::string_view meminfo) {
  return base_of(history::parse_mem_total(meminfo));
}

std::uint64_t memory_base() {
  static const std::uint64_t base = base_of(history::mem_total());
  return base;
}

std::uint64_t decode_budget(std::uint64_t base, std::uint64_t in_use) {
  const std::uint64_t left = base > in_use ? base - in_use : 0;
  // With base 8 GiB and 7 GiB in use, 1 GiB is left but the 2 GiB quarter wins.
  return std::max(left, base / 4);
}

void note_tiles_in_use(std::uint64_t bytes) {
  in_use_word().store(bytes, std::memory_order_relaxed);
}

std::uint64_t tiles_in_use() {
  return in_use_word().load(std::memory_order_relaxed);
}

void decode_thread(DecodeJob job, const DecodeSteps& steps) {
  // Bytes of pixels a decode needs besides the 8 that check_dimensions counts itself.
  constexpr std::uint64_t DECODE_EXTRA_BYTES = 30;
  DecodeAnswer answer;
  try {
    // The lambda lets each early return skip to the send below with the answer still null.
    [&] {
      auto bytes = raw::source_bytes(job.bytes, job.path, job.fingerprint);
      if (!bytes) return;
      if (!steps.read_info) return;
      const auto info = steps.read_info(**bytes);
      if (!info) return;
      const std::uint64_t budget = decode_budget(memory_base(), tiles_in_use());
      if (!raster::check_dimensions(info->width, info->height, DECODE_EXTRA_BYTES, budget)) return;
      const auto start = std::chrono::steady_clock::now();
      if (!steps.decode) return;
      auto decoded = steps.decode(*bytes, job.kind, job.quality, start);
      if (!decoded) return;
      // A scan's dust plane becomes its once-made repair, shared by this decode's develops.
      if (!decoded->dust_repair) decoded->dust_repair = gpu::develop::dust_of(*decoded);
      answer = std::make_shared<const raw::Decoded>(std::move(*decoded));
    }();
  } catch (...) {
    // Out of memory inside the decoder, or any other fault: a failed decode, not a dead thread.
    answer.reset();
  }
  job.sender.send(std::move(answer));
  // Notifying after the send means a woken session can already find the message.
  if (job.notify) job.notify();
}

}  // namespace session
