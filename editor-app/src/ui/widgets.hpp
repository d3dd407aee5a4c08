// The toolkit layer over Dear ImGui: what the panels need that ImGui 1.86 lacks (a modal stack
// with its backdrop, typed per-id memory, dashed lines), the shared colours and small widgets,
// the slider value formatters and opening links with the desktop. The frame's input queue and
// the named textures belong to the window (shell/input.hpp, shell/textures.hpp); the toolkit
// names them for the panels.
// UI thread only, except open_url and the formatters, which any thread may call.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/input.hpp"
#include "shell/textures.hpp"
#include "shell/theme.hpp"
#include "text.hpp"

struct ImDrawList;
struct ImFont;
struct ImVec2;
struct ImGuiInputTextCallbackData;

namespace ui {

using Color = std::array<std::uint8_t, 4>;  // opaque 8-bit sRGB unless stated
inline constexpr Color ACCENT = {240, 166, 58, 255};
inline constexpr Color TEXT_PRIMARY = {theme::TEXT_PRIMARY.r, theme::TEXT_PRIMARY.g,
                                       theme::TEXT_PRIMARY.b, theme::TEXT_PRIMARY.a};
inline constexpr Color TEXT_SECONDARY = {theme::TEXT_SECONDARY.r, theme::TEXT_SECONDARY.g,
                                         theme::TEXT_SECONDARY.b, theme::TEXT_SECONDARY.a};
inline constexpr Color TEXT_ON_ACCENT = {28, 28, 28, 255};

// ImGui's packed colour (ABGR).
std::uint32_t packed(Color c);
// A code point of the Basic Multilingual Plane (an icon font's glyph, a sign) as UTF-8.
std::string utf8(char32_t c);

// ---- value formatters ----
// "0" for exactly zero, else x * 100 with a sign and no decimals.
std::string fmt_signed_percent(double x);
// "0" for exactly zero, else "{:+.2} EV".
std::string fmt_signed_ev(double x);

// The display colour of a hue angle: OKLCh with lightness 0.68 and chroma 0.13, sRGB encoded.
Color hue_color(float degrees);

// Starts `program` (found in PATH) with `url` as its only argument, without a shell, and does
// not wait; the child is reaped by a helper thread. On failure logs
// "couldn't open {} in the browser: {}" and returns false.
bool open_with(const char* program, std::string_view url);
bool open_url(std::string_view url);
// Opens the folder holding `path` in the file manager ("xdg-open" on the parent, no shell, not
// waited for). Nothing for a path without a parent; failures are ignored.
void open_path(const std::filesystem::path& path);
// The parent that open_path opens; none for the root, a bare prefix or an empty path.
std::optional<std::filesystem::path> folder_of(const std::filesystem::path& path);

// ---- word search ----

// The non-empty pieces of `text` between characters of the Unicode White_Space property.
std::vector<std::string> split_words(std::string_view text);

// The search the lens chooser and the command palette share: a name matches when its folded
// form (library::fold_text) contains every word of the folded query as a substring, in any
// order; a query of no words matches every name. Built once per query, then stepped with
// search_next over one list of entries.
class Search {
 public:
  explicit Search(std::string_view query);
  bool matches(std::string_view name) const;
  // Where the next search_next starts.
  std::size_t position() const { return position_; }

 private:
  template <class T, class NameOf>
  friend std::optional<std::size_t> search_next(Search& s, std::span<const T> entries,
                                                NameOf&& name_of);
  std::vector<std::string> words_;
  std::size_t position_ = 0;
};

// The position of the next entry from the search's position on whose name (`name_of(entry)`)
// matches, leaving the search just after it; none once the list is exhausted.
template <class T, class NameOf>
std::optional<std::size_t> search_next(Search& s, std::span<const T> entries, NameOf&& name_of) {
  while (s.position_ < entries.size()) {
    const std::size_t i = s.position_++;
    if (s.matches(name_of(entries[i]))) return i;
  }
  return std::nullopt;
}

// ---- typed numbers ----
// Trimmed, U+2212 read as "-", white space dropped, trailing unit letters and "%" cut; none when
// nothing is left or a character other than "+,-." and digits remains.
std::optional<std::string> clean_typed_number(std::string_view text);
// A finite number typed by the user ("," read as "."); none otherwise.
std::optional<float> parse_typed_number(std::string_view text);
// A typed whole number such as a temperature in kelvin: "5.500", "5,500", "5 500" and "5500K" all
// read 5500, while "12,5" reads 13 (rounded half away from zero). None when nothing parses.
std::optional<float> parse_typed_whole(std::string_view text);

// ---- input events and textures, the window's ----

using shell::InputEvent;
using shell::InputQueue;
using shell::KeyMods;

using shell::Filter;
using shell::GlTextures;
using shell::MemoryTextures;
using shell::pack_rows;
using shell::TextureId;
using shell::TextureOptions;
using shell::TextureStore;
using shell::Wrap;

// ---- modal stack ----

// Root-level modal windows that do not replace each other: each open prompt keeps its place;
// the last opened lies on top and alone takes input; a black backdrop of alpha 100 lies under
// the top one.
class ModalStack {
 public:
  void open(std::string id);
  void close(std::string_view id);
  bool is_open(std::string_view id) const;
  bool is_top(std::string_view id) const;
  const std::vector<std::string>& stack() const { return stack_; }
  // Begins the modal window `id` when open (centred, inner margin 22, corners 12): returns
  // true when its body is to be drawn, then the caller calls end().
  bool begin(std::string_view id, std::string_view title);
  void end();

 private:
  std::vector<std::string> stack_;
};

// ---- typed per-id memory ----

// Values of any copyable type kept between frames under an ImGui id.
class Memory {
 public:
  template <class T>
  T* get(std::uint32_t id) {
    auto it = values_.find(id);
    return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <class T>
  T& get_or(std::uint32_t id, T init) {
    auto* v = get<T>(id);
    if (v) return *v;
    values_[id] = std::move(init);
    return *std::any_cast<T>(&values_[id]);
  }
  template <class T>
  void set(std::uint32_t id, T v) {
    values_[id] = std::move(v);
  }
  void remove(std::uint32_t id) { values_.erase(id); }

 private:
  std::unordered_map<std::uint32_t, std::any> values_;
};
// The memory of the current ImGui context.
Memory& memory();

// ---- drawing and small widgets ----

// A dashed segment: dashes of `dash` points with gaps of `gap` points.
void dashed_line(ImDrawList* dl, const ImVec2& a, const ImVec2& b, std::uint32_t col, float dash,
                 float gap, float thickness = 1.0f);
// Switches the renderer to premultiplied blending for what follows (shell::premultiplied_blend),
// and back to straight blending.
void begin_premultiplied(ImDrawList* dl);
void end_premultiplied(ImDrawList* dl);
// A colour given in premultiplied form, as the straight colour the default blend draws: each
// channel divided by the alpha, rounded (a zero alpha gives transparent black).
constexpr std::uint32_t from_premultiplied(int r, int g, int b, int a) {
  if (a <= 0) return 0;
  const auto straight = [a](int c) {
    const int v = (c * 255 + a / 2) / a;
    return static_cast<std::uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  };
  return straight(r) | straight(g) << 8 | straight(b) << 16 |
         static_cast<std::uint32_t>(a > 255 ? 255 : a) << 24;
}
// A texture whose texels are premultiplied by their alpha, drawn with the blend that suits it.
void image_premultiplied(ImDrawList* dl, TextureId tex, const ImVec2& a, const ImVec2& b,
                         const ImVec2& uv0, const ImVec2& uv1, std::uint32_t tint);

// The hovered item's tooltip; nothing for an empty text.
void tip(std::string_view text);

// Gives the keyboard focus to the item just drawn (a search field). The toolkit would otherwise
// take the first candidate kept from the last Tab press anywhere, a field of a dialog long
// closed, and the item just drawn would never take the keys.
void focus_last_item();
// Gives the keyboard focus to the next item drawn, once (a dialog's field as it opens). The
// focus lands in the next frame: one is drawn at once, so that the first key typed meets a
// focused field. In an idle window the next frame was the one the key itself woke, and the key
// went to the field's opening frame and was lost.
void focus_next_item();
// Vertical space of `n` points between two items, the style's item spacing included.
void space(float n);
// Whether the key (an ImGuiKey) went down this frame; with `repeat`, its held repeats too.
bool pressed(int key, bool repeat = false);
// Enter pressed this frame, the main key or the keypad's: they mean one thing everywhere.
bool enter_pressed();

// ---- pointer cursors ----

// The cursor shapes the canvas and the panels ask for. ImGui knows the default, text, move and
// resize shapes; the others are the program's own (or the system's crosshair).
enum class Cursor : std::uint8_t {
  Default,
  Text,
  Move,
  ResizeEW,
  ResizeNS,
  ResizeNWSE,  // top left to bottom right
  ResizeNESW,  // top right to bottom left
  NotAllowed,
  Crosshair,
  Grab,
  Grabbing,
  ZoomIn,
  ZoomOut,
  Cell,
  Alias,  // the pen's point conversion
  Hidden  // no pointer: the canvas draws its own (the brush outline)
};
// The cursor of this frame; the last call of a frame wins.
void set_cursor(Cursor c);
// The program's own shape asked for this frame (one ImGui lacks), until `apply_cursor` puts it
// on the window; none when the frame asked for none or for one of ImGui's.
std::optional<Cursor> frame_cursor();
// After the frame's UI: puts a shape ImGui lacks on the window (and keeps ImGui's backend from
// replacing it until a frame asks for one of ImGui's own again).
void apply_cursor();
// A cursor the program draws: white shapes with a dark outline on transparency.
struct CursorImage {
  int width = 32, height = 32, hot_x = 0, hot_y = 0;
  std::vector<std::uint8_t> rgba;
};
// For Grab, Grabbing, ZoomIn, ZoomOut and Cell; empty for the others.
CursorImage cursor_image(Cursor c);

// Shortens `text` with a trailing "…" until it fits `max_width` in the font at that size; "…"
// alone when nothing fits.
std::string elide_text(std::string_view text, ImFont* font, float font_size, float max_width);

// Moves this frame's tooltips off the panel under the pointer, so that they cover the photo
// rather than the panel's neighbouring labels: beside a panel at the left or right edge, above
// one in the lower half, below one in the upper half, clamped to the display. A tooltip over a
// window that holds the display's centre (the canvas, a dialog) or over a popup stays where the
// toolkit put it. Called once a frame after every window has ended, before rendering.
void keep_tooltips_off_panels();

// A square button showing one glyph, with selected, hovered and disabled looks and an optional
// tooltip; true when clicked (never while disabled).
bool icon_button(std::string_view glyph, std::string_view hover, float side, bool selected,
                 bool enabled);

// The options bar's small value field: a knob on a bar that can be dragged (finer with Shift), and
// the number itself, which becomes a text entry when clicked. Mode 1 is a logarithmic scale, used
// when 0 < min < max. Percentage fields store a fraction but are typed as a percentage. Returns
// true on a frame where the value changed.
bool bar_field(std::string_view label, float& value, std::uint8_t mode, float min, float max,
               float width, bool percent, const std::function<std::string(float)>& format,
               std::string_view hover);
// The bar's mapping between a value and a knob position t in [0, 1].
float bar_position(float value, std::uint8_t mode, float min, float max);
float bar_value(float t, std::uint8_t mode, float min, float max);

// The product mark as a square image of `size` points (the texture "verdalux-mark", decoded
// once per run); an empty square of that size when it cannot be decoded. True while hovered.
bool brand_mark(TextureStore& store, float size);

// The interface language byte of this frame, stored by the UI pass for the panel widgets.
void set_language(std::uint8_t lang);
std::uint8_t language();

// A section's heading in the primary text colour, 4 points below what comes before; with
// `space_above` off the caller has made that room (to put an item before it on its line).
void section_heading(std::string_view text, bool space_above = true);
// A page's heading: semibold 15-point text in the primary colour.
void title_label(std::string_view text);
// A label over a group of controls: 6 points of space, then 13-point text in grey.
void note_label(std::string_view text);
// A note in the secondary text colour; true when clicked. With `wrap` it wraps at the end of
// the room left on the line. Leave it off in a window that sizes itself to its content: there
// the room comes from the content, and the export dialog's layout changed under a click.
bool hint_label(std::string_view text, bool wrap = false);

// An open polyline of `width` points through `points` (screen points). Points within half a
// point of the one before are left out: the toolkit draws a zero-length segment's joint at
// twice the width, so a stroke whose pointer rested showed twice as wide as its brush. Lines
// wider than THIN_POLYLINE are drawn a segment at a time, with plain ends: nothing reaches
// past half the width from the points' path.
inline constexpr float THIN_POLYLINE = 3.0f;
void open_polyline(ImDrawList* dl, std::span<const ImVec2> points, ImU32 colour, float width);

// A popup with the toolkit's usual inner margin, whatever the margin of the region it opens
// from: the side panel draws its bodies without one, and its menus' texts touched their edges.
// As ImGui::BeginPopup and ImGui::BeginPopupContextItem; EndPopup ends them.
bool begin_popup(const char* id, ImGuiWindowFlags flags = 0);
// The toolkit's sliders with their value written across them (`format`), on a knob dark enough
// for the value to be read wherever it lies.
bool value_slider(const char* id, int& v, int lo, int hi, const char* format,
                  ImGuiSliderFlags flags);
bool value_slider(const char* id, float& v, float lo, float hi, const char* format,
                  ImGuiSliderFlags flags);
bool begin_popup_context_item(const char* id);

// A turning arc in the accent colour, drawn in the `size`-point square at the cursor (inset by
// `inset` points from its edge) and stepped past; it asks for the frames that turn it.
void spinner(float size, float inset);
// The same arc around `centre` in `dl`, for a spinner that is no item of a window (over the
// canvas); it asks for the frames that turn it too.
void spinner_at(ImDrawList* dl, const ImVec2& centre, float radius);

// The resize callback of a text field editing a std::string (passed as the user data), for
// ImGuiInputTextFlags_CallbackResize: the string grows with what is typed.
int resize_string(ImGuiInputTextCallbackData* data);
// A field editing a name in place (a layer's, a mask's), of any length. With `take_focus` it
// takes the keyboard with the whole name selected, so that the first key typed replaces it, each
// time it opens: on a request for focus alone the toolkit selects the text only the first time a
// field of that id opens, and a second rename appended to the old name.
void name_field(const char* id, std::string& text, bool take_focus);
// Continues the line so that an item `width` wide ends at the right edge of the room left on
// it (after the last item when there is not that much room). SameLine's own offset counts from
// the start of an enclosing group, so inside a group it would land past the edge.
void same_line_right(float width);
bool accent_button(std::string_view text);

// A filled block behind a run of items: its fill (none when 0) and outline (none when 0), the
// insets of its items from its edges, its corner radius and which corners are round (the
// toolkit's ImDrawFlags_RoundCorners* values, 0 for all).
struct FrameLook {
  std::uint32_t fill = 0, outline = 0;
  float left = 0, right = 0, top = 0, bottom = 0;
  float rounding = 0;
  int corners = 0;
};
// Draws `body` in a frame `width` wide from the cursor: its items start inside the insets and
// their room ends at the frame's inner right edge, so rows that fill the rest of the line stop
// there. The cursor is left under the frame. Frames nest (each splits the draw list with a
// splitter of its own). Returns how far the items reached past the inner right edge (0 or less:
// all inside).
float framed(const FrameLook& look, float width, const std::function<void()>& body);
// A framed button for one of several choices, its text at 12 points: filled with the accent and
// its text semibold in (28,28,28) when selected, else the normal fill with (230,230,230) text.
// The width is at least `min_width` (0: as the text needs); true when clicked.
bool choice_button(std::string_view text, bool selected, float min_width);
// Whether `text` fits a choice button `width` wide in either look, so that choosing the button
// does not change whether it fits.
bool fits_choice(std::string_view text, float width);

// A selectable row showing `text` whole, for names that come from outside (file, folder and
// document names): given as a label, a "##" in the text would hide the rest of it and a "###"
// would change the row's identity. `menu` rows act like menu items: chosen on release, taking
// the keyboard focus under the pointer, disabled when `enabled` is false. True when chosen.
bool name_row(std::string_view text, bool selected, bool menu = false, bool enabled = true);
// The same row with the toolkit's selectable flags (an ImGuiSelectableFlags value) and a width
// (0: the room left on the line).
bool name_row(std::string_view text, bool selected, int flags, float width);

// The shared closing row of the small modal dialogs: Cancel, then the accent OK at the right
// end of the room left on a new line, texts in `lang`. A click on OK sets `answer` to true, one
// on Cancel to false; a frame without a click leaves it as it was. It reads no key: a dialog
// where Enter means OK checks the key itself. With `ok_enabled` false OK is drawn disabled.
void ok_cancel_row(text::Lang lang, std::optional<bool>& answer, bool ok_enabled = true);

// What a click on the row of a dialog that works on the canvas did this frame.
struct RowClicks {
  bool apply = false, cancel = false, reset = false;
};
// The closing row of such a dialog: the accent button `apply`, then `cancel` and `reset` (with
// its tooltip `reset_tip` when not empty), texts already translated. The dialogs that paint on
// the photo (refine edge, content-aware fill) share it so that the three sit alike.
RowClicks apply_cancel_reset_row(std::string_view apply, std::string_view cancel,
                                 std::string_view reset, std::string_view reset_tip);

// Moves the current window (call between Begin and End) back inside the rectangle `lo`..`hi`,
// the canvas area for the tool windows that work on the canvas: their place is tied to it, and
// a program window made smaller since one opened would otherwise leave its buttons beyond the
// edge, or over the side panel. A window larger than the area keeps its top-left corner in it.
void keep_window_inside(std::array<float, 2> lo, std::array<float, 2> hi);
// Before Begin of the window `name`: it is `width` wide and at most as tall as the area
// `lo`..`hi` less a 12-point margin above and below, scrolling its contents beyond that, so that
// a small program window still reaches the buttons at the bottom of a tool window. While it
// scrolls it is wider by the scroll bar, which would otherwise cover the end of its rows.
void limit_tool_window(const char* name, float width, std::array<float, 2> lo,
                       std::array<float, 2> hi);

// Whether a text field held the keyboard when it was last drawn, and in which frame.
struct FieldKeys {
  int frame = -1;
  bool held = false;
  // Taking the keyboard again after frames hidden: the text is not selected, so that the next
  // key goes on from where the typing stopped rather than replacing it.
  bool back = false;
  // Characters typed while it was coming back, before the keyboard landed on it: they go into
  // the field, in order, once it has the keyboard.
  std::vector<std::uint32_t> typed{};
};
// How a text field that held the keyboard when last drawn lost it without a deactivation it
// could see. While its dialog waited hidden under a prompt (frames that did not draw it), the
// toolkit ends the typing; when a modal prompt opened over it later in the frame it was drawn,
// the prompt took the keyboard. Either way the field would show its text without taking keys
// or letting go.
enum class KeysLoss : std::uint8_t {
  None,
  WhileHidden,  // take the keyboard again: the dialog is back
  WhileDrawn,   // let go, as on a click elsewhere: something over the field has the keyboard
};
// Asked just before the field of toolkit id `id` is drawn, with what `note_field_keys` kept;
// a loss while hidden marks the field as coming `back`, and the characters typed until the
// keyboard lands on it are kept for it.
KeysLoss keys_loss(unsigned id, FieldKeys& last);
// The field's flags with select-all on its focus, unless it is coming back.
int select_all_unless_back(const FieldKeys& last, int flags);
// Right after the field: keeps whether it holds the keyboard in this frame.
void note_field_keys(FieldKeys& last);

}  // namespace ui
