/*
 * Carries out the grading window's frame and the commands that change a grade from outside it. In
 * a frame, grade_window copies the active layer's adjustments, lets the tabs and columns edit that
 * copy and collect requests, then handles the requests and hands the copy to commit, which
 * compares it with the stored record and writes it back with a history step. Import and "new node"
 * commands skip the copy and write to the document directly, pushing history before they touch it.
 * Whether the window is open, the tab, the colour pick, the matte and the polygon being drawn live
 * in State, which is kept in the app's parts.
 */
#include "panels/gradeui/mod.hpp"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "adjust/grade.hpp"
#include "app/state.hpp"
#include "cube.hpp"
#include "io/mod.hpp"
#include "panels/gradeui/pick.hpp"
#include "panels/gradeui/tabs.hpp"
#include "panels/gradeui/windows.hpp"
#include "shell/filedialog.hpp"
#include "shell/logfile.hpp"

namespace gradeui {

namespace {

// Written without the dot, as the choosers' filters take it; with_cube_extension compares against
// ".cube" because a path's extension includes it.
constexpr std::string_view CUBE_EXTENSIONS[] = {"cube"};

// Null when no document is open, no layer is active or the active layer is of another kind, so
// callers test one pointer for all three cases.
const adjust::Adjustments* active_adjustments(const app::App& app) {
  if (!app.active) return nullptr;
  const auto* l = app.active->doc.content.active_layer();
  return l ? std::get_if<adjust::Adjustments>(&l->content) : nullptr;
}

adjust::Adjustments* active_adjustments(app::App& app) {
  if (!app.active) return nullptr;
  auto* l = app.active->doc.content.active_layer();
  return l ? std::get_if<adjust::Adjustments>(&l->content) : nullptr;
}

// Must follow each write to the active grade: the matte view draws from the reduced copy, which
// would otherwise still hold the previous grade.
void after_change(app::App& app) {
  if (!app.active) return;
  document::refresh_reduced(app.active->doc);
  app.active->doc.view_dirty = true;
  app.active->doc.changed = true;
}

// The program wires the desktop's choosers into the hooks; without them (tests, a build without
// a desktop) a chooser counts as cancelled.
std::optional<fs::path> choose_file(const app::App& app, const filedialog::Request& r) {
  if (!app.hooks.pick_file) return std::nullopt;
  return app.hooks.pick_file(r);
}

std::optional<fs::path> choose_save(const app::App& app, const filedialog::SaveRequest& r) {
  if (!app.hooks.pick_save) return std::nullopt;
  return app.hooks.pick_save(r);
}

// The path last saved to wins over the path the document was opened from, so export proposes the
// name and folder the user chose most recently.
std::optional<fs::path> document_file(const app::App& app) {
  if (!app.active) return std::nullopt;
  const auto& d = app.active->doc;
  if (d.save_path) return d.save_path;
  return d.file_path;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] File names and .cube text

std::string file_stem(const fs::path& p) {
  // A path ending in a separator has an empty filename and gives the empty text. Only the last
  // extension goes: "shot.v2.psd" becomes "shot.v2".
  const fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return {};
  // The library keeps a name whose only dot leads (".look") whole as its stem.
  return name.stem().string();
}

fs::path with_cube_extension(fs::path p) {
  std::string ext = p.filename().extension().string();
  // The cast to unsigned char matters, since tolower is undefined for negative values and bytes of
  // a non-ASCII name can be negative. "look.CUBE" stays as it is, while "look.v2" becomes
  // "look.v2.cube", because the suffix is appended and never replaces an extension.
  std::ranges::transform(ext, ext.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext != ".cube") p += ".cube";
  return p;
}

std::string export_name(const app::App& app) {
  const auto file = document_file(app);
  if (!file) return "grade";
  std::string stem = file_stem(*file);
  return stem.empty() ? std::string("grade") : stem;
}

std::string format_cube(std::string_view title, std::uint32_t n, std::span<const float> lattice) {
  // Three floats make one entry, so the lattice should hold 3 * n^3 of them: 823,875 for 65 points
  // per axis. An incomplete triple at the end is dropped.
  std::vector<cube::Rgb> entries(lattice.size() / 3);
  for (std::size_t i = 0; i < entries.size(); ++i)
    entries[i] = {lattice[3 * i], lattice[3 * i + 1], lattice[3 * i + 2]};
  return cube::format_cube(title, n, entries);
}

std::string grade_cube_text(std::string_view title, const adjust::Grade& g) {
  const std::vector<float> lattice = grade::bake_lattice(g, EXPORT_SIZE, color::WorkingSpace::Srgb);
  return format_cube(title, EXPORT_SIZE, lattice);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Import and export

std::optional<adjust::LutRef> read_cube_file(app::App& app, app::Ui& ui, bool srgb) {
  const std::string title = app.tr("grade.lut.import");
  const std::string filter = app.tr("grade.lut.filter");
  // Runs before anything else is touched, so a cancelled chooser leaves no message, log line or
  // registry entry.
  const auto path = choose_file(app, {title, filter, CUBE_EXTENSIONS});
  if (!path) return std::nullopt;
  const auto fail = [&](std::string_view reason) {
    logfile::log(fmt::format("LUT import failed ({}): {}", path->string(), reason));
    app.toast(ui, app.tr("grade.lut.failed"), true);
    return std::nullopt;
  };
  auto table = cube::read_file(*path);
  if (!table) return fail(table.error().reason);
  // Copied before the move on the next line, which may leave the table's own title empty.
  const std::string shown = table->title;
  const std::uint64_t id = cube::registry_insert(std::move(*table));
  app.toast(ui, text::tr_fmt(app.lang(), "grade.lut.loaded", shown), false);
  return adjust::LutRef{id, 1.0f, srgb};
}

// Takes the grade as an argument so that grade_window can export its edited copy, including a
// change made this frame that commit has not stored yet.
void export_lut(app::App& app, app::Ui& ui, const adjust::Grade& g) {
  if (!app.active) return;
  const std::string name = export_name(app);
  filedialog::SaveRequest req;
  req.title = app.tr("grade.export");
  req.filter_name = app.tr("grade.lut.filter");
  req.extensions = CUBE_EXTENSIONS;
  req.proposed = name + ".cube";
  if (const auto file = document_file(app); file && file->has_parent_path())
    req.folder = file->parent_path();
  const auto chosen = choose_save(app, req);
  if (!chosen) return;
  const fs::path path = with_cube_extension(*chosen);
  std::string title = name;
  // The title stands between double quotes in a .cube file, so a quote inside it would end it
  // early.
  std::ranges::replace(title, '"', '\'');
  // Through a temporary file: a failed export never leaves a half-written table behind.
  const std::string text = grade_cube_text(title, g);
  const auto written = io::write_atomic(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!written) {
    logfile::log(fmt::format("LUT export failed: {}", written.error().message));
    app.toast(ui, app.tr("grade.export.failed"), false);
    return;
  }
  app.toast(ui, text::tr_fmt(app.lang(), "grade.exported", path.filename().string()), false);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Actions

void add_grade_layer(app::App& app) {
  // Pushes no history itself: add_grade_node, import_lut and commit each record their step before
  // calling, so that undo returns to the document without the layer.
  if (!app.active) return;
  document::Document& doc = app.active->doc;
  // Read before the layer is inserted, so a document with three layers gets the number 3.
  const std::string name = text::tr_fmt(app.lang(), "grade.layer.name", doc.content.layers.size());
  document::new_adjustment_layer(doc, name);
  doc.changed = true;
}

void add_grade_node(app::App& app) {
  // Edits still pending are settled first, so they do not end up inside the new node's own undo
  // step.
  app.commit_pending_edits();
  app.push_history("grade.h.node");
  // Marks the gesture's step as taken, so that slider edits in the same gesture join this one.
  app.gesture_step_taken = true;
  add_grade_layer(app);
  state(app).open = true;
  state(app).window_index = 0;
}

void import_lut(app::App& app, app::Ui& ui) {
  // The window opens on the LUT tab before the chooser runs, and stays open there even if the
  // import is cancelled or fails.
  state(app).open = true;
  state(app).tab = TAB_LUT;
  const adjust::Adjustments* cur = active_adjustments(app);
  // An existing grade keeps its own space choice when its table is replaced; without one the table
  // is taken as sRGB.
  const bool srgb = cur ? cur->grade.lut.srgb : true;
  const auto ref = read_cube_file(app, ui, srgb);
  if (!ref) return;
  // Comes after the read has succeeded, so a cancelled or failed import adds no empty undo step.
  app.push_history("grade.h.lut");
  if (!active_adjustments(app)) add_grade_layer(app);
  // Looked up again instead of reusing the pointer from above, because adding a layer changes
  // which layer is active and can move the stored ones.
  if (adjust::Adjustments* a = active_adjustments(app)) a->grade.lut = *ref;
  after_change(app);
}

State& state(app::App& app) {
  return app.parts.get<State>();
}

const State& state(const app::App& app) {
  return app.parts.get<State>();
}

bool polygon_keys(app::App& app, const app::EditKeys& keys) {
  State& st = state(app);
  // A laid gradient has the first claim on these keys, so the polygon leaves them alone while one
  // exists.
  if (!st.polygon_window || (app.active && app.active->gradient)) return false;
  if (keys.enter)
    finish_polygon_window(app);
  else if (keys.escape)
    st.polygon_window.reset();
  else if (keys.del && !st.polygon_window->empty())
    st.polygon_window->pop_back();
  // True even when none of the three keys was pressed or Delete found no corner left: a polygon
  // being drawn owns the keys.
  return true;
}

bool escape(app::App& app) {
  State& st = state(app);
  // False when nothing was being picked, so the same Escape can go on to whatever else handles it.
  if (!st.pick) return false;
  st.pick = false;
  return true;
}

bool matte_shown(const app::App& app, const app::OpenDocument& od) {
  const State& st = state(app);
  const document::Layer* active = od.doc.content.active_layer();
  return st.open && st.matte && active && active->is_adjustment();
}

bool run_command(app::App& app, app::Ui& ui, command::Command c) {
  auto& st = state(app);
  switch (c) {
    // The grading window takes room from the canvas: the image is fitted again when it opens.
    case command::Command::ColorGrading:
      st.open = !st.open;
      app.fit_requested = true;
      return true;
    case command::Command::GradeLut:
      // Checked before import_lut, which sets the open flag itself; afterwards a window that has
      // just opened could not be told from one that was already there.
      if (!st.open) app.fit_requested = true;
      import_lut(app, ui);
      return true;
    case command::Command::GradeNode:
      if (!st.open) app.fit_requested = true;
      add_grade_node(app);
      return true;
    case command::Command::GradeQualifier:
      toggle_qualifier_pick(app);
      return true;
    case command::Command::GradeMatte:
      toggle_matte(app);
      return true;
    case command::Command::WindowCircle:
      gradeui::add_window_kind(app, gradmask::ELLIPSE);
      return true;
    case command::Command::WindowRect:
      gradeui::add_window_kind(app, gradmask::RECT);
      return true;
    case command::Command::WindowLinear:
      gradeui::add_window_kind(app, gradmask::LINEAR);
      return true;
    case command::Command::WindowPolygon:
      // The command toggles: a second run drops the polygon being drawn.
      if (st.polygon_window) {
        st.polygon_window.reset();
        // Cleared together with the polygon, so a double click noted for the dropped one cannot
        // carry over to the next.
        st.polygon_double = false;
      } else {
        gradeui::start_polygon_window(app, ui);
      }
      return true;
    case command::Command::WindowFromSelection:
      gradeui::window_from_selection(app, ui);
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Window body

Working working_copy(const app::App& app) {
  Working w;
  if (const adjust::Adjustments* a = active_adjustments(app)) {
    w.stored = *a;
  } else {
    // Both copies then hold default adjustments, so commit measures an edit against the defaults.
    w.no_layer = true;
  }
  w.edited = w.stored;
  return w;
}

void commit(app::App& app, const Working& w) {
  // The selection view hides itself as soon as the user adjusts the grade.
  if (!(w.edited.grade == w.stored.grade)) state(app).matte = false;
  if (w.edited == w.stored) return;
  // Nothing is created for an edit without effect (a slider moved and put back).
  if (w.no_layer && w.edited.grade.is_neutral()) return;
  if (!active_adjustments(app)) {
    // Here the step is named for the new layer. It is pushed before the layer exists, and the flag
    // set next keeps push_history_once below from adding a second step for the same gesture.
    app.push_history("layer.new.adjustment");
    app.gesture_step_taken = true;
    add_grade_layer(app);
  }
  app.push_history_once("h.grade");
  if (!app.active) return;
  if (adjust::Adjustments* a = active_adjustments(app)) *a = w.edited;
  after_change(app);
}

bool window_shown(app::App& app) {
  auto& st = state(app);
  const bool shown = st.open && app.active && !app.library.shown &&
                     (app.active->doc.content.mode == document::MODE_RGB ||
                      app.active->doc.content.mode == document::MODE_LAB);
  // A pick armed on one document ends where the window does not show: a click on a CMYK or
  // gray document would add a grading node it cannot have.
  if (!shown) st.pick = false;
  // Called whether or not the window shows, so the matte's state is also kept up in frames where
  // it is hidden.
  keep_matte_layer(app);
  return shown;
}

void grade_window(app::App& app, app::Ui& ui, bool disabled, ui::TextureStore* textures) {
  if (disabled) ImGui::BeginDisabled();
  Working w = working_copy(app);
  // Widgets only note what was asked for; choosers and file work run after the last ImGui scope is
  // closed, so none of them happens in the middle of the window's layout.
  Requests req;
  ImGui::PushID("grade-window");
  tabs(app.lang(), w.edited.grade, app, req);
  ImGui::Dummy(ImVec2(1.0f, 6.0f));
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float S = right_column_width(avail.y);
  ImGui::BeginChild("##grade-body", avail, false, ImGuiWindowFlags_NoScrollbar);
  body_columns(S, w.edited.grade, app, req, ui, textures);
  ImGui::EndChild();
  ImGui::PopID();
  if (disabled) ImGui::EndDisabled();

  // Closing does not discard the frame: commit still runs below and stores an edit made in the
  // same frame.
  if (req.close) state(app).open = false;
  if (req.export_lut && app.active) export_lut(app, ui, w.edited.grade);
  // The new reference goes into the edited copy only, so commit gives it the same history step,
  // layer creation and refresh as a slider edit.
  if (req.import_lut)
    if (const auto ref = read_cube_file(app, ui, w.edited.grade.lut.srgb))
      w.edited.grade.lut = *ref;
  commit(app, w);
}

}  // namespace gradeui
