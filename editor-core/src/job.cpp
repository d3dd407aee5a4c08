#include "job.hpp"

#include <fmt/format.h>

#include "num.hpp"

namespace job {
namespace {
thread_local JobPtr CURRENT;
}  // namespace

std::optional<float> Job::progress_fraction() const {
  const std::uint32_t v = progress.load(std::memory_order_relaxed);
  if (v == NO_PROGRESS) return std::nullopt;
  return static_cast<float>(v) / 1000.0f;
}

JobPtr make_job() { return std::make_shared<Job>(); }

const JobPtr& current() { return CURRENT; }

bool cancelled() {
  const Job* j = CURRENT.get();
  return j != nullptr && j->cancel.load(std::memory_order_relaxed) != 0;
}

std::uint32_t progress_value(float fraction) {
  const float clamped = num::clamp_keep_nan(fraction, 0.0f, 1.0f);
  const float scaled = clamped * 1000.0f;  // single precision on purpose: 0.9995 gives 1000
  return num::sat_cast<std::uint32_t>(num::round_half_away(scaled));
}

void set_progress(float fraction) {
  if (Job* j = CURRENT.get()) j->progress.store(progress_value(fraction), std::memory_order_relaxed);
}

void install_on_worker(JobPtr job, std::size_t /*worker_index*/) { CURRENT = std::move(job); }

std::string worker_name(std::size_t index) { return fmt::format("operation-{}", index); }

ScopedCurrent::ScopedCurrent(JobPtr job) : previous_(std::exchange(CURRENT, std::move(job))) {}

ScopedCurrent::~ScopedCurrent() { CURRENT = std::move(previous_); }

}  // namespace job
