// The order of a view plan's pending tiles: what the screen needs first, each upper tile after the
// lower tiles its window reads from the kept base. Plain list work on the UI thread, no GPU.
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "gpu/view.hpp"

namespace gpu::composite {

// Tiles are numbered row by row, and the last column and row are cut at the source's edge. With
// 512-pixel tiles, 3 columns and a source 1200 wide, tile 5 is column 2 of row 1 and spans x 1024
// to 1200.
raster::Rect ViewPlan::tile_rect(std::uint64_t i) const {
  const std::uint64_t c = i % columns, r = i / columns;
  return {c * tile_size, r * tile_size, std::min(source.width, (c + 1) * tile_size),
          std::min(source.height, (r + 1) * tile_size)};
}

raster::Rect ViewPlan::window(const raster::Rect& t, std::uint64_t reach) const {
  // Coordinates are unsigned, so a corner closer to the edge than the reach becomes 0 instead of
  // wrapping. With reach 100 and alignment 16, 512 becomes 412 and then 400. Only the top-left
  // corner is aligned.
  auto down = [&](std::uint64_t v) { return (v > reach ? v - reach : 0) / alignment * alignment; };
  return {down(t.x0), down(t.y0), std::min(t.x1 + reach, source.width),
          std::min(t.y1 + reach, source.height)};
}

std::vector<std::uint64_t> ViewPlan::tiles_meeting(const std::vector<std::uint64_t>& upper,
                                                   const raster::Rect& r, const raster::Rect& x,
                                                   double cx, double cy) const {
  std::vector<std::pair<double, std::uint64_t>> keyed;
  for (std::uint64_t u : upper) {
    const raster::Rect t = tile_rect(u);
    if (!rects_meet(t, r) || rects_meet(t, x)) continue;
    // Squared distances sort the same way as real ones, so no root is taken.
    const double dx = double(t.x0 + t.x1) / 2.0 - cx, dy = double(t.y0 + t.y1) / 2.0 - cy;
    keyed.emplace_back(dx * dx + dy * dy, u);
  }
  // Stable, so that tiles at the same distance keep their queue order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint64_t> out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.push_back(k.second);
  return out;
}

// Taking a lower tile out of the list as it is queued keeps a later upper tile, whose window
// overlaps the same one, from queueing it twice.
void ViewPlan::queue_upper_tile(std::uint64_t u, std::vector<std::uint64_t>& lower,
                                std::vector<ViewTile>& out) const {
  const raster::Rect w = window(tile_rect(u), upper_reach);
  std::erase_if(lower, [&](std::uint64_t l) {
    if (!rects_meet(tile_rect(l), w)) return false;
    out.push_back({LOWER, l});
    return true;
  });
  out.push_back({UPPER, u});
}

void ViewPlan::prioritize(const raster::Rect& a, const raster::Rect& b) {
  const double cx = double(a.x0 + a.x1) * 0.5, cy = double(a.y0 + a.y1) * 0.5;
  // Entries before the position are left as they are; only the rest is reordered.
  const std::uint64_t start = std::min<std::uint64_t>(position, queue.size());
  std::vector<std::uint64_t> lower, upper;
  for (std::size_t i = start; i < queue.size(); ++i)
    (queue[i].part == LOWER ? lower : upper).push_back(queue[i].index);
  queue.resize(start);

  const auto g1 = tiles_meeting(upper, a, {}, cx, cy);
  // Passing the first rectangle as the exclusion leaves out tiles already in the first group.
  const auto g2 = tiles_meeting(upper, b, a, cx, cy);
  std::vector<ViewTile> n;
  for (std::uint64_t u : g1) queue_upper_tile(u, lower, n);
  // Group ends are indices into the whole queue and count the lower tiles pulled in: start 10 with
  // 6 entries gives 16.
  first_group_end = start + n.size();
  for (std::uint64_t u : g2) queue_upper_tile(u, lower, n);
  second_group_end = start + n.size();

  // Lower tiles that no chosen window needed still precede the remaining upper tiles, which may
  // read them.
  for (std::uint64_t l : lower) n.push_back({LOWER, l});
  std::unordered_set<std::uint64_t> chosen(g1.begin(), g1.end());
  chosen.insert(g2.begin(), g2.end());
  for (std::uint64_t u : upper)
    if (!chosen.contains(u)) n.push_back({UPPER, u});
  queue.insert(queue.end(), n.begin(), n.end());
}

std::vector<PendingRect> ViewPlan::pending_rects() const {
  std::vector<PendingRect> out;
  auto add = [&](const ViewTile& t) {
    if (t.part != UPPER) return;
    const raster::Rect r = tile_rect(t.index);
    // An index past the end of the showable list is reported as 0.
    out.push_back(
        {r.x0, r.y0, r.x1, r.y1, t.index < showable.size() ? showable[t.index] : std::uint8_t{0}});
  };
  for (std::size_t i = std::min<std::uint64_t>(position, queue.size()); i < queue.size(); ++i)
    add(queue[i]);
  for (const auto& t : deferred) add(t);
  return out;
}

}  // namespace gpu::composite
