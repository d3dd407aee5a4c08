// Work splitting of the LibRaw layer: band lists over rows or pixels, the band runner that puts
// bands 1.. on fresh worker threads and band 0 on the calling thread, and the row split of the
// banded X-Trans pass, which follows LibRaw's 496-row Markesteijn tile grid.
// Every function may be called from any thread; workers are joined before a runner returns.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace pa {

struct Band {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  bool operator==(const Band&) const = default;
};

// Hardware threads as the system reports them (1 when it reports 0), or the override.
unsigned hardware_threads();
// Replaces the system's count for the calling process (0 restores it). For tests and benchmarks
// that compare thread counts.
void override_hardware_threads(unsigned n);
// Threads for one processing loop, the caller included: min(hardware threads, 8).
unsigned thread_budget();

// per = ceil(n / threads); bands of per items, the last ending at n. n = 0 gives none.
std::vector<Band> even_split(std::size_t n, unsigned threads);
// As even_split with per rounded up to a multiple of `multiple`.
std::vector<Band> aligned_split(std::size_t n, std::size_t multiple, unsigned threads);

// Runs work(band number, start, end) for every band: bands 1.. on new threads, band 0 on the
// calling thread. A thread that cannot start hands its band and all later ones to the calling
// thread, so no work is lost. A failure inside a band is raised on the calling thread after all
// bands ended (the first in band order).
using BandWork = std::function<void(std::size_t, std::size_t, std::size_t)>;
void run_bands(const std::vector<Band>& bands, const BandWork& work);

// One band of the X-Trans pass: the rows it reads and the rows it writes back.
struct XtransBand {
  int src_start = 0, src_end = 0;
  int out_start = 0, out_end = 0;
  bool operator==(const XtransBand&) const = default;
};

// The band split of `height` rows for `threads` threads; a single band or none means that the
// pass runs unsplit.
std::vector<XtransBand> xtrans_split(int height, unsigned threads);

}  // namespace pa
