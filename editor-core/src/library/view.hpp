// The model behind the photo library browser: the catalogue's list of photos as the catalogue
// worker delivers it, the browser's filters and sort, the visible list they give, the distinct
// folders of all photos, and the selection with its anchor and focus. Photos are named by their
// catalogue id everywhere (visible list, selection, anchor, focus), never by position.
//
// The visible list is rebuilt lazily: whatever changes the list, a filter, the sort or a mark sets
// `dirty`, and every reader of `visible` calls refresh() first, which works only when the flag is
// set. Every path is folded once when a list is installed, so that a search keystroke over a
// hundred thousand photos only scans the kept keys.
//
// The entry and selected-photo records are the catalogue worker's (template parameters, so that
// this model needs nothing of the worker's channel or database); rating and label changes go out
// through a callable that hands them to the worker.
//
// UI thread only: nothing here locks, blocks or reads files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chan.hpp"
#include "library/mod.hpp"
#include "library/worker.hpp"

namespace library {

enum class LibraryShow : std::uint8_t { All = 0, Developed = 1, NotDeveloped = 2, Offline = 3 };
enum class LibrarySort : std::uint8_t { Recent = 0, Added = 1, Name = 2 };
// Plain click, Command-click, Shift-click, Shift-Command-click; any other value acts as Toggle.
enum class ClickMode : std::uint8_t { Replace = 0, Toggle = 1, Range = 2, RangeAdd = 3 };

struct LibraryFilters {
  std::string search;
  std::optional<std::filesystem::path> folder;  // none: all folders
  std::optional<std::string> label;             // none: any label
  LibraryShow show = LibraryShow::All;
  std::uint8_t min_rating = 0;  // 0 passes every photo
};

// Whether two paths are equal component by component (repeated and trailing separators do not
// count).
bool same_path(std::string_view a, std::string_view b);
// Whether `path` lies in `folder` or below it, component by component: "/a/b" holds "/a/b/x.jpg"
// and "/a/b/c/y.jpg", not "/a/bc/z.jpg".
bool path_in_folder(std::string_view path, std::string_view folder);
// The search's words: the folded text cut at Unicode white space, empty pieces dropped.
std::vector<std::string> search_words(std::string_view search);
// The parent folder's text of a path ("" when it has none): the text before the last separator,
// trailing separators dropped ("/" for a file in the root).
std::string_view parent_text(std::string_view path);
// The distinct folders of the given parent texts (equal as paths counted once), ordered by their
// folded text byte by byte, then as paths component by component.
std::vector<std::filesystem::path> ordered_folders(const std::vector<std::string_view>& parents);
// Stable order of the kept positions for a sort: Recent (descending max(added, opened)) and Added
// (descending added) by their times, Name (ascending) by the keys.
void sort_positions(std::vector<std::size_t>& kept, LibrarySort sort,
                    const std::vector<std::uint64_t>& times,
                    const std::vector<std::string_view>& names);

template <class Entry, class Selected>
class LibraryView {
 public:
  std::vector<Entry> entries;
  std::unordered_map<std::int64_t, std::size_t> index;
  std::vector<std::filesystem::path> folders;
  LibraryFilters filters;
  LibrarySort sort = LibrarySort::Recent;
  std::vector<std::int64_t> visible;
  std::set<std::int64_t> selected;
  std::optional<std::int64_t> anchor, focus;
  bool dirty = false;

  // Installs a new catalogue list. A list equal but for thumbnail times changes nothing else.
  void set_entries(std::vector<Entry> list) {
    if (same_list(list)) {
      for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].path != entries[i].path) folded_[i] = fold_text(list[i].path);
      entries = std::move(list);
      return;
    }
    index.clear();
    index.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) index[list[i].id] = i;
    entries = std::move(list);
    folded_.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) folded_[i] = fold_text(entries[i].path);
    std::erase_if(selected, [&](std::int64_t id) { return !index.contains(id); });
    if (anchor && !index.contains(*anchor)) anchor.reset();
    if (focus && !index.contains(*focus)) focus.reset();
    std::vector<std::string_view> parents;
    parents.reserve(entries.size());
    for (const auto& e : entries) parents.push_back(parent_text(e.path));
    folders = ordered_folders(parents);
    dirty = true;
  }

  void refresh() {
    if (!dirty) return;
    dirty = false;
    const auto words = search_words(filters.search);
    const std::string folder = filters.folder ? filters.folder->string() : std::string();
    std::vector<std::size_t> kept;
    kept.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      switch (filters.show) {
        case LibraryShow::All:
          break;
        case LibraryShow::Developed:
          if (!e.has_develop) continue;
          break;
        case LibraryShow::NotDeveloped:
          if (e.has_develop) continue;
          break;
        case LibraryShow::Offline:
          if (!e.offline) continue;
          break;
      }
      if (filters.folder && !path_in_folder(e.path, folder)) continue;
      if (e.rating < filters.min_rating) continue;
      if (filters.label && e.label != *filters.label) continue;
      const std::string_view key = folded_[i];
      if (!std::ranges::all_of(
              words, [&](const std::string& w) { return key.find(w) != std::string_view::npos; }))
        continue;
      kept.push_back(i);
    }
    std::vector<std::uint64_t> times;
    std::vector<std::string_view> names;
    if (sort == LibrarySort::Name) {
      names.resize(entries.size());
      for (const std::size_t i : kept) {
        const std::string_view f = folded_[i];
        const auto slash = f.rfind('/');
        names[i] = slash == std::string_view::npos ? f : f.substr(slash + 1);
      }
    } else {
      times.resize(entries.size());
      for (const std::size_t i : kept)
        times[i] = sort == LibrarySort::Recent ? std::max(entries[i].added, entries[i].opened)
                                               : entries[i].added;
    }
    sort_positions(kept, sort, times, names);
    visible.clear();
    visible.reserve(kept.size());
    for (const std::size_t i : kept) visible.push_back(entries[i].id);
  }

  const Entry* entry_by_id(std::int64_t id) const {
    const auto it = index.find(id);
    return it == index.end() || it->second >= entries.size() ? nullptr : &entries[it->second];
  }

  std::uint64_t selected_count() {
    if (selected.empty()) return focus && index.contains(*focus) ? 1 : 0;
    refresh();
    return static_cast<std::uint64_t>(
        std::ranges::count_if(visible, [&](std::int64_t id) { return selected.contains(id); }));
  }

  void click_select(std::int64_t id, ClickMode mode) {
    const auto replace = [&] {
      selected = {id};
      anchor = id;
      focus = id;
    };
    switch (mode) {
      case ClickMode::Replace:
        replace();
        return;
      case ClickMode::Range:
      case ClickMode::RangeAdd: {
        refresh();
        const auto at = [&](std::int64_t v) { return std::ranges::find(visible, v); };
        if (!anchor || at(*anchor) == visible.end() || at(id) == visible.end()) {
          replace();
          return;
        }
        const auto i = static_cast<std::size_t>(at(*anchor) - visible.begin());
        const auto j = static_cast<std::size_t>(at(id) - visible.begin());
        if (mode == ClickMode::Range) selected.clear();
        for (std::size_t k = std::min(i, j); k <= std::max(i, j); ++k) selected.insert(visible[k]);
        focus = id;
        return;
      }
      default:
        if (!selected.erase(id)) selected.insert(id);
        anchor = id;
        focus = id;
        return;
    }
  }

  bool move_focus(std::int64_t delta, bool extend) {
    refresh();
    if (visible.empty()) return false;
    std::size_t target = 0;
    if (focus) {
      const auto it = std::ranges::find(visible, *focus);
      if (it != visible.end()) {
        const auto i = static_cast<std::int64_t>(it - visible.begin());
        const auto last = static_cast<std::int64_t>(visible.size()) - 1;
        target = static_cast<std::size_t>(std::clamp(i + delta, std::int64_t{0}, last));
      }
    }
    const std::int64_t t = visible[target];
    if (extend) {
      click_select(t, ClickMode::Range);
    } else {
      selected = {t};
      anchor = t;
      focus = t;
    }
    return true;
  }

  std::vector<Selected> selected_entries() {
    std::vector<std::int64_t> ids;
    if (!selected.empty()) {
      refresh();
      for (const std::int64_t id : visible)
        if (selected.contains(id)) ids.push_back(id);
    } else if (focus) {
      ids.push_back(*focus);
    }
    std::vector<Selected> out;
    out.reserve(ids.size());
    for (const std::int64_t id : ids)
      if (const Entry* e = entry_by_id(id)) out.push_back(Selected{e->path, e->fingerprint, e->id});
    return out;
  }

  std::vector<Entry> entries_without(const std::set<std::int64_t>& ids) const {
    std::vector<Entry> out;
    for (const auto& e : entries)
      if (!ids.contains(e.id)) out.push_back(e);
    return out;
  }

  // Applies a rating and/or a label to the selected photos and hands them to the catalogue
  // worker through `send(photos, label to apply, set_rating, rating)`. Pressing the label that
  // every selected photo already carries takes it off.
  template <class Send>
  void apply_rating_label(Send&& send, bool set_rating, std::uint8_t rating,
                          std::optional<std::string> label) {
    std::vector<Selected> photos = selected_entries();
    if (photos.empty()) return;
    std::optional<std::string> apply;
    if (label) {
      const bool all_have = !index.empty() && std::ranges::all_of(photos, [&](const Selected& p) {
        const Entry* e = entry_by_id(p.id);
        return e != nullptr && e->label == *label;
      });
      apply = all_have ? std::string() : *label;
    }
    for (const auto& p : photos) {
      const auto it = index.find(p.id);
      if (it == index.end()) continue;
      Entry& e = entries[it->second];
      if (set_rating) e.rating = std::min<std::uint8_t>(rating, 5);
      if (apply) e.label = *apply;
    }
    dirty = true;
    send(std::move(photos), std::move(apply), set_rating, rating);
  }

  void select_all() {
    refresh();
    selected = std::set<std::int64_t>(visible.begin(), visible.end());
  }
  void clear_selection() { selected.clear(); }

  // Replaces the filters unless the new record equals the current one.
  void set_filters(LibraryFilters f) {
    const bool same_folder = f.folder.has_value() == filters.folder.has_value() &&
                             (!f.folder || same_path(f.folder->string(), filters.folder->string()));
    if (f.min_rating == filters.min_rating && f.show == filters.show &&
        f.search == filters.search && same_folder && f.label == filters.label)
      return;
    filters = std::move(f);
    dirty = true;
  }

  // Changes the sort order; the same order changes nothing.
  void set_sort(LibrarySort s) {
    if (s == sort) return;
    sort = s;
    dirty = true;
  }

  std::optional<Entry> focused_entry() const {
    if (!focus) return std::nullopt;
    if (const Entry* e = entry_by_id(*focus)) return *e;
    return std::nullopt;
  }

 private:
  // Whether the new list differs from `entries` only in thumbnail times.
  bool same_list(const std::vector<Entry>& list) const {
    if (list.size() != entries.size()) return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Entry& a = list[i];
      const Entry& b = entries[i];
      if (a.id != b.id || a.offline != b.offline || a.added != b.added || a.opened != b.opened ||
          a.rating != b.rating || a.has_develop != b.has_develop || a.label != b.label ||
          a.fingerprint != b.fingerprint)
        return false;
      if (a.path != b.path && !same_path(a.path, b.path)) return false;
    }
    return true;
  }

  std::vector<std::string> folded_;  // fold_text of each entry's path, by position
};

// The view over the catalogue worker's records.
using CatalogView = LibraryView<library::LibraryEntry, library::SelectedPhoto>;

// What apply_rating_label hands the marks to: a SetMarks request on the catalogue worker's
// request channel.
inline auto marks_to(chan::Sender<library::LibraryRequest>& requests) {
  return [&requests](std::vector<library::SelectedPhoto> photos, std::optional<std::string> label,
                     bool set_rating, std::uint8_t rating) {
    requests.send(
        library::SetMarksRequest{std::move(photos), std::move(label), set_rating, rating});
  };
}

}  // namespace library
