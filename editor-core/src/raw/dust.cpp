/*
 * Makes a photo's dust repair at most once. DustRepair::get sends its callers through one
 * call_once, which takes the plane and passes it to dust_repair_once; that runs the repair on a
 * separate thread, waits for it and turns a failure there into an empty list.
 */
#include "raw/dust.hpp"

#include <pthread.h>

#include <exception>
#include <thread>

#include "hooks.hpp"
#include "job.hpp"

namespace raw {

namespace {

constexpr std::string_view REPAIR_FAILED =
    "dust: the repair could not be made; the scan is shown without it";

}  // namespace

std::vector<RepairedPixel> dust_repair_once(std::optional<std::vector<float>> plane,
                                            const RawImage& image, const ScanRepair& repair) {
  if (!plane || plane->size() != image.width * image.height) return {};
  const RgbRun colours = image.rgb_range(0, image.sample_len());
  std::vector<RepairedPixel> out;
  bool failed = false;
  try {
    std::thread worker([&] {
      pthread_setname_np(pthread_self(), "dust");
      // An exception leaving a thread's function would end the program, so it is caught here and
      // reported through the flag.
      try {
        // Its own pool: the repair's loops must not run on (or wait for) the develop's pool.
        auto done = job::run_on(
            nullptr, job::pool_threads(job::available_processors(), false),
            [&] { return repair(colours.span(), *plane, image.width, image.height); }, "dust");
        out = std::move(done.value);
      } catch (...) {
        failed = true;
      }
    });
    // The join orders the worker's writes to out and failed before the reads below, so neither
    // needs a lock.
    worker.join();
  } catch (const std::system_error&) {
    failed = true;  // the thread could not be started
  }
  if (failed) {
    hooks::log(REPAIR_FAILED);
    out.clear();
  }
  return out;
}

std::span<const RepairedPixel> DustRepair::get(const RawImage& image, const ScanRepair& repair) {
  std::call_once(once_, [&] {
    // A moved-from optional still holds a value, so the reset is needed to mark the plane as
    // taken.
    std::optional<std::vector<float>> plane = std::move(pending_);
    pending_.reset();
    result_ = dust_repair_once(std::move(plane), image, repair);
  });
  return result_;
}

}  // namespace raw
