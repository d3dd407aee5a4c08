#include "demosaic/mod.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace demosaic {

namespace {

// Per-pixel passes hand out this many pixels per task: enough to outweigh the dispatch.
constexpr std::size_t PIXEL_GRAIN = 16384;
// Sides of this size or less leave too little inside the borders; LibRaw interpolates them.
constexpr std::size_t MIN_SIDE = 16;

using Clock = std::chrono::steady_clock;

float ms_since(Clock::time_point start) {
  return static_cast<float>(std::chrono::duration<double>(Clock::now() - start).count() * 1000.0);
}

// The table's sizes are 32-bit signed values in LibRaw; a negative one counts as 0.
std::size_t side(std::uint32_t v) {
  return static_cast<std::int32_t>(v) < 0 ? 0 : static_cast<std::size_t>(v);
}

// What the "demosaic" thread leaves for the finish hook. Written by the thread before it ends
// and read only after the join, which orders the two.
struct Outcome {
  std::optional<RgbPlane> result;
  float demosaic_ms = 0;
  bool fault = false;
};

struct DemosaicJob {
  std::thread thread;
  std::shared_ptr<Outcome> slot;  // shared with the thread, which may outlive an abandoned job
};

void run_job(Plane plane, std::size_t w, std::size_t h, Cfa cfa, Outcome& out) {
  const auto t0 = Clock::now();
  out.result = demosaic(std::move(plane), w, h, cfa);
  out.demosaic_ms = ms_since(t0);
}

}  // namespace

std::optional<Cfa> Cfa::make(const std::uint8_t* table, std::int32_t kind) {
  if (table == nullptr) return std::nullopt;
  const std::int32_t period = kind < 0 ? 0 : kind;
  if (period != 2 && period != 6) return std::nullopt;
  Cfa cfa;
  cfa.period = static_cast<std::uint32_t>(period);
  bool seen[3] = {false, false, false};
  for (std::size_t i = 0; i < 36; ++i) {
    if (table[i] > 2) return std::nullopt;
    cfa.entries[i] = table[i];
    seen[table[i]] = true;
  }
  if (!seen[0] || !seen[1] || !seen[2]) return std::nullopt;
  return cfa;
}

namespace {

// The mosaic's samples as 0..1 into `out`, width x height floats, rows on the pool.
void write_mosaic(float* out, const std::uint16_t (*image)[4], std::size_t width,
                  std::size_t height, const Cfa& cfa) {
  for_rows(height, [&](std::size_t y) {
    const auto* pixels = image + y * width;
    float* row = out + y * width;
    // The row's colours repeat every six columns: read once, not found for every pixel.
    const std::uint8_t* colours = cfa.entries.data() + (y % 6) * 6;
    for (std::size_t x0 = 0; x0 < width; x0 += 6)
      for (std::size_t k = 0; k < 6 && x0 + k < width; ++k)
        row[x0 + k] = static_cast<float>(pixels[x0 + k][colours[k]]) / 65535.0f;
  });
}

}  // namespace

Plane mosaic_plane(const std::uint16_t (*image)[4], std::size_t width, std::size_t height,
                   const Cfa& cfa) {
  Plane plane(width * height);
  write_mosaic(plane.data(), image, width, height, cfa);
  return plane;
}

std::optional<RgbPlane> demosaic(Plane plane, std::size_t width, std::size_t height,
                                 const Cfa& cfa) {
  if (width < MIN_SIDE || height < MIN_SIDE || plane.size() != width * height) return std::nullopt;
  if (cfa.period == 2) return bayer(std::move(plane), width, height, cfa);
  return xtrans(std::move(plane), width, height, cfa);
}

void write_image(const RgbPlane& result, Image16 image, std::size_t pixels) {
  const std::size_t n = std::min(result.size(), pixels);
  job::parallel_ranges(n, PIXEL_GRAIN, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      image[i][0] = to_u16(result[i][0]);
      image[i][1] = to_u16(result[i][1]);
      image[i][2] = to_u16(result[i][2]);
      image[i][3] = 0;
    }
  });
}

void blend_into_image(const RgbPlane& result, Image16 image, std::size_t pixels) {
  const std::size_t n = std::min(result.size(), pixels);
  const auto mix = [](std::uint16_t current, float own) -> std::uint16_t {
    const float v = std::round(0.5f * static_cast<float>(current) + 0.5f * 65535.0f * own);
    if (!(v > 0.0f)) return 0;  // negative, zero or NaN
    return v >= 65535.0f ? 65535 : static_cast<std::uint16_t>(v);
  };
  job::parallel_ranges(n, PIXEL_GRAIN, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      for (std::size_t k = 0; k < 3; ++k) image[i][k] = mix(image[i][k], result[i][k]);
  });
}

std::int32_t hook_demosaic(Image16 image, std::uint32_t width, std::uint32_t height,
                           const std::uint8_t* cfa_table, std::int32_t kind,
                           const std::int32_t* cancel) noexcept {
  const std::size_t w = side(width), h = side(height);
  if (image == nullptr || h < MIN_SIDE || w < MIN_SIDE || cfa_table == nullptr) return 1;
  const std::optional<Cfa> cfa = Cfa::make(cfa_table, kind);
  if (!cfa) return 1;
  // Both forms allocate all they need before they write the image, so that memory running out
  // declines with the image as it was.
  try {
    if (cfa->period == 2) {
      Plane block(3 * w * h);
      write_mosaic(block.data(), image, w, h, *cfa);
      // A cancelled decode ends through the layer's cancellation; the image stays as it was.
      if (cancel != nullptr && *cancel != 0) return 0;
      bayer_in_block(block, w, h, *cfa, image);
      return 0;
    }
    Plane plane = mosaic_plane(image, w, h, *cfa);
    if (cancel != nullptr && *cancel != 0) return 0;
    const auto result = demosaic(std::move(plane), w, h, *cfa);
    if (!result) return 1;
    write_image(*result, image, w * h);
    return 0;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

void* hook_start(Image16 image, std::uint32_t width, std::uint32_t height,
                 const std::uint8_t* cfa_table, std::int32_t kind) noexcept {
  const std::size_t w = side(width), h = side(height);
  if (image == nullptr || h < MIN_SIDE || w < MIN_SIDE || cfa_table == nullptr) return nullptr;
  const std::optional<Cfa> cfa = Cfa::make(cfa_table, kind);
  if (!cfa) return nullptr;
  // The copy is taken now: LibRaw's own pass overwrites the image while the thread works.
  Plane plane;
  std::unique_ptr<DemosaicJob> task;
  try {
    plane = mosaic_plane(image, w, h, *cfa);
    task = std::make_unique<DemosaicJob>();
    task->slot = std::make_shared<Outcome>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  try {
    task->thread = std::thread([slot = task->slot, plane = std::move(plane), w, h, c = *cfa,
                                current = job::current()]() mutable {
      pthread_setname_np(pthread_self(), "demosaic");
      // The work belongs to whatever job started the decode; its loops carry it on.
      job::ScopedCurrent scope(current);
      try {
        run_job(std::move(plane), w, h, c, *slot);
      } catch (...) {
        slot->result.reset();
        slot->fault = true;
      }
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return task.release();
}

void hook_finish(void* job_ptr, Image16 image, std::uint32_t width, std::uint32_t height,
                 float* timings) noexcept {
  if (job_ptr == nullptr) return;
  std::unique_ptr<DemosaicJob> task(static_cast<DemosaicJob*>(job_ptr));
  if (image == nullptr) {
    // LibRaw's pass failed: nobody wants the result. The thread keeps its share of the slot
    // and ends on its own.
    task->thread.detach();
    return;
  }
  task->thread.join();
  const Outcome& out = *task->slot;
  // A faulted thread or a result of the wrong size leaves LibRaw's interpolation in place.
  if (out.fault || !out.result) return;
  const std::size_t pixels = side(width) * side(height);
  if (out.result->size() != pixels) return;
  const auto t0 = Clock::now();
  blend_into_image(*out.result, image, pixels);
  const float blend_ms = ms_since(t0);
  if (timings != nullptr) {
    timings[0] = out.demosaic_ms;
    timings[1] = blend_ms;
  }
}

const DemosaicHooks FULL_HOOKS{&hook_demosaic, &hook_start, &hook_finish};
const DemosaicHooks ONE_SHOT_HOOKS{&hook_demosaic, nullptr, nullptr};

const DemosaicHooks* hooks_for(std::uint32_t choice) {
  if (choice == 0) return &FULL_HOOKS;
  if (choice == 1) return &ONE_SHOT_HOOKS;
  return nullptr;
}

}  // namespace demosaic
