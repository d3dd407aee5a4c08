/*
 * Draws the strip each frame from a copy of the view's filters: top_bar measures the texts, lets
 * bar_layout choose between one line and several rows, lets the widgets edit the copy, then hands
 * it back through set_filters before counts_row reads the view. The two buttons only queue
 * commands; folder_command answers the folder one and leads through pick_folder to add_folder,
 * which starts the job whose progress and Cancel counts_row shows. The layout, width and text
 * helpers work on plain values, so they can be called without an app record.
 */
#include "library/topbar.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <utility>

#include <fmt/core.h>

#include "app/state.hpp"
#include "library/files.hpp"
#include "library/filters.hpp"
#include "library/jobs.hpp"
#include "library/state.hpp"
#include "notation.hpp"
#include "shell/icons.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace library_ui {

// The first row's room before the filters: the left margin (8), the search field (160) and the
// gap before it (6).
constexpr float BAR_FIXED = 174.0f;
// The margin and the search width are also summed into BAR_FIXED (8 + 160 + 6 = 174), so a change
// here needs the same change there.
constexpr float BAR_MARGIN = 8.0f;
constexpr float BAR_SEARCH_W = 160.0f, BAR_SORT_W = 150.0f, BAR_SIZE_W = 120.0f,
                BAR_PROGRESS_W = 160.0f, BAR_PROGRESS_MIN_W = 60.0f;
constexpr float BAR_CELL_MIN = 120.0f, BAR_CELL_MAX = 340.0f;
constexpr char32_t BAR_OPEN_ICON = icons::named("folder-open"),
                   BAR_SEARCH_ICON = icons::named("magnifying-glass");

// With spacing 8, padding 4, button texts of 100 and 110 and four filters of 110, the line needs
// 56 + 16 + 210 + 174 + 440 = 896, so it fits from an available width of 912 up, 16 being held
// back.
BarLayout bar_layout(const BarMeasure& m) {
  const float limit = m.available - 16.0f;
  float sum = 0.0f;
  for (const float w : m.widths) sum += w;
  BarLayout out;
  out.one_line =
      7 * m.spacing + 4 * m.padding + m.open_text + m.folder_text + BAR_FIXED + sum <= limit;
  if (out.one_line) {
    out.rows = {{FILTER_FOLDER, FILTER_SHOW, FILTER_RATING, FILTER_LABEL}};
    return out;
  }
  out.rows = {{FILTER_FOLDER}};
  // Greedy wrapping after the folder filter. With spacing 8, a limit of 400 and widths 150, 120,
  // 100 and 110, x runs 166, 294, 402: the second and third filters end at 286 and 394 and stay,
  // the last would end at 512 and opens a new row.
  float x = BAR_MARGIN + m.widths[FILTER_FOLDER] + m.spacing;
  for (const int i : {FILTER_SHOW, FILTER_RATING, FILTER_LABEL}) {
    const float w = m.widths[static_cast<std::size_t>(i)];
    if (x + w <= limit) {
      out.rows.back().push_back(i);
    } else {
      // A filter wider than the limit still gets a row, so no index is ever dropped from the
      // layout.
      out.rows.push_back({i});
      x = BAR_MARGIN;
    }
    x += w + m.spacing;
  }
  return out;
}

float estimated_width(int index, float label_width, float padding, float arrow, float spacing) {
  // An index outside 0..3 takes the nearest end's least width instead of reading past the table.
  const float least = FILTER_MIN_WIDTH[static_cast<std::size_t>(std::clamp(index, 0, 3))];
  return std::max(least, label_width + 2 * padding + arrow + spacing + 6.0f);
}

std::string count_text(text::Lang lang, std::uint64_t visible, std::uint64_t selected) {
  // A selection takes precedence over the singular form; without one, zero photos use the plural
  // text.
  if (selected > 0) return text::tr_fmt(lang, "lib.count.sel", visible, selected);
  return text::tr_fmt(lang, visible == 1 ? "lib.count.one" : "lib.count", visible);
}

float progress_fraction(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0.0f;
  // The division is done in double because a float cannot hold large counts exactly; 3 of 4 gives
  // 0.75 and 5 of 4 gives 1.
  return std::min(static_cast<float>(static_cast<double>(done) / static_cast<double>(total)), 1.0f);
}

float text_width(ImFont* font, std::string_view s) {
  if (font == nullptr) font = ImGui::GetFont();
  // The end pointer is passed because a string_view need not end in a null; the wrap width of 0
  // turns wrapping off.
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
}

std::string folder_name(const std::filesystem::path& folder) {
  std::filesystem::path last;
  for (const std::filesystem::path& c : folder)
    if (!c.empty()) last = c;  // a trailing separator gives an empty last name
  // "/photos/2024/" yields "2024", while "/" has only its root component and gives the empty name.
  if (last.empty() || last == "/" || last == "." || last == "..") return {};
  return notation::lossy_utf8(last.native());
}

void pick_folder(app::App& a) {
  // Checked before the chooser opens, since add_folder would drop the choice while a job runs.
  if (job_running(a) || !a.hooks.pick_folder) return;
  if (auto folder = a.hooks.pick_folder(a, "lib.folder.pick")) add_folder(a, {std::move(*folder)});
}

bool folder_command(app::App& a, app::Ui& ui, command::Command c) {
  (void)ui;
  if (c != command::Command::LibraryFolder) return false;
  pick_folder(a);
  // True means the command was recognised, even when pick_folder did nothing because a job runs.
  return true;
}

void add_folder(app::App& a, std::vector<std::filesystem::path> folders) {
  if (folders.empty() || job_running(a)) return;
  a.library.shown = true;
  // Starts from default filters, so an earlier search or rating cannot hide the new photos; with
  // several folders the folder filter stays at its default as well.
  library::LibraryFilters filters;
  if (folders.size() == 1) filters.folder = folders.front();
  state(a).view.set_filters(std::move(filters));
  // Built before the list is moved into the job below; of several folders only the first is named.
  std::string status = text::tr_fmt(a.lang(), "lib.folder.adding", folder_name(folders.front()));
  library::JobServices services;
  services.lang = a.lang();
  // The job's body owns its folders and services and captures nothing of the app, so it does not
  // depend on this call's locals.
  start_job(a, std::move(status),
            [folders = std::move(folders),
             services = std::move(services)](library::LibraryProgress& progress) {
              return library::add_folders(folders, progress, services);
            });
}

namespace {

void topbar_space_y(float h) {
  ImGui::Dummy({0.0f, h});
}

void topbar_indent(float w) {
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + w);
}

// A small grey label centred on the row's frames; it takes a frame's height so that the items
// after it on the row keep their line.
void topbar_label(const std::string& s, ImU32 colour) {
  ImFont* font = theme::font(theme::Family::Proportional, 11.5f);
  const float h = ImGui::GetFrameHeight();
  const float w = text_width(font, s);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Text drawn through the draw list takes no room in the layout, so the Dummy below reserves it.
  // A font of 11.5 in a frame of 23.5 starts 6 lower; a font taller than the frame starts at its
  // top.
  ImGui::GetWindowDrawList()->AddText(font, font->FontSize,
                                      {at.x, at.y + std::max(0.0f, (h - font->FontSize) / 2.0f)},
                                      colour, s.c_str());
  ImGui::Dummy({w, h});
}

// The bar's leading widgets: open, add folder, then search.
void bar_actions(const std::string& open_text, const std::string& folder_text, app::App& a,
                 library::LibraryFilters& f) {
  topbar_indent(BAR_MARGIN);
  if (ImGui::Button(open_text.c_str())) a.queue(command::Command::OpenPhoto);
  ImGui::SameLine();
  // Disabled while a job runs, as the command would then do nothing.
  ImGui::BeginDisabled(job_running(a));
  if (ImGui::Button(folder_text.c_str())) a.queue(command::Command::LibraryFolder);
  ImGui::EndDisabled();
  // The extra 6 is the gap counted in BAR_FIXED; the ordinary spacing is among the seven that
  // bar_layout counts.
  ImGui::SameLine(0.0f, ImGui::GetStyle().ItemSpacing.x + 6.0f);
  ImGui::SetNextItemWidth(BAR_SEARCH_W);
  const std::string hint = fmt::format("{}  {}", ui::utf8(BAR_SEARCH_ICON), a.tr("lib.search"));
  // The buffer size includes the terminating null, hence capacity + 1; the resize callback lets
  // the string grow while the user types.
  ImGui::InputTextWithHint("##lib-search", hint.c_str(), f.search.data(), f.search.capacity() + 1,
                           ImGuiInputTextFlags_CallbackResize, ui::resize_string, &f.search);
}

void counts_row(app::App& a, LibraryState& st) {
  const text::Lang lang = a.lang();
  topbar_indent(10.0f);
  // Comes before the counts are read, because top_bar has just handed the view this frame's
  // filters.
  st.view.refresh();
  topbar_label(count_text(lang, st.view.visible.size(), st.view.selected.size()),
               IM_COL32(132, 132, 132, 255));
  ImGui::SameLine(0.0f, 12.0f);
  constexpr const char* SORT_KEYS[] = {"lib.sort.recent", "lib.sort.added", "lib.sort.name"};
  // A stored sort beyond the last key is shown as the last one instead of indexing past SORT_KEYS.
  const auto current =
      static_cast<std::size_t>(std::min<std::uint8_t>(static_cast<std::uint8_t>(st.view.sort), 2));
  ImGui::SetNextItemWidth(BAR_SORT_W);
  if (ImGui::BeginCombo("##lib-sort", a.tr(SORT_KEYS[current]).c_str())) {
    for (std::size_t i = 0; i < 3; ++i)
      if (ImGui::Selectable(a.tr(SORT_KEYS[i]).c_str(), i == current) && i != current) {
        // The view and the app's library record each keep the sort, so both are set together.
        st.view.set_sort(static_cast<library::LibrarySort>(i));
        a.library.sort = static_cast<std::uint8_t>(i);
      }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  ImGui::SetNextItemWidth(BAR_SIZE_W);
  // Only the local value is clamped; the stored size changes when the slider is moved, not merely
  // by being drawn.
  float cell = std::clamp(a.library.cell, BAR_CELL_MIN, BAR_CELL_MAX);
  if (ImGui::SliderFloat("##lib-size", &cell, BAR_CELL_MIN, BAR_CELL_MAX, "",
                         ImGuiSliderFlags_NoInput))
    a.library.cell = cell;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", a.tr("lib.size").c_str());
  // Marks already in the catalogue still on their way to the photos' sidecars.
  const std::uint64_t side_total = st.sidecars ? st.sidecars->total.load() : 0;
  // The two counters are read one after the other while a worker may advance them, so they are
  // compared, never subtracted: an unsigned difference could wrap.
  const std::uint64_t side_done = st.sidecars ? st.sidecars->done.load() : 0;
  if (side_total > side_done) {
    ImGui::SameLine(0.0f, 12.0f);
    topbar_label(a.tr("lib.marks.sidecars"), theme::TEXT_SECONDARY_COL);
    ImGui::SameLine();
    const std::string label = fmt::format("{} / {}", side_done, side_total);
    ImGui::ProgressBar(progress_fraction(side_done, side_total),
                       {BAR_PROGRESS_W, ImGui::GetFrameHeight()}, label.c_str());
  }
  if (!st.job) return;
  ImGui::SameLine(0.0f, 12.0f);
  // On a narrow window the job's part gives up its status text first, then some of its bar, so
  // that its Cancel stays on the screen: past the edge, a long job could not be stopped.
  const std::string cancel = a.tr("cancel");
  const ImGuiStyle& style = ImGui::GetStyle();
  const float cancel_w = ImGui::CalcTextSize(cancel.c_str()).x + 2 * style.FramePadding.x;
  // With 500 available, a Cancel of 60 and spacing 8, room is 424: the bar gets its full 160 and
  // the status 256. With 200 available, room is 124, the bar shrinks to 124 and the status is left
  // out.
  const float room = ImGui::GetContentRegionAvail().x - cancel_w - 2 * style.ItemSpacing.x;
  const float bar_w = std::clamp(room, BAR_PROGRESS_MIN_W, BAR_PROGRESS_W);
  ImFont* label_font = theme::font(theme::Family::Proportional, 11.5f);
  const float label_room = room - bar_w - style.ItemSpacing.x;
  // Less room than about one character's height would leave nothing readable of the status.
  if (label_room >= label_font->FontSize) {
    topbar_label(ui::elide_text(st.job->status, label_font, label_font->FontSize, label_room),
                 theme::TEXT_SECONDARY_COL);
    ImGui::SameLine();
  }
  const std::uint64_t done = st.job->progress ? st.job->progress->done.load() : 0;
  const std::uint64_t total = st.job->progress ? st.job->progress->total.load() : 0;
  // Until the job reports a total there is no fraction to show, so a spinner stands in for the
  // bar.
  if (total > 0) {
    const std::string label = fmt::format("{} / {}", done, total);
    ImGui::ProgressBar(progress_fraction(done, total), {bar_w, ImGui::GetFrameHeight()},
                       label.c_str());
  } else {
    ui::spinner(ImGui::GetFrameHeight(), 3.0f);
  }
  ImGui::SameLine();
  if (ImGui::Button(cancel.c_str())) cancel_job(a);
}

}  // namespace

void top_bar(app::App& a, app::Ui& ui) {
  (void)ui;
  // Every id of the bar, the remembered widths too, lies under this one.
  ImGui::PushID("lib-top-bar");
  LibraryState& st = state(a);
  const ImGuiStyle& style = ImGui::GetStyle();
  // The widgets edit this copy, and the view receives the result once, after the last of them.
  library::LibraryFilters f = st.view.filters;
  const std::string open_text = fmt::format("{}  {}", ui::utf8(BAR_OPEN_ICON), a.tr("open.photo"));
  const std::string folder_text =
      fmt::format("{}  {}", ui::utf8(icons::named("folder-plus")), a.tr("cmd.lib.folder"));

  // The layout is decided before anything is drawn, from the widths the filters had last frame.
  ImFont* font = ImGui::GetFont();
  const auto labels = filter_labels(a, f);
  BarMeasure m{
      style.ItemSpacing.x,         style.FramePadding.x,          ImGui::GetContentRegionAvail().x,
      text_width(font, open_text), text_width(font, folder_text), {}};
  for (int i = 0; i < 4; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // A filter that was never drawn has no remembered width, so an estimate takes its place, with
    // the frame's height as the arrow's width.
    m.widths[k] = remembered_width(i).value_or(
        estimated_width(i, text_width(font, labels[k]), style.FramePadding.x,
                        ImGui::GetFrameHeight(), style.ItemInnerSpacing.x));
  }
  const BarLayout layout = bar_layout(m);

  // The toolkit adds its item spacing after the Dummy, so the spacing is taken off first: with 4,
  // a Dummy of 4 makes a gap of 8.
  topbar_space_y(8.0f - style.ItemSpacing.y);
  bar_actions(open_text, folder_text, a, f);
  // The folder list is copied: a popup's row may outlive a view change within the frame.
  const std::vector<std::filesystem::path> folders = st.view.folders;
  // SameLine carries on the search field's row, while wrapped rows start below it and need the
  // margin themselves.
  if (layout.one_line) {
    ImGui::SameLine();
    filter_bar(a, f, layout.rows.front(), folders);
  } else {
    for (const auto& row : layout.rows) {
      topbar_indent(BAR_MARGIN);
      filter_bar(a, f, row, folders);
    }
  }
  // Must come before counts_row, or the counts would lag a frame behind the filters.
  st.view.set_filters(std::move(f));
  counts_row(a, st);
  topbar_space_y(6.0f - style.ItemSpacing.y);
  ImGui::PopID();
}

}  // namespace library_ui
