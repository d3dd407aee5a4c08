#include "library/sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/state.hpp"
#include "catalog/db.hpp"
#include "library/upkeep.hpp"
#include "library/workers.hpp"
#include "ui/widgets.hpp"

namespace library_ui {

std::string texture_name(std::int64_t id) {
  return fmt::format("lib-{}", id);
}

namespace {

library::LibraryEntry* entry_mut(LibraryState& st, std::int64_t id) {
  const auto it = st.view.index.find(id);
  if (it == st.view.index.end() || it->second >= st.view.entries.size()) return nullptr;
  return &st.view.entries[it->second];
}

void release(LibraryState& st, ui::TextureStore& textures, std::int64_t id) {
  if (st.textures.erase(id) > 0) textures.remove(texture_name(id));
}

void forget(LibraryState& st, std::int64_t id) {
  st.made.erase(id);
  st.answered.erase(st.answered.lower_bound({id, 0}), st.answered.upper_bound({id, UINT64_MAX}));
}

// Elapsed time, clamped at zero so that a clock stepping back never reads as negative.
Clock::duration since(Clock::time_point from, Clock::time_point now) {
  return now > from ? now - from : Clock::duration::zero();
}

}  // namespace

void apply_replies(app::App& a, const app::Ui& ui, ui::TextureStore& textures) {
  LibraryState& st = state(a);
  if (!st.replies) return;
  for (;;) {
    chan::Received<library::LibraryReply> r = st.replies->try_recv();
    if (r.status != chan::Status::Message) return;
    std::visit(
        [&](auto& reply) {
          using R = std::decay_t<decltype(reply)>;
          if constexpr (std::is_same_v<R, library::EntriesReply>) {
            st.list_awaited = false;
            if (std::exchange(st.list_stale, false)) {
              // Read before a change of ours reached the catalogue: asked for again this frame.
              st.list_requested_at.reset();
              return;
            }
            // What was made or answered for a row holds only while the row shows the same
            // file: a row reset for new contents, or an id given to another photo after a
            // removal, has its thumbnail made afresh.
            std::unordered_map<std::int64_t, std::pair<std::string, std::string>> before;
            for (const library::LibraryEntry& e : st.view.entries)
              before.emplace(e.id, std::pair{e.path, e.fingerprint});
            st.view.set_entries(std::move(reply.entries));
            for (const library::LibraryEntry& e : st.view.entries) {
              const auto it = before.find(e.id);
              if (it != before.end() && it->second.first == e.path &&
                  it->second.second == e.fingerprint)
                before.erase(it);
            }
            for (const auto& [id, file] : before) forget(st, id);
            // A row taken out of the view before this list came (a removal from the catalogue)
            // is in neither list: its id may come back on another photo later.
            std::vector<std::int64_t> left;
            for (const std::int64_t id : st.made)
              if (!st.view.index.contains(id)) left.push_back(id);
            for (const auto& [id, at] : st.answered)
              if (!st.view.index.contains(id)) left.push_back(id);
            for (const std::int64_t id : left) forget(st, id);
            std::vector<std::int64_t> gone;
            for (const auto& [id, cached] : st.textures)
              if (!st.view.index.contains(id)) gone.push_back(id);
            for (const std::int64_t id : gone) release(st, textures, id);
          } else if constexpr (std::is_same_v<R, library::ThumbnailReply>) {
            const std::int64_t id = reply.key.id;
            const library::ThumbImage& img = reply.image;
            if (img.width == 0 || img.height == 0 || img.rgba.size() < img.width * img.height * 4) {
              st.answered.insert({id, reply.key.thumb_at});
              return;
            }
            const ui::TextureId tex =
                textures.put(texture_name(id), img.width, img.height, img.rgba.data(),
                             {ui::Filter::Linear, ui::Wrap::Clamp});
            st.textures[id] = CachedThumb{tex, img.width, img.height, reply.key.thumb_at, st.frame};
          } else if constexpr (std::is_same_v<R, library::NoThumbnailReply>) {
            st.answered.insert({reply.key.id, reply.key.thumb_at});
          } else if constexpr (std::is_same_v<R, library::BlackThumbnailReply>) {
            st.answered.insert({reply.key.id, reply.key.thumb_at});
            // A blank stored thumbnail is made again from the file.
            if (library::LibraryEntry* e = entry_mut(st, reply.key.id)) e->thumb_at = 0;
          } else if constexpr (std::is_same_v<R, library::ThumbnailMadeReply>) {
            if (reply.thumb_at == 0) {
              st.answered.insert({reply.id, 0});
              return;
            }
            st.made.insert(reply.id);
            if (library::LibraryEntry* e = entry_mut(st, reply.id)) e->thumb_at = reply.thumb_at;
          } else if constexpr (std::is_same_v<R, library::MarksNotKeptReply>) {
            // The view shows marks the catalogue does not hold: the user hears of it at once
            // (the list of results waits for a document's operation, which may never come), and
            // the stored ones come back with a list asked for at once (an awaited one is already
            // out of date and asked for again when it comes).
            a.toast(ui, a.tr(reply.busy ? "lib.marks.busy" : "lib.marks.failed"), true);
            if (!st.list_awaited) st.list_requested_at.reset();
          }
        },
        *r.value);
  }
}

void start_offline_check(app::App& a, app::Ui& ui) {
  LibraryState& st = state(a);
  if (!std::ranges::any_of(st.view.entries, [](const auto& e) { return e.offline; })) return;
  const Clock::time_point now = st.now();
  // Only more than the interval will do; the frame after it is asked for.
  ui.repaint_after(
      std::chrono::duration<double, std::milli>(OFFLINE_INTERVAL + std::chrono::milliseconds(50))
          .count());
  if (st.offline_check_at && since(*st.offline_check_at, now) <= OFFLINE_INTERVAL) return;
  st.offline_check_at = now;
  // A thread that cannot start is logged by the spawn; the next try waits the same interval.
  a.hooks.spawn("offline", [] { library::recheck_offline(); });
}

ListStep list_step(const LibraryState& st, bool reload_on_entry, std::uint64_t changes,
                   Clock::time_point now) {
  ListStep out;
  if (st.list_awaited) {
    // A list that never came (the catalogue could not be read) is asked for again, so that
    // the browser does not wait for good.
    if (st.list_requested_at && since(*st.list_requested_at, now) > LIST_LOST_AFTER) {
      out.ask = true;
      return out;
    }
    const Clock::duration waited =
        st.list_requested_at ? since(*st.list_requested_at, now) : Clock::duration::zero();
    out.repaint_in = LIST_LOST_AFTER - waited + std::chrono::milliseconds(50);
    return out;
  }
  if (!st.list_requested_at) {
    out.ask = true;
    return out;
  }
  if (changes == st.list_changes) {
    out.clear_reload = true;
    return out;
  }
  if (reload_on_entry) {
    out.ask = true;
    return out;
  }
  const Clock::time_point last = *st.list_requested_at;
  if (now < last || now - last < LIST_INTERVAL) {
    out.clear_reload = true;
    out.repaint_in = LIST_INTERVAL;
    return out;
  }
  out.ask = true;
  return out;
}

void request_list(app::App& a, app::Ui& ui) {
  LibraryState& st = state(a);
  const std::uint64_t changes = catalog::REVISION.load(std::memory_order_relaxed);
  const Clock::time_point now = st.now();
  const ListStep step = list_step(st, a.library.reload, changes, now);
  if (step.clear_reload) a.library.reload = false;
  if (step.repaint_in)
    ui.repaint_after(std::chrono::duration<double, std::milli>(*step.repaint_in).count());
  if (!step.ask) return;
  st.list_changes = changes;
  st.list_requested_at = now;
  a.library.reload = false;
  st.list_awaited = true;
  st.list_stale = false;
  send_chore(a, library::ListRequest{});
}

void age_requests(app::App& a) {
  LibraryState& st = state(a);
  ++st.frame;
  // One queue lock at a time.
  if (st.load_queue) st.load_queue->next_generation();
  if (st.make_queue) st.make_queue->next_generation();
}

void evict_textures(app::App& a, ui::TextureStore& textures, std::uint64_t cells_drawn) {
  LibraryState& st = state(a);
  const std::uint64_t limit = std::max(MIN_TEXTURES, 3 * cells_drawn);
  if (st.textures.size() <= limit) return;
  std::vector<std::pair<std::uint64_t, std::int64_t>> order;
  order.reserve(st.textures.size());
  for (const auto& [id, cached] : st.textures) order.emplace_back(cached.frame, id);
  const std::size_t drop = st.textures.size() - limit;
  std::ranges::nth_element(order, order.begin() + static_cast<std::ptrdiff_t>(drop));
  for (std::size_t i = 0; i < drop; ++i) release(st, textures, order[i].second);
}

}  // namespace library_ui
