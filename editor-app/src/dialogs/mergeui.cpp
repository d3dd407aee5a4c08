/*
 * Takes a merge of camera RAW photos from the menu command to the opened result. pick_files turns
 * the chosen files into a MergeDialog with a guessed mode and keeps it in State; window draws that
 * dialog frame by frame and, on Merge, passes it to start_merge, which moves the files into a
 * request for a worker thread. The worker answers through a channel whose receiving end sits in
 * app.file_job, where poll looks for it. app.dialogs.merge goes with State::dialog and
 * app.merge_running with the running job, so each pair is set and cleared together.
 */
#include "dialogs/mergeui.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "app/filejob.hpp"
#include "dialogs/modal.hpp"
#include "hooks.hpp"
#include "io/decode.hpp"
#include "io/mod.hpp"
#include "lib.hpp"
#include "notation.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace mergeui {

namespace {

using app::App;
using app::Ui;

constexpr std::array<std::string_view, 25> MERGE_RAW_EXTENSIONS = {
    "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf", "orf", "rw2", "rwl",
    "pef", "srw", "x3f", "3fr", "fff", "iiq", "erf", "mef", "mos", "mrw", "kdc", "dcr"};
constexpr const char* MERGE_ID = "##merge";
constexpr float MERGE_BODY_WIDTH = 420.0f, MERGE_LIST_HEIGHT = 130.0f;
// The largest bracket guess_mode tries: 12 photos are tested for sizes 2 to 9, 3 photos for 2 and
// 3.
constexpr std::size_t MERGE_MAX_BRACKET = 9;
const ImVec4 MERGE_LIGHT{230 / 255.0f, 230 / 255.0f, 230 / 255.0f, 1.0f};
const ImVec4 MERGE_GREY{156 / 255.0f, 156 / 255.0f, 156 / 255.0f, 1.0f};
const ImVec4 MERGE_DIM{132 / 255.0f, 132 / 255.0f, 132 / 255.0f, 1.0f};
const ImVec4 MERGE_WARN{224 / 255.0f, 108 / 255.0f, 92 / 255.0f, 1.0f};

// A label at `size` points in `colour`, wrapped at the body's edge when asked.
void merge_text(std::string_view t, float size, const ImVec4& colour, bool wrap = false) {
  // Without a font of this size the current one stays, so the pop below hangs on the same test as
  // the push.
  ImFont* f = theme::font(theme::Family::Proportional, size);
  if (f) ImGui::PushFont(f);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  if (wrap) ImGui::PushTextWrapPos(0.0f);
  // Begin and end pointers are passed because a string_view need not end in a zero; the text is
  // not read as a format either, so a '%' in a file name is harmless.
  ImGui::TextUnformatted(t.data(), t.data() + t.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (f) ImGui::PopFont();
}

// Belongs to the item drawn just before the call, so it has to follow its widget directly.
void merge_tip(std::string_view t) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", std::string(t).c_str());
}

// Indexed by MergeDialog::projection, so the order is part of the meaning and there must be an
// entry for every number below merge::PROJECTION_COUNT.
constexpr std::array<std::string_view, 3> MERGE_PROJECTION_KEYS = {
    "merge.proj.spherical", "merge.proj.cylindrical", "merge.proj.perspective"};

void merge_mode_row(text::Lang lang, MergeDialog& d) {
  for (const MergeMode m : {MergeMode::Hdr, MergeMode::Panorama, MergeMode::PanoramaHdr}) {
    if (m != MergeMode::Hdr) ImGui::SameLine();
    const std::string label(text::tr(lang, merge::mode_key(m)));
    // The label's own width is given to the Selectable, which would otherwise fill the rest of the
    // row and leave no room for the next mode.
    const ImVec2 size = ImGui::CalcTextSize(label.c_str());
    // Inside the modal: a click chooses the mode and leaves the dialog open.
    if (ImGui::Selectable(label.c_str(), d.mode == m, ImGuiSelectableFlags_DontClosePopups,
                          ImVec2(size.x, 0.0f)))
      d.mode = m;
  }
}

std::string_view merge_about_key(MergeMode m) {
  switch (m) {
    case MergeMode::Panorama:
      return "merge.pano.about";
    case MergeMode::PanoramaHdr:
      return "merge.panohdr.about";
    default:
      return "merge.hdr.about";
  }
}

void merge_file_list(const MergeDialog& d) {
  // Grows with the list up to a cap: 3 files take 22 x 3 + 8 = 74 points, 6 would take 140 and get
  // 130, and from there on the list scrolls.
  ImGui::BeginChild("##merge-files",
                    ImVec2(0.0f, std::min(MERGE_LIST_HEIGHT, 22.0f * d.files.size() + 8.0f)),
                    false);
  for (const fs::path& p : d.files) {
    const fs::path name = p.filename();
    // A path that ends in a separator has an empty filename; that, "." and ".." give a blank row,
    // so the rows still match the count above the list.
    const std::string shown = name.empty() || name == "." || name == ".."
                                  ? std::string()
                                  : notation::lossy_utf8(name.native());
    theme::want_text(shown);  // file names come in any script
    merge_text(shown, 12.5f, MERGE_LIGHT);
  }
  ImGui::EndChild();
}

void merge_ghost_row(text::Lang lang, MergeDialog& d) {
  ImGui::Checkbox(std::string(text::tr(lang, "merge.align")).c_str(), &d.align);
  merge_tip(text::tr(lang, "merge.align.tip"));
  ImGui::AlignTextToFramePadding();
  merge_text(text::tr(lang, "merge.ghost"), 12.5f, MERGE_LIGHT);
  merge_tip(text::tr(lang, "merge.ghost.tip"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(160.0f);
  const std::string shown(text::tr(lang, merge::ghost_key(d.ghost)));
  if (ImGui::BeginCombo("##merge-ghost", shown.c_str())) {
    for (const GhostLevel g :
         {GhostLevel::Off, GhostLevel::Low, GhostLevel::Medium, GhostLevel::High})
      if (ImGui::Selectable(std::string(text::tr(lang, merge::ghost_key(g))).c_str(), d.ghost == g))
        d.ghost = g;
    ImGui::EndCombo();
  }
}

// The number is clamped for display, so one past the end cannot index beyond
// MERGE_PROJECTION_KEYS; d.projection itself changes when an entry is clicked.
void merge_projection_row(text::Lang lang, MergeDialog& d) {
  ImGui::AlignTextToFramePadding();
  merge_text(text::tr(lang, "merge.projection"), 12.5f, MERGE_LIGHT);
  merge_tip(text::tr(lang, "merge.projection.tip"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(160.0f);
  const std::uint8_t current = std::min<std::uint8_t>(d.projection, merge::PROJECTION_COUNT - 1);
  if (ImGui::BeginCombo("##merge-projection",
                        std::string(text::tr(lang, MERGE_PROJECTION_KEYS[current])).c_str())) {
    for (std::uint8_t i = 0; i < merge::PROJECTION_COUNT; ++i) {
      if (ImGui::Selectable(std::string(text::tr(lang, MERGE_PROJECTION_KEYS[i])).c_str(),
                            current == i))
        d.projection = i;
      // Called inside the loop so that the tip belongs to the entry just drawn, under that entry's
      // key with ".tip" added.
      merge_tip(text::tr(lang, std::string(MERGE_PROJECTION_KEYS[i]) + ".tip"));
    }
    ImGui::EndCombo();
  }
  ImGui::Checkbox(std::string(text::tr(lang, "merge.crop")).c_str(), &d.crop);
  merge_tip(text::tr(lang, "merge.crop.tip"));
}

// Puts the two buttons at the right edge by measuring them first. With texts of 40 and 50 points,
// padding 8 and spacing 8 the row is 56 + 8 + 66 = 130, so 420 free points move the cursor by 290;
// a row wider than the space starts at the left instead of before it.
void merge_buttons(text::Lang lang, Flags& flags) {
  const std::string go(text::tr(lang, "merge.go")), cancel(text::tr(lang, "cancel"));
  const ImGuiStyle& style = ImGui::GetStyle();
  const auto width = [&](const std::string& t) {
    return ImGui::CalcTextSize(t.c_str()).x + 2.0f * style.FramePadding.x;
  };
  const float row = width(cancel) + style.ItemSpacing.x + width(go);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                       std::max(ImGui::GetContentRegionAvail().x - row, 0.0f));
  if (ImGui::Button(cancel.c_str())) flags.cancel = true;
  ImGui::SameLine();
  if (!flags.enough) ImGui::BeginDisabled();
  if (ui::accent_button(go)) flags.go = true;
  if (!flags.enough) ImGui::EndDisabled();
}

// The function returned may be empty, when neither place holds one; start_merge tests it before
// the call.
std::function<bool(std::string, std::function<void()>)> merge_spawner(const App& app,
                                                                      const Services& s) {
  if (s.spawn) return s.spawn;
  return app.hooks.spawn;
}

}  // namespace

// The span points at a constant of static lifetime, so callers may keep it.
std::span<const std::string_view> raw_extensions() {
  return MERGE_RAW_EXTENSIONS;
}

State& state(App& app) {
  return app.parts.get<State>();
}

// The order carries meaning later: the first path names the result and guess_mode looks for
// brackets in it. Names compare as text, so IMG_10.dng comes before IMG_2.dng. A path given twice
// stays twice.
std::vector<fs::path> sorted_paths(std::vector<fs::path> paths) {
  // Paths compare component by component, so the photos of one folder come in name order.
  std::stable_sort(paths.begin(), paths.end());
  return paths;
}

float photo_exposure(const fs::path& path) {
  // A picked file is outside bytes: only a regular file is read (a pipe would hold the window),
  // and one larger than the decode budget is unreadable like any other, its exposure 0 (the
  // system may promise such an allocation and end the program when it is used). The guess is
  // read on the window's thread, so a file larger than any camera writes is left to the merge
  // itself rather than read whole here.
  constexpr std::uint64_t LARGEST_GUESSED = std::uint64_t{1} << 30;
  try {
    auto file = io::Source::open(path);
    // The size is checked before read_all allocates: the limit is the smaller of the decode budget
    // and 1 GiB.
    if (!file || file->size() > std::min(io::decode_budget(), LARGEST_GUESSED)) return 0.0f;
    const auto bytes = file->read_all();
    if (!bytes || bytes->empty()) return 0.0f;
    const auto meta = editor_raw::read_info(*bytes);
    if (!meta) return 0.0f;
    return merge::exposure_value(meta->shutter, meta->iso_speed, meta->aperture);
  } catch (const std::bad_alloc&) {
    return 0.0f;
  }
}

// Counts the distinct exposure levels on a sorted copy, then tests the original order for
// repeating brackets. An unreadable photo has exposure 0 and counts as a level of its own, so two
// of them already make two levels.
MergeMode guess_mode(std::span<const float> exposures) {
  const std::size_t n = exposures.size();
  if (n <= 1) return MergeMode::Panorama;
  std::vector<float> sorted(exposures.begin(), exposures.end());
  // A plain '<' is no valid ordering for std::sort once a NaN is among the values; strong_order
  // ranks every float.
  std::sort(sorted.begin(), sorted.end(),
            [](float a, float b) { return std::strong_order(a, b) < 0; });
  std::size_t levels = 0;
  float kept = 0.0f;
  for (const float e : sorted) {
    // Compared with the value that opened the level, not with the previous photo, so a slow drift
    // still ends a level: of 1.0, 1.15 and 1.3 the second is 0.20 stops off and skipped, the third
    // 0.38 stops off and a new level.
    if (levels > 0 && e > 0.0f && kept > 0.0f && std::fabs(std::log2(e / kept)) < 0.25f) continue;
    kept = e;
    ++levels;
  }
  if (levels < 2) return MergeMode::Panorama;
  // Brackets in file order: a later one shot in another order is guessed HDR. The user may still
  // choose a panorama of brackets, whose job sorts each bracket.
  for (std::size_t k = 2; k <= std::min(n, MERGE_MAX_BRACKET); ++k)
    if (merge::brackets_of(exposures, k)) return MergeMode::PanoramaHdr;
  return MergeMode::Hdr;
}

// Leaves an open dialog untouched when the slot is busy or nothing was picked. The photos are read
// here one after another before the dialog appears.
void pick_files(App& app, Ui&) {
  if (app.file_job) return;
  State& s = state(app);
  const filedialog::Request req{app.tr("merge.pick"), app.tr("merge.filter"), MERGE_RAW_EXTENSIONS};
  std::vector<fs::path> picked = s.services.pick ? s.services.pick(req) : std::vector<fs::path>{};
  if (picked.empty()) return;
  MergeDialog d;
  // Sorted before the exposures are read, so that exposures[i] belongs to files[i] and the guess
  // sees the order the job will get.
  d.files = sorted_paths(std::move(picked));
  std::vector<float> exposures;
  exposures.reserve(d.files.size());
  for (const fs::path& p : d.files) exposures.push_back(photo_exposure(p));
  d.mode = guess_mode(exposures);
  s.dialog = std::move(d);
  app.dialogs.merge = true;
}

// True even when pick_files did nothing, since the command was still this module's to handle.
bool run_command(App& app, Ui& ui, command::Command c) {
  if (c != command::Command::Merge) return false;
  pick_files(app, ui);
  return true;
}

void dialog(text::Lang lang, MergeDialog& d, Flags& flags) {
  modal::title(text::tr(lang, "merge.title"));
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  // Drawn first because a click here changes d.mode at once: the description and option rows below
  // then fit the new mode in the same frame. PanoramaHdr gets both option rows.
  merge_mode_row(lang, d);
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  merge_text(text::tr(lang, merge_about_key(d.mode)), 12.0f, MERGE_GREY, true);
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
  merge_text(text::tr_fmt(lang, "merge.count", d.files.size()), 11.0f, MERGE_DIM);
  merge_file_list(d);
  if (!flags.enough) merge_text(text::tr(lang, "merge.too_few"), 12.0f, MERGE_WARN);
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
  // The options of the mode; hidden ones keep their values for a switch back.
  if (d.mode != MergeMode::Panorama) merge_ghost_row(lang, d);
  if (d.mode != MergeMode::Hdr) merge_projection_row(lang, d);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  merge_text(text::tr(lang, "merge.result"), 11.5f, MERGE_GREY, true);
  ImGui::Dummy(ImVec2(0.0f, 14.0f));
  merge_buttons(lang, flags);
}

void start_merge(App& app, MergeDialog d) {
  State& s = state(app);
  // The count and the first path are taken before d.files is moved into the request, which leaves
  // the list unusable here.
  const std::size_t n = d.files.size();
  const fs::path first = d.files.empty() ? fs::path() : d.files.front();
  merge::MergeRequest r;
  r.target = merge::result_path(first, d.mode, io::entry_exists);
  r.files = std::move(d.files);
  r.align = d.align;
  r.ghost = d.ghost;
  r.crop = d.crop;
  r.projection = d.projection;
  r.language = app.lang();
  r.mode = d.mode;
  r.job = job::make_job();
  // Copied before r moves into the thread's closure; the file-job slot needs the target and the
  // same job as the worker.
  const fs::path target = r.target;
  const job::JobPtr job = r.job;
  // The sending end goes to the worker and the receiving end to the slot. The closure becomes a
  // std::function, so everything it captures, the request included, must stay copyable.
  auto [tx, rx] = chan::make<filejob::MergeReply>();
  const auto spawn = merge_spawner(app, s.services);
  const bool started =
      spawn && spawn(std::string(MERGE_THREAD),
                     [tx = std::move(tx), r = std::move(r), develop = s.services.develop,
                      repaint = s.services.repaint]() mutable {
                       tx.send(merge::merge_worker(r, develop));
                       if (repaint) repaint();
                     });
  // A thread that did not start leaves the channel closed: the poll reports the stopped merge.
  if (!started)
    hooks::log(fmt::format("could not start thread {}: {}", MERGE_THREAD, "spawn failed"));
  // Filled whether or not the thread started, so that poll is the one place where a merge ends. It
  // replaces what the slot held, so callers check that it is free.
  app.file_job = filejob::FileJob{filejob::Merge{std::move(rx)},
                                  text::tr_fmt(app.lang(), "busy.merging", n), target, job};
  app.merge_running = true;
}

// Draws the modal and acts on its answer after the popup is finished. A flag left set without a
// dialog is cleared here.
void window(App& app, Ui&) {
  State& s = state(app);
  if (!s.dialog) {
    app.dialogs.merge = false;
    return;
  }
  Flags flags;
  flags.enough = s.dialog->files.size() >= 2;
  bool close = false;
  if (modal::begin(MERGE_ID, MERGE_BODY_WIDTH)) {
    dialog(app.lang(), *s.dialog, flags);
    close = flags.cancel || flags.go || modal::dismissed();
    // Has to run between begin and EndPopup, while this popup is the current one.
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  if (!close) return;
  std::optional<MergeDialog> d = std::move(s.dialog);
  // Moving from an optional leaves it engaged with an emptied value, so the reset is what really
  // removes the dialog.
  s.dialog.reset();
  app.dialogs.merge = false;
  // Cancel wins over Merge, and the slot is tested again because the dialog may have been open for
  // a while since pick_files looked.
  if (flags.go && !flags.cancel && flags.enough && !app.file_job) start_merge(app, std::move(*d));
}

void poll(App& app, Ui& ui) {
  if (!app.file_job) return;
  // The slot is shared by several kinds of file job; another kind is left for its own reader.
  auto* running = std::get_if<filejob::Merge>(&app.file_job->kind);
  if (!running) return;
  auto got = running->receiver.try_recv();
  if (got.status == chan::Status::Empty) {
    // Asks for another frame in 100 ms, so polling goes on while the user does nothing.
    ui.repaint_after(100);
    return;
  }
  // Destroys the receiver that running points to, so running must not be used from here on; the
  // answer already lives in got.
  app.file_job.reset();
  app.merge_running = false;
  if (got.status == chan::Status::Disconnected) {
    app.toast(ui, app.tr("merge.err.stopped"), true);
    return;
  }
  if (!*got.value) {
    app.toast(ui, got.value->error(), true);
    return;
  }
  // The first star opens the channel's value, the second the successful reply. The reference
  // points into got, which lives to the end of the function.
  const fs::path& written = **got.value;
  app.toast(
      ui, text::tr_fmt(app.lang(), "merge.done", notation::lossy_utf8(written.filename().native())),
      false);
  // Opened as a new document even when a tab holds a file of that name (one thrown away since):
  // a switch to that tab would show the old picture for the new result.
  app.open_path(written, true);
}

}  // namespace mergeui
