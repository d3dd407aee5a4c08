// The left strip of the editor: the tool palette (17 buttons in three groups, six of which stand
// for a group of tool variants chosen from a popup) and, at its foot, the painting colours with
// their swap and default buttons. The tables, the shown button of a row, its tooltip and the
// press rule of a group button are plain functions, so that they are tested without a window;
// the drawing feeds them the toolkit's input each frame.
// UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "app/state.hpp"

namespace toolbar {

using app::Tool;
using command::Command;

// The variant groups of the palette's buttons; None for a button of one tool.
enum class VariantGroup : std::uint8_t { None, Marquee, Lasso, Brush, Dodge, Heal, Bucket };

// One button of the palette, top to bottom; `section` 0 to 2 is its group of buttons.
struct PaletteRow {
  Tool tool;
  Command command;
  std::string_view tip;
  VariantGroup group;
  std::uint8_t section;
};

// Shape of a variant: the marquee's rectangle (0) or ellipse (1); 2 for every other tool.
inline constexpr std::uint8_t SHAPE_RECT = 0, SHAPE_ELLIPSE = 1, SHAPE_NONE = 2;

struct ToolVariant {
  std::string_view tip;
  Command command;
  Tool tool;
  std::uint8_t shape;
};

std::span<const PaletteRow> palette_rows();
// The variants of a group in their order; empty for None.
std::span<const ToolVariant> variants(VariantGroup g);
bool variant_active(const ToolVariant& v, Tool current, bool marquee_ellipse);

// The side of a palette button in a strip area `height` points high.
float palette_button_side(float height);

// What a row's button shows this frame: the active variant of its group, else the row itself.
struct ShownButton {
  Command command;
  std::string_view tip;
  bool selected = false;
  const ToolVariant* variant = nullptr;  // the active variant it stands for
};
ShownButton shown_button(const PaletteRow& row, Tool current, bool marquee_ellipse);
// The glyph of the shown button: the ellipse for the marquee whenever that shape is stored.
std::string button_glyph(const PaletteRow& row, const ShownButton& shown, bool marquee_ellipse);

// A variant's name: the marquee's shapes by their own texts, the other tools by their label.
std::string variant_name(const app::App& app, Tool tool, std::uint8_t shape);
// The key text of a command's single-key shortcut; empty when it has none.
std::string plain_key_text(Command c);
// The button's tooltip: the command tip, the tool's tip and, for a group, the other variants
// with the key that steps through them.
std::string palette_tip(const app::App& app, const PaletteRow& row, Tool current,
                        bool marquee_ellipse);

// The corner triangle's colour: grey without a document, the accent when selected.
std::array<std::uint8_t, 3> triangle_colour(bool document_open, bool selected);

// A group button's input of one frame.
struct GroupInput {
  bool held = false;           // the primary button is down on the button
  double held_for = 0.0;       // seconds since that press began
  bool primary_click = false;  // released on the button, or activated by the keyboard
  bool in_triangle = false;    // the pointer lies in the corner triangle's hit zone
  bool secondary_click = false;
  bool any_down = false;  // any pointer button is down
};
// The press rule's state kept between frames: whether a long press opened the popup and its
// release is still to come.
struct GroupOutcome {
  bool open = false;          // the popup is open after this frame
  bool select_first = false;  // run the group's first variant
  bool repaint = false;       // a hold is under way: look again in 60 ms
};
inline constexpr double LONG_PRESS_SECONDS = 0.35;
// One frame of a group button: `open` is the popup's state as the click found it.
GroupOutcome group_step(bool open, bool& long_press_fired, const GroupInput& in,
                        bool any_variant_active);

// Draws the palette into the strip's upper part and runs what its buttons ask.
void tool_palette(app::App& app, app::Ui& ui);
// A tool chosen by its name, in the palette's variant list or the options bar: it becomes current
// when its command may run (the command's own stepping through the family applies to the key,
// not to a named choice).
void choose_tool(app::App& app, app::Ui& ui, Tool tool, Command c);
// The contents of a group's popup; true when a variant was chosen.
bool variant_popup(VariantGroup g, app::App& app, app::Ui& ui);

// ---- colour swatches ----

// A stored colour channel as the swatch shows it: clamped, scaled to 8 bits and rounded.
std::array<std::uint8_t, 3> chip_bytes(const std::array<float, 3>& colour);
// One swatch of a colour; true when the user changed it, then the colour holds 8-bit steps.
bool color_chip(std::array<float, 3>& colour, std::string_view tooltip);
// The swap and default buttons, side by side.
void color_buttons(app::App& app, app::Ui& ui);

// The left strip: the palette above, the swatch box at its foot.
void left_strip(app::App& app, app::Ui& ui);

}  // namespace toolbar
