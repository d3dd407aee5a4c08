// The colour-grading window's body and the actions that reach the grade from outside it: the
// per-frame working copy of the graded layer's adjustments, the close, export and import
// requests, the commit of the edited copy as at most one history step per pointer gesture
// (creating a grade layer on the first effective edit), the .cube import and export, and the
// "Import LUT" and "New grading node" commands.
// UI thread only, except the pure helpers.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "adjust/mod.hpp"
#include "app/commands.hpp"
#include "panels/gradeui/state.hpp"

namespace app {
struct App;
struct Ui;
struct EditKeys;
struct OpenDocument;
}  // namespace app
namespace shell {
class TextureStore;
}

namespace gradeui {

namespace fs = std::filesystem;

// Points per axis of an exported table.
inline constexpr std::uint32_t EXPORT_SIZE = 65;

// ---- file names ----
// File name without its final extension. A name whose only dot is its first character is kept as it
// is; a path that has no file name gives the empty text.
std::string file_stem(const fs::path& p);
// The path with ".cube" appended unless its extension already is ".cube" in any case.
fs::path with_cube_extension(fs::path p);
// The stem of the active document's file, or "grade" without a document file.
std::string export_name(const app::App& app);

// ---- .cube text ----
// The export text of a lattice of n^3 RGB points (as grade::bake_lattice lays them out).
std::string format_cube(std::string_view title, std::uint32_t n, std::span<const float> lattice);
// The export text of a grade: 65 points per axis over sRGB.
std::string grade_cube_text(std::string_view title, const adjust::Grade& g);
// Creates or replaces the file with the text in one write; the system's error text on failure.
std::expected<void, std::string> write_text(const fs::path& path, std::string_view text);

// The whole import: chooser, read, parse, register, messages. A LUT reference with mix 1 and
// the given space flag, or nothing when cancelled or failed.
std::optional<adjust::LutRef> read_cube_file(app::App& app, app::Ui& ui, bool srgb);
// The export: chooser (proposing the document's stem), ".cube" appended when missing, the
// 65-point bake written, then a toast (a log line and a toast on failure).
void export_lut(app::App& app, app::Ui& ui, const adjust::Grade& g);

// ---- actions ----
// Adds a grade layer ("Color Grade {n}", n the layer count before) above the active layer and
// makes it active; nothing without a document.
void add_grade_layer(app::App& app);
// "New grading node": one history step, a new grade layer, the window opened.
void add_grade_node(app::App& app);
// "Import LUT (.cube)…": one history step before the LUT is stored, in the active grade layer or
// in a new one.
void import_lut(app::App& app, app::Ui& ui);
// The grading commands this module carries out; false for the others.
bool run_command(app::App& app, app::Ui& ui, command::Command c);
// Enter, Escape and Delete while a polygon window is drawn (after only a laid gradient): Enter
// closes it, Escape drops it, Delete takes its last corner back. True when it took the keys.
bool polygon_keys(app::App& app, const app::EditKeys& keys);
// Escape while the qualifier picks its colour on the canvas stops the picking; true when it did.
bool escape(app::App& app);
// Whether the grade's selection shows as a matte over the document's active adjustment layer,
// which the canvas draws from the reduced copy only.
bool matte_shown(const app::App& app, const app::OpenDocument& od);

// ---- the window body ----
// The frame's copy of the active layer's adjustments and the stored one beside it.
struct Working {
  adjust::Adjustments stored, edited;
  bool no_layer = false;  // no adjustment layer is active: the copy is the default record
};
Working working_copy(const app::App& app);
// Records the edited copy: one "h.grade" step per gesture, or "layer.new.adjustment" and a new
// grade layer when none is active (nothing for a neutral grade then).
void commit(app::App& app, const Working& w);

// Whether the window shows this frame: editor view, a document in RGB or Lab, the window open.
// Clears the colour picking while no document is open or the window is closed.
bool window_shown(app::App& app);
// The body, once per frame inside the window's panel; the vectorscope's image goes into
// `textures` when given.
void grade_window(app::App& app, app::Ui& ui, bool disabled,
                  shell::TextureStore* textures = nullptr);

}  // namespace gradeui
