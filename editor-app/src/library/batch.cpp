/*
 * Draws the batch export dialog and turns its choices into a background export job. The drawing
 * functions edit the BatchExport in place and only raise flags in ExportRequests; export_dialog
 * acts on those flags after the popup has been drawn. start_export then gathers the selected
 * photos, converts the choices with job_options and hands a self-contained closure to start_job.
 * The dialog counts as open as long as the library state's `batch_export` holds a value.
 */
#include "library/batch.hpp"

#include <imgui.h>

#include <algorithm>
#include <vector>

#include "app/state.hpp"
#include "dialogs/modal.hpp"
#include "dialogs/presets_ui.hpp"
#include "library/photos.hpp"
#include "notation.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace library_ui {

namespace {

constexpr float FORMAT_COMBO_W = 200.0f;
constexpr float FOLDER_PT = 11.0f;
constexpr const char* EXPORT_ID = "##lib-batch-export";

std::string tr_s(text::Lang lang, std::string_view key) {
  return std::string(text::tr(lang, key));
}

// The first column of the options grid: the row's name, vertically centred on its controls.
void row_name(text::Lang lang, std::string_view key) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr_s(lang, key).c_str());
  ImGui::TableSetColumnIndex(1);
}

// The enum value doubles as the index into BATCH_FORMATS, so the enumerators and that table must
// keep the same order. The result can be out of range until clamp_choices has run.
std::size_t format_index(const BatchExport& d) {
  return static_cast<std::size_t>(d.format);
}

}  // namespace

void clamp_choices(BatchExport& d) {
  if (format_index(d) >= BATCH_FORMATS.size()) d.format = BatchFormat::Jpeg;
  d.quality = std::clamp(d.quality, QUALITY_MIN, QUALITY_MAX);
  d.long_side = std::clamp(d.long_side, LONG_SIDE_MIN, LONG_SIDE_MAX);
}

// Clamps a copy, so the table lookup below is in range even when the caller's choices are not.
library::LibraryExportOptions job_options(const BatchExport& dialog, const fs::path& folder) {
  BatchExport d = dialog;
  clamp_choices(d);
  library::LibraryExportOptions o;
  o.folder = folder;
  o.format = BATCH_FORMATS[format_index(d)].writer;
  // The writer reads its one option byte per format: the JPEG quality, else the TIFF depth flag
  // (16 bits) or PNG's (8 bits).
  o.quality = d.format == BatchFormat::Jpeg ? d.quality : d.format == BatchFormat::Tiff ? 1 : 0;
  // With the tick off the job gets 0, while the dialog keeps its number for when the limit is
  // ticked again.
  o.long_side = d.limit ? static_cast<std::uint64_t>(d.long_side) : 0;
  return o;
}

// Only 1 takes the singular text; 0 uses the general one.
std::string export_title(text::Lang lang, std::uint64_t n) {
  return text::tr_fmt(lang, n == 1 ? "lib.export.title.one" : "lib.export.title", n);
}

void export_format_menu(text::Lang lang, BatchExport& d) {
  ImGui::SetNextItemWidth(FORMAT_COMBO_W);
  // The modulo keeps this lookup inside the table for a format that was not clamped: an index
  // equal to the table's size shows entry 0.
  const std::string shown = tr_s(lang, BATCH_FORMATS[format_index(d) % BATCH_FORMATS.size()].key);
  if (ImGui::BeginCombo("##lib-export-format", shown.c_str())) {
    for (std::size_t i = 0; i < BATCH_FORMATS.size(); ++i) {
      const bool on = i == format_index(d);
      if (ImGui::Selectable(tr_s(lang, BATCH_FORMATS[i].key).c_str(), on))
        d.format = static_cast<BatchFormat>(i);
      if (on) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
}

void export_size_row(text::Lang lang, BatchExport& d) {
  ImGui::Checkbox(tr_s(lang, "lib.export.long").c_str(), &d.limit);
  ImGui::SameLine();
  ImGui::BeginDisabled(!d.limit);
  // DragInt edits an int, so the field is copied out here and written back only when the drag
  // reports a change.
  int side = static_cast<int>(std::clamp(d.long_side, LONG_SIDE_MIN, LONG_SIDE_MAX));
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, 60.0f));
  if (ImGui::DragInt("##lib-export-long", &side, 4.0f, static_cast<int>(LONG_SIDE_MIN),
                     static_cast<int>(LONG_SIDE_MAX), "%d px", ImGuiSliderFlags_AlwaysClamp))
    d.long_side = std::clamp<std::int64_t>(side, LONG_SIDE_MIN, LONG_SIDE_MAX);
  ImGui::EndDisabled();
}

void export_folder_row(text::Lang lang, const BatchExport& d, ExportRequests& r) {
  // Only raises the flag; the folder is picked in export_dialog once the popup has ended.
  if (ImGui::Button(tr_s(lang, "lib.export.pick").c_str())) r.pick = true;
  if (!d.folder) return;
  ImGui::PushFont(theme::font(theme::Family::Proportional, FOLDER_PT));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_SECONDARY_COL);
  // Shown with U+FFFD for bytes that are not UTF-8, its characters asked of the fonts.
  const std::string shown = notation::lossy_utf8(d.folder->native());
  theme::want_text(shown);
  // The path goes through "%s" so that a percent sign in a folder name is not read as a format.
  ImGui::TextWrapped("%s", shown.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void export_options(text::Lang lang, BatchExport& d, ExportRequests& r) {
  // Pushed before BeginTable and popped after the block, so the style stack balances even when the
  // table is not drawn; EndTable belongs only to a successful BeginTable.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {6.0f, 5.0f});
  if (ImGui::BeginTable("##lib-export-grid", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    row_name(lang, "lib.export.format");
    export_format_menu(lang, d);
    // Tested after the format menu, so a change of format adds or removes this row in the same
    // frame.
    if (d.format == BatchFormat::Jpeg) {
      row_name(lang, "lib.export.quality");
      int q = std::clamp<int>(d.quality, QUALITY_MIN, QUALITY_MAX);
      ImGui::SetNextItemWidth(FORMAT_COMBO_W);
      if (ui::value_slider("##lib-export-quality", q, QUALITY_MIN, QUALITY_MAX, "%d",
                           ImGuiSliderFlags_AlwaysClamp))
        d.quality = static_cast<std::uint8_t>(std::clamp<int>(q, QUALITY_MIN, QUALITY_MAX));
    }
    row_name(lang, "lib.export.size");
    export_size_row(lang, d);
    row_name(lang, "lib.export.dir");
    export_folder_row(lang, d, r);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

void export_buttons(text::Lang lang, bool enabled, ExportRequests& r) {
  presets::confirm_buttons(lang, "lib.export.button", enabled, r.run, r.cancel, true);
}

void export_window(text::Lang lang, std::uint64_t n, BatchExport& d, ExportRequests& r) {
  modal::title(export_title(lang, n));
  ImGui::Dummy({0.0f, 12.0f});
  export_options(lang, d, r);
  ImGui::Dummy({0.0f, 8.0f});
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + EXPORT_BODY_W);
  ui::hint_label(tr_s(lang, "lib.export.note"));
  ImGui::PopTextWrapPos();
  ImGui::Dummy({0.0f, 14.0f});
  // Export needs both a chosen folder and at least one selected photo.
  export_buttons(lang, d.folder.has_value() && n > 0, r);
}

// Returns false without side effects while another library job exists or when nothing is selected.
bool start_export(app::App& a, const BatchExport& choices, const fs::path& folder) {
  LibraryState& st = state(a);
  if (st.job) return false;
  const std::vector<library::SelectedPhoto> photos = st.view.selected_entries();
  if (photos.empty()) return false;
  // The open photos are exported as they stand now, edits in progress included.
  a.commit_pending_edits();
  std::vector<library::ExportItem> items = export_items(split_open_photos(photos, a));
  // The count is read here because the items are moved into the closure next.
  std::string status = text::tr_fmt(a.lang(), "lib.exporting", items.size());
  // The closure owns its items, options and services, so later changes to the dialog or the
  // selection do not reach the job. It is mutable because it moves the items out, which makes it
  // good for one run.
  auto job = [items = std::move(items), options = job_options(choices, folder),
              services = job_services(a.lang())](library::LibraryProgress& progress) mutable {
    return library::export_batch(std::move(items), options, progress, services);
  };
  return start_job(a, std::move(status), std::move(job));
}

void export_dialog(app::App& a, app::Ui& ui) {
  (void)ui;
  LibraryState& st = state(a);
  if (st.batch_export) {
    BatchExport& d = *st.batch_export;
    // Runs each frame before drawing, since the window indexes the format table with these values.
    clamp_choices(d);
    const std::uint64_t n = st.view.selected_count();
    ExportRequests r;
    bool dismissed = false;
    if (modal::begin(EXPORT_ID, EXPORT_BODY_W)) {
      export_window(a.lang(), n, d, r);
      // A click on the export or folder button in this frame outranks a dismissal, so picking a
      // folder keeps the dialog open.
      dismissed = !r.run && !r.pick && modal::dismissed();
      if (r.run || r.cancel || dismissed) ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    // Backing out of the picker leaves the earlier folder in place.
    if (r.pick && a.hooks.pick_folder)
      if (auto folder = a.hooks.pick_folder(a, "lib.export.pick")) d.folder = *folder;
    if (dismissed || r.cancel) {
      st.batch_export.reset();
    } else if (r.run) {
      // The choices are moved out before the reset, which destroys the object `d` refers to.
      const BatchExport choices = std::move(*st.batch_export);
      st.batch_export.reset();
      // Without a folder the dialog only closes.
      if (choices.folder) start_export(a, choices, *choices.folder);
    }
  }
  // Refreshed on every call, also when no dialog is open, so the flag follows `batch_export` after
  // each way of closing.
  a.dialogs.batch_export = st.batch_export.has_value();
}

}  // namespace library_ui
