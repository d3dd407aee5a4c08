#include "gpu/develop/reducedbw.hpp"

#include <mutex>
#include <utility>

#include "develop/text.hpp"
#include "gpu/develop/bwkey.hpp"
#include "gpu/develop/hazeframe.hpp"

namespace gpu::develop {

namespace {

struct Entry {
  std::uint64_t key;
  std::shared_ptr<const std::vector<transfer::Rgb>> pixels;
  std::shared_ptr<const std::vector<float>> filter;
};

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}

std::vector<Entry>& cache() {
  static std::vector<Entry> list;
  return list;
}

}  // namespace

std::uint64_t reduced_bw_key(const ReducedBwSource& source, const Shot& shot,
                             const ::develop::Develop& develop, const RawAnalysis& analysis,
                             bool haze) {
  ::develop::Develop settings = bw_model_settings(develop);
  settings.bw.reset();
  BwModelKey key;
  key.content = source.content;
  key.width = source.width;
  key.height = source.height;
  key.develop_text = develop_text::write(settings);
  key.shot_text = raw::shot_text(shot);
  key.headroom = headroom_of(analysis);
  key.white_levels = white_levels_text(analysis);
  key.haze = haze;
  return BwModelKey::hash(key);
}

std::expected<ReducedBw, GpuError> reduced_to_bw(std::span<const transfer::Rgb> reduced,
                                                 const ReducedBwSource& source, const Shot& shot,
                                                 const ::develop::Develop& develop,
                                                 const RawAnalysis& analysis,
                                                 const haze::Model* haze) {
  const Size size = model_size(source.width, source.height);
  const std::uint64_t key = reduced_bw_key(source, shot, develop, analysis, haze != nullptr);
  {
    const std::lock_guard lk(cache_mutex());
    for (const Entry& e : cache())
      if (e.key == key) return ReducedBw{size.width, size.height, e.pixels, e.filter};
  }
  auto lit = guarded<std::vector<transfer::Rgb>>([&](const ContextRef& ctx) {
    return lit_frame(ctx, reduced, size, shot, develop, analysis);
  });
  if (!lit) return std::unexpected(lit.error());
  // The dehaze step on the CPU with the photo's amount only, to spare a second GPU round trip.
  if (haze && develop.dehaze != 0.0f)
    haze::apply_frame(*lit, size.width, size.height, develop.dehaze, *haze);
  auto pixels = std::make_shared<const std::vector<transfer::Rgb>>(std::move(*lit));
  std::shared_ptr<const std::vector<float>> filter;  // the masks' planes are not made here yet
  std::vector<Entry> cut;                            // released outside the lock
  {
    const std::lock_guard lk(cache_mutex());
    auto& list = cache();
    if (list.size() > 2) {
      cut.assign(std::make_move_iterator(list.begin() + 2), std::make_move_iterator(list.end()));
      list.resize(2);
    }
    list.insert(list.begin(), Entry{key, pixels, filter});
  }
  return ReducedBw{size.width, size.height, std::move(pixels), std::move(filter)};
}

void clear_reduced_bw() {
  std::vector<Entry> gone;
  const std::lock_guard lk(cache_mutex());
  gone.swap(cache());
}

}  // namespace gpu::develop
