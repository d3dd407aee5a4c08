/*
 * Draws the editor's small interface parts on Dear ImGui and holds the text, number, colour and
 * cursor helpers they need. Widgets are called afresh in each frame; what must outlast a frame,
 * such as a half-typed number or a drag position, sits in a per-context Memory under keys derived
 * from widget ids. Typed text runs through clean_typed_number into a parser, and bar_field clamps
 * the result to its range. A field that may lose the keyboard calls keys_loss before it is drawn
 * and note_field_keys right after. Cursor wishes gather through set_cursor until apply_cursor
 * hands the last one to SDL, and tooltips are moved once their windows have ended.
 */
#include "ui/widgets.hpp"

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "library/mod.hpp"
#include "mode.hpp"
#include "num.hpp"
#include "shell/icon.hpp"
#include "shell/logfile.hpp"
#include "shell/shell.hpp"
#include "shell/theme.hpp"

extern char** environ;

namespace ui {

std::uint32_t packed(Color c) {
  return IM_COL32(c[0], c[1], c[2], c[3]);
}

// Lets an ImGui text field write into a std::string that grows as the user types. The field must
// pass the string's address as its user data, as name_field does.
int resize_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(data->UserData);
    s->resize(static_cast<std::size_t>(data->BufTextLen));
    // The resize may have moved the characters, so the toolkit gets the new address; it would
    // otherwise go on writing into freed memory.
    data->Buf = s->data();
  }
  return 0;
}

namespace {
// The toolkit's own default margin of a window.
constexpr float POPUP_PADDING = 8.0f;
}  // namespace

// A window takes its padding at the moment it begins, so the style is pushed around that one call
// and popped whether or not the popup is open. Call ImGui::EndPopup only after a true result.
bool begin_popup(const char* id, ImGuiWindowFlags flags) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(POPUP_PADDING, POPUP_PADDING));
  const bool open = ImGui::BeginPopup(id, flags);
  ImGui::PopStyleVar();
  return open;
}

namespace {
// A slider drawn with its knob, at rest and held, dark enough under the value's text.
template <class Draw>
bool with_value_knob(Draw&& draw) {
  // Both colours are pushed before the slider is submitted and popped right after, so other
  // sliders keep the theme's knob.
  ImGui::PushStyleColor(ImGuiCol_SliderGrab, theme::packed(theme::VALUE_SLIDER_KNOB));
  ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, theme::packed(theme::VALUE_SLIDER_KNOB_HELD));
  const bool changed = draw();
  ImGui::PopStyleColor(2);
  return changed;
}
}  // namespace

bool value_slider(const char* id, int& v, int lo, int hi, const char* format,
                  ImGuiSliderFlags flags) {
  return with_value_knob([&] { return ImGui::SliderInt(id, &v, lo, hi, format, flags); });
}

bool value_slider(const char* id, float& v, float lo, float hi, const char* format,
                  ImGuiSliderFlags flags) {
  return with_value_knob([&] { return ImGui::SliderFloat(id, &v, lo, hi, format, flags); });
}

bool begin_popup_context_item(const char* id) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(POPUP_PADDING, POPUP_PADDING));
  const bool open = ImGui::BeginPopupContextItem(id);
  ImGui::PopStyleVar();
  return open;
}

// Draws an unclosed line through the points in one of two ways, by width. Fewer than two usable
// points draw nothing.
void open_polyline(ImDrawList* dl, std::span<const ImVec2> points, ImU32 colour, float width) {
  std::vector<ImVec2> kept;
  kept.reserve(points.size());
  for (const ImVec2& p : points) {
    if (!kept.empty()) {
      const float dx = p.x - kept.back().x, dy = p.y - kept.back().y;
      // Points less than half a point from the last kept one are dropped (0.25 is 0.5 squared).
      // The measure runs from the kept point, not the previous one: of x = 0, 0.3 and 0.6 the
      // middle goes and 0.6 stays, so slow drift is not lost.
      if (dx * dx + dy * dy < 0.25f) continue;
    }
    kept.push_back(p);
  }
  if (kept.size() < 2) return;
  // The toolkit mitres a thick line's joints without a limit: at a sharp turn the joint became a
  // spike several widths long. A thick line is drawn a segment at a time instead (the callers'
  // discs, where they want them, round its joints).
  if (width > THIN_POLYLINE) {
    // The toolkit's single lines add half a point to their ends, its polylines do not.
    const auto at = [](ImVec2 p) { return ImVec2(p.x - 0.5f, p.y - 0.5f); };
    // Starts at 1 because each step joins a point to the one before it; n points give n - 1
    // segments.
    for (std::size_t i = 1; i < kept.size(); ++i)
      dl->AddLine(at(kept[i - 1]), at(kept[i]), colour, width);
    return;
  }
  dl->AddPolyline(kept.data(), static_cast<int>(kept.size()), colour, ImDrawFlags_None, width);
}

// Draws at the layout cursor, then submits an empty item of the same size, since draw-list calls
// alone would not move the layout on.
void spinner(float size, float inset) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  spinner_at(ImGui::GetWindowDrawList(), ImVec2(at.x + size / 2, at.y + size / 2),
             size / 2 - inset);
  ImGui::Dummy(ImVec2(size, size));
}

// Strokes an open arc whose start angle follows the clock, so no state is kept between frames.
// Each call asks for the next frame, and the turning stops by itself once the caller no longer
// draws it.
void spinner_at(ImDrawList* dl, const ImVec2& centre, float radius) {
  // Six radians a second, nearly one turn; the arc spans 4.2 radians, about 240 degrees, which
  // leaves a visible gap.
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  dl->PathArcTo(centre, radius, start, start + 4.2f, 16);
  dl->PathStroke(packed(ACCENT), 0, 2.0f);
  // It turns without input of its own.
  shell::request_repaint_after(std::chrono::milliseconds(60));
}

// Spreads the code point's bits over one, two or three bytes. U+2212, for instance, becomes E2 88
// 92: the top four bits go in the first byte and six in each of the others.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | ((c >> 12) & 0x0F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Splits at Unicode white space, so a no-break or ideographic space separates words too. Runs of
// spaces and spaces at either end yield no empty words.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    // U8_NEXT moves i on and gives a negative value for malformed bytes. Those are kept as part of
    // the word, and the property lookup is skipped for them.
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // gathered.
      word.clear();
    } else {
      word.append(
          text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The query is folded and split once here, so that matching many names costs one fold per name.
Search::Search(std::string_view query) : words_(split_words(library::fold_text(query))) {}

// Each query word must occur somewhere in the folded name, in any order and also inside a longer
// word: "sky blue" finds "blue-sky". A query that is empty or only spaces has no words and matches
// everything.
bool Search::matches(std::string_view name) const {
  if (words_.empty()) return true;
  const std::string folded = library::fold_text(name);
  return std::ranges::all_of(
      words_, [&](const std::string& w) { return folded.find(w) != std::string::npos; });
}

// Turns a fraction into whole percent with its sign but without a percent mark: 0.25 gives "+25".
// Exact zero, negative zero included, is caught first so that it carries no sign.
std::string fmt_signed_percent(double x) {
  if (x == 0.0) return "0";
  return fmt::format("{:+.0f}", x * 100.0);
}

// Two decimals and a sign: 0.5 gives "+0.50 EV". Exact zero is a bare "0", without the unit.
std::string fmt_signed_ev(double x) {
  if (x == 0.0) return "0";
  return fmt::format("{:+.2f} EV", x);
}

// Walks a circle of fixed lightness and chroma in OKLab, so that hues differ while looking about
// equally bright. The cubed sums give linear sRGB, which is then encoded to bytes.
Color hue_color(float degrees) {
  const float r = degrees * 0.017453292f;
  const float a = 0.13f * std::cos(r), b = 0.13f * std::sin(r), L = 0.68f;
  const float l_ = L + 0.3963377774f * a + 0.2158037573f * b;
  const float m_ = L - 0.1055613458f * a - 0.0638541728f * b;
  const float s_ = L - 0.0894841775f * a - 1.2914855480f * b;
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  const std::array<float, 3> lin = {
      4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
      -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
      -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s,
  };
  const mode::Curve srgb{};
  Color out{0, 0, 0, 255};
  // Some hues fall outside sRGB: at 200 degrees the red sum is about -0.04. The clamp brings such
  // a channel into 0..1 before the curve sees it. Alpha stays at the 255 set above.
  for (int i = 0; i < 3; ++i) {
    out[i] = num::quant8(srgb.encode(std::clamp(lin[i], 0.0f, 1.0f)));
  }
  return out;
}

namespace {
// Starts `program` with one argument, without a shell; a helper thread reaps the child so that
// the caller never waits for it. The spawn error number, 0 on success.
int spawn_detached(const char* program, const std::string& arg) {
  // The argument array wants writable characters, hence the copy. It needs to live only until
  // posix_spawnp returns, as the child has its own memory.
  std::string a(arg);
  char* argv[] = {const_cast<char*>(program), a.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  if (rc != 0) return rc;
  // The process id is captured by value because this function returns while the thread still
  // waits. Without the wait, a finished child would stay a zombie until the editor exits.
  std::thread([pid] {
    int status = 0;
    // A signal can interrupt the wait before the child has ended; only that case is tried again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}
}  // namespace

// True means that the program was started, not that it managed to show the address. The caller
// gets false, and the log a line, when the start itself failed.
bool open_with(const char* program, std::string_view url) {
  const int rc = spawn_detached(program, std::string(url));
  if (rc != 0) {
    logfile::log(fmt::format("couldn't open {} in the browser: {}", url, std::strerror(rc)));
    return false;
  }
  return true;
}

// The folder that holds `path`, judged from the text alone without looking at the disk. "/a/b.png"
// gives "/a".
std::optional<std::filesystem::path> folder_of(const std::filesystem::path& path) {
  if (!path.has_relative_path()) return std::nullopt;  // empty, the root or a bare prefix
  const std::filesystem::path parent = path.parent_path();
  // A bare file name such as "b.png" names no folder, which is told apart from a real one here.
  if (parent.empty()) return std::nullopt;
  return parent;
}

// Opens the containing folder rather than the file itself. A path without a folder does nothing,
// and a failed start is not reported.
void open_path(const std::filesystem::path& path) {
  if (const auto folder = folder_of(path)) spawn_detached("xdg-open", folder->string());
}

// ---- typed numbers ----

namespace {
// The code point starting at s[i] and its length in bytes (a stray byte counts as itself).
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  // The leading bits of the first byte tell the length: 110 means two bytes, 1110 three and 11110
  // four. The index must lie inside the text.
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t n = b < 0x80         ? 1
                        : (b >> 5) == 6  ? 2
                        : (b >> 4) == 14 ? 3
                        : (b >> 3) == 30 ? 4
                                         : 1;
  // A sequence cut short by the end of the text is taken a byte at a time, so nothing past the end
  // is read and the caller still moves on by at least one.
  if (n == 1 || i + n > s.size()) return {b, 1};
  // The mask strips the length bits. For E2 88 92, n is 3, so 0xE2 & 0x0F leaves 2, and the two
  // six-bit groups complete 0x2212.
  char32_t c = b & (0xff >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return {c, n};
}
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}
}  // namespace

namespace {
// The whole text as a decimal number, independent of the C locale (which strtof would follow); a
// leading '+' is accepted, as people type it.
std::optional<float> parse_decimal(std::string_view t) {
  // std::from_chars takes a leading minus but no plus, so one plus is removed first.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] == '+') return std::nullopt;
  float v = 0.0f;
  // The fixed format admits no exponent. A number followed by anything else leaves `end` short of
  // the text's end and is refused, and so is one outside float's range.
  const auto [end, ec] =
      std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}
}  // namespace

// Reduces typed text to digits, signs, commas and points, which both parsers below start from.
// White space goes wherever it stands, so "1 234" becomes "1234", and a trailing unit is cut:
// "+1.50 EV" becomes "+1.50". The order of the characters is not checked here. A returned string
// is never empty.
std::optional<std::string> clean_typed_number(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, n] = decode(text, i);
    // The typographic minus, as found in pasted text, becomes the ASCII one that the parsers know.
    if (c == 0x2212)
      out.push_back('-');
    else if (!white_space(c))
      out.append(text.substr(i, n));
    i += n;
  }
  // Only ASCII letters and percent signs at the end are taken as a unit. The test against 0x80
  // matters because isalpha follows the C locale, which may count higher bytes as letters.
  while (!out.empty() &&
         (std::isalpha(static_cast<unsigned char>(out.back())) != 0 || out.back() == '%') &&
         static_cast<unsigned char>(out.back()) < 0x80)
    out.pop_back();
  if (out.empty()) return std::nullopt;
  // Whatever else is left inside refuses the whole text: "1e5" fails on its "e", as that letter is
  // not at the end.
  for (const char ch : out)
    if (std::string_view("+,-.0123456789").find(ch) == std::string_view::npos) return std::nullopt;
  return out;
}

std::optional<float> parse_typed_number(std::string_view text) {
  auto cleaned = clean_typed_number(text);
  if (!cleaned) return std::nullopt;
  std::string t = std::move(*cleaned);
  // After this step one loop can count both marks. "1,234.5" then holds two points and is refused
  // below rather than guessed at.
  std::ranges::replace(t, ',', '.');
  std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  int digits = 0, points = 0;
  for (; i < t.size(); ++i) {
    if (t[i] == '.')
      ++points;
    else if (t[i] >= '0' && t[i] <= '9')
      ++digits;
    else
      return std::nullopt;
  }
  // A sign or a point alone has no digit and is no number.
  if (digits == 0 || points > 1) return std::nullopt;
  const auto v = parse_decimal(t);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// Reads a whole number, deciding from the groups between separators whether these mark thousands
// or decimals. "5,500" gives 5500, while "12,5" is read as 12.5 and rounds to 13.
std::optional<float> parse_typed_whole(std::string_view text) {
  auto cleaned = clean_typed_number(text);
  if (!cleaned) return std::nullopt;
  std::string t = std::move(*cleaned);
  // "5.500" and "5,500" are thousands in one convention or the other; "12,5" and "12.50" are
  // not, since a thousands group always holds exactly three digits.
  std::vector<std::string_view> groups;
  // With n separators there are n + 1 groups, empty ones included. They are views into `t`, so
  // they must not be read once `t` is changed below.
  for (std::size_t start = 0;;) {
    const std::size_t sep = t.find_first_of(",.", start);
    groups.emplace_back(std::string_view(t).substr(start, sep - start));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  // Thousands need a first group with something besides a sign, and exactly three characters in
  // each later one. "1,234,567" passes. ",500" does not, and is read as a decimal fraction.
  const bool thousands =
      groups.size() > 1 &&
      std::ranges::any_of(groups[0], [](char c) { return c != '-' && c != '+'; }) &&
      std::all_of(groups.begin() + 1, groups.end(),
                  [](std::string_view g) { return g.size() == 3; });
  if (thousands)
    std::erase_if(t, [](char c) { return c == ',' || c == '.'; });
  else
    std::ranges::replace(t, ',', '.');
  const auto v = parse_decimal(t);
  if (!v) return std::nullopt;
  const float r = std::round(*v);  // halves away from zero
  if (!std::isfinite(r)) return std::nullopt;
  return r;
}

bool open_url(std::string_view url) {
  return open_with("xdg-open", url);
}

// ---- modal stack ----

void ModalStack::open(std::string id) {
  // A dialog that is already open keeps its place in the stack, so each id occurs once and calling
  // this in every frame is harmless.
  if (!is_open(id)) stack_.push_back(std::move(id));
}

// Takes the dialog out wherever it stands in the stack; if it was on top, the one below becomes
// the top. An unknown id changes nothing.
void ModalStack::close(std::string_view id) {
  std::erase_if(stack_, [&](const std::string& s) { return s == id; });
}

bool ModalStack::is_open(std::string_view id) const {
  return std::ranges::find(stack_, id) != stack_.end();
}

bool ModalStack::is_top(std::string_view id) const {
  return !stack_.empty() && stack_.back() == id;
}

// Begins the dialog's window if it is open, centred in the main viewport. After true the caller
// must call end(), which closes the window and pops the two styles left pushed here; after false
// it must not, as nothing was pushed.
bool ModalStack::begin(std::string_view id, std::string_view title) {
  if (!is_open(id)) return false;
  const bool top = is_top(id);
  ImGuiViewport* vp = ImGui::GetMainViewport();
  // Only the top dialog draws the dark layer, so stacked dialogs do not dim the window several
  // times over.
  if (top)
    ImGui::GetBackgroundDrawList()->AddRectFilled(
        vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y), IM_COL32(0, 0, 0, 100));
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Asked in each frame, so that a click elsewhere cannot leave the top dialog behind another
  // window.
  if (top) ImGui::SetNextWindowFocus();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(22.0f, 22.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12.0f);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                           ImGuiWindowFlags_NoTitleBar;
  // Dialogs below the top stay visible but take neither pointer nor keyboard.
  if (!top) flags |= ImGuiWindowFlags_NoInputs;
  // ImGui builds a window's id from the part starting at "###", so the title may change, with the
  // language for instance, without it becoming a new window.
  std::string label = fmt::format("{}###modal-{}", title, id);
  ImGui::Begin(label.c_str(), nullptr, flags);
  return true;
}

void ModalStack::end() {
  ImGui::End();
  ImGui::PopStyleVar(2);
}

// ---- memory ----

Memory& memory() {
  // Each ImGui context gets its own store, made on first use, so equal widget ids in two contexts
  // do not mix. References into a std::map stay valid when other contexts are added.
  static std::map<ImGuiContext*, Memory> per_context;
  return per_context[ImGui::GetCurrentContext()];
}

// ---- drawing ----

void dashed_line(ImDrawList* dl, const ImVec2& a, const ImVec2& b, std::uint32_t col, float dash,
                 float gap, float thickness) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float len = std::sqrt(dx * dx + dy * dy);
  // Written as negated comparisons so that NaN also returns here. A line without length would
  // divide by zero below, and without a positive dash the loop would not advance.
  if (!(len > 0.0f) || !(dash > 0.0f)) return;
  const float ux = dx / len, uy = dy / len;
  // The last dash is cut at the end of the line: with length 10, dash 4 and gap 2 the dashes cover
  // 0 to 4 and 6 to 10. A negative gap counts as none.
  for (float t = 0.0f; t < len; t += dash + std::max(gap, 0.0f)) {
    const float e = std::min(t + dash, len);
    dl->AddLine(ImVec2(a.x + ux * t, a.y + uy * t), ImVec2(a.x + ux * e, a.y + uy * e), col,
                thickness);
  }
}

// Puts the blend change into the draw list, so that it takes effect in drawing order, when the
// list is rendered. What is added to the same list after it is blended this way until
// end_premultiplied.
void begin_premultiplied(ImDrawList* dl) {
  dl->AddCallback(shell::premultiplied_blend, nullptr);
}
// Asks the renderer to set its usual state again. If it were left out, later shapes in the list
// would be blended as premultiplied.
void end_premultiplied(ImDrawList* dl) {
  dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void image_premultiplied(ImDrawList* dl, TextureId tex, const ImVec2& a, const ImVec2& b,
                         const ImVec2& uv0, const ImVec2& uv1, std::uint32_t tint) {
  begin_premultiplied(dl);
  dl->AddImage(tex, a, b, uv0, uv1, tint);
  end_premultiplied(dl);
}

// ---- pointer cursors ----

namespace {

// A thick line with round ends: the segment from a to b, widened by r on every side, in cursor
// pixels.
struct Capsule {
  float ax, ay, bx, by, r;
};
// A circle's outline; `radius` runs to the middle of the stroke. Radius 8 and width 2 cover
// distances 7 to 9 from the centre.
struct Ring {
  float cx, cy, radius, width;
};

// Signed distance from a point to the shape's edge, negative inside. The overload for rings keeps
// the same convention, which lets paint mix both.
float distance_to(const Capsule& c, float x, float y) {
  const float dx = c.bx - c.ax, dy = c.by - c.ay;
  const float len2 = dx * dx + dy * dy;
  // Where the point falls along the segment, 0 at a and 1 at b; clamping rounds the ends. A
  // segment without length uses 0 and so becomes a disc.
  const float t =
      len2 > 0.0f ? std::clamp(((x - c.ax) * dx + (y - c.ay) * dy) / len2, 0.0f, 1.0f) : 0.0f;
  const float px = c.ax + t * dx - x, py = c.ay + t * dy - y;
  return std::sqrt(px * px + py * py) - c.r;
}

float distance_to(const Ring& r, float x, float y) {
  return std::abs(std::hypot(x - r.cx, y - r.cy) - r.radius) - r.width / 2.0f;
}

// Builds a cursor picture from the union of the shapes: white inside, a black rim of 1.5 pixels
// around it and transparent beyond. The rim keeps the cursor visible on light and dark pictures
// alike.
CursorImage paint(std::initializer_list<Capsule> capsules, std::initializer_list<Ring> rings,
                  int hot_x, int hot_y) {
  constexpr float OUTLINE = 1.5f;
  CursorImage img;
  img.hot_x = hot_x;
  img.hot_y = hot_y;
  img.rgba.assign(static_cast<std::size_t>(img.width * img.height * 4), 0);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      // Distances are taken at the pixel's centre, hence the half.
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      float d = 1e9f;
      // The nearest shape decides. Where shapes overlap one of them gives a negative distance, so
      // no rim is drawn inside the joined figure.
      for (const auto& c : capsules) d = std::min(d, distance_to(c, px, py));
      for (const auto& r : rings) d = std::min(d, distance_to(r, px, py));
      if (d > OUTLINE) continue;
      const std::uint8_t v = d <= 0.0f ? 255 : 0;
      std::uint8_t* out = &img.rgba[static_cast<std::size_t>((y * img.width + x) * 4)];
      out[0] = out[1] = out[2] = v;
      out[3] = 255;
    }
  return img;
}

// A palm, four fingers and a thumb. y grows downwards, so a larger finger_top shortens the
// fingers: the middle ones run from 7 to 18 for the open hand and from 13 to 18 for the closed
// one.
CursorImage hand(float finger_top) {
  return paint({{16, 21, 16, 23, 6.0f},
                {10, finger_top + 2, 10, 19, 1.8f},
                {14, finger_top, 14, 18, 1.8f},
                {18, finger_top, 18, 18, 1.8f},
                {22, finger_top + 2, 22, 19, 1.8f},
                {7, 16, 11, 22, 1.8f}},
               {}, 16, 16);
}

// The shape of our own wished for in this frame, empty when a toolkit cursor will do. Written by
// set_cursor and taken by apply_cursor.
std::optional<Cursor> g_frame_cursor;
// Whether apply_cursor has put up a cursor of our own and set the toolkit's no-change flag, which
// must then be lifted again.
bool g_own_cursor_shown = false;

}  // namespace

// Pictures for the shapes painted here, with the hot spot in pixels. Other shapes give a default
// image.
CursorImage cursor_image(Cursor c) {
  switch (c) {
    case Cursor::Grab:
      return hand(7.0f);
    case Cursor::Grabbing:
      return hand(13.0f);
    case Cursor::ZoomIn:
      return paint({{19, 19, 27, 27, 1.8f}, {9, 13, 17, 13, 0.8f}, {13, 9, 13, 17, 0.8f}},
                   {{13, 13, 8, 2}}, 13, 13);
    case Cursor::ZoomOut:
      return paint({{19, 19, 27, 27, 1.8f}, {9, 13, 17, 13, 0.8f}}, {{13, 13, 8, 2}}, 13, 13);
    case Cursor::Cell:
      return paint({{16, 6, 16, 26, 2.5f}, {6, 16, 26, 16, 2.5f}}, {}, 16, 16);
    case Cursor::Alias:
      // A corner turning into a curve: an open angle beside a small arc.
      return paint({{6, 26, 12, 6, 1.2f}, {12, 6, 18, 26, 1.2f}}, {{23, 14, 5, 1}}, 12, 6);
    default:
      return {};
  }
}

// The last call in a frame wins. Shapes the toolkit knows go straight to it; the others wait for
// apply_cursor, as the toolkit has no name for them.
void set_cursor(Cursor c) {
  switch (c) {
    case Cursor::Default:
      ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
      break;
    case Cursor::Text:
      ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
      break;
    case Cursor::Move:
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
      break;
    case Cursor::ResizeEW:
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
      break;
    case Cursor::ResizeNS:
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
      break;
    case Cursor::ResizeNWSE:
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE);
      break;
    case Cursor::ResizeNESW:
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNESW);
      break;
    case Cursor::NotAllowed:
      ImGui::SetMouseCursor(ImGuiMouseCursor_NotAllowed);
      break;
    case Cursor::Hidden:
      ImGui::SetMouseCursor(ImGuiMouseCursor_None);
      break;
    default:
      g_frame_cursor = c;
      return;
  }
  // A toolkit shape asked for later must drop an earlier wish for one of our own, which
  // apply_cursor would otherwise still show.
  g_frame_cursor.reset();
}

std::optional<Cursor> frame_cursor() {
  return g_frame_cursor;
}

// Shows the wish gathered during the frame, so it belongs after the widgets that call set_cursor.
void apply_cursor() {
  ImGuiIO& io = ImGui::GetIO();
  // Taking the wish also empties it, so a shape lasts only as long as some widget asks for it in
  // each frame.
  const std::optional<Cursor> c = std::exchange(g_frame_cursor, std::nullopt);
  if (!c) {
    // Gives the cursor back to the toolkit's backend. The flag is cleared only if it was set here,
    // so that a flag set for another reason survives.
    if (g_own_cursor_shown) io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
    g_own_cursor_shown = false;
    return;
  }
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  // Made once per shape and kept for the life of the process, as SDL expects of a shown cursor.
  static std::map<Cursor, SDL_Cursor*> made;
  SDL_Cursor*& cur = made[*c];
  if (!cur) {
    if (*c == Cursor::Crosshair) {
      cur = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
    } else {
      CursorImage img = cursor_image(*c);
      // The surface borrows the pixels of `img` instead of copying them, so `img` must outlive it.
      // It is freed once the cursor has been made from it.
      SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(
          img.rgba.data(), img.width, img.height, 32, img.width * 4, SDL_PIXELFORMAT_RGBA32);
      if (s) {
        cur = SDL_CreateColorCursor(s, img.hot_x, img.hot_y);
        SDL_FreeSurface(s);
      }
    }
  }
  // If the cursor could not be made, the current one stays and the null entry leads to another try
  // in the next frame that asks for it.
  if (!cur) return;
  // Without this flag the backend would set its own cursor over ours in the next frame.
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  SDL_SetCursor(cur);
  g_own_cursor_shown = true;
}

// ---- small widgets ----

std::string elide_text(std::string_view raw, ImFont* font, float font_size, float max_width) {
  // Names (of files, documents, layers) pass here: characters the atlas lacks are baked for
  // the next frame.
  theme::want_text(raw);
  // One line: a line break or tab in a name (a file may be called so) would draw the rest of it
  // over what lies below.
  std::string one_line(raw);
  // Bytes of multi-byte UTF-8 characters are 0x80 or higher, so this replaces control characters
  // without breaking any other.
  for (char& ch : one_line)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
  const std::string_view text = one_line;
  auto width = [&](std::string_view t) {
    return font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, t.data(), t.data() + t.size()).x;
  };
  // The advances are summed from the start, as the font measures a line, and the walk stops
  // once the text is past the width: its cost is that of what is shown. Measured whole at each
  // code point dropped from the end, a name of 100,000 characters (from a file or the catalogue)
  // took seconds a frame, and one of a million froze the window.
  const float scale = font_size / font->FontSize;
  const float ellipsis = width("\u2026");
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  float sum = 0.0f;
  std::size_t cut = 0;  // the longest start that fits with the ellipsis, in bytes
  bool past = false;
  for (const char* p = begin; p < end;) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    if (n <= 0) break;
    sum += (c < static_cast<unsigned int>(font->IndexAdvanceX.Size) ? font->IndexAdvanceX[c]
                                                                    : font->FallbackAdvanceX) *
           scale;
    p += n;
    // `cut` moves on only while the ellipsis would still fit after this character, and it always
    // lies between whole code points.
    if (sum + ellipsis <= max_width) cut = static_cast<std::size_t>(p - begin);
    if (sum > max_width) {
      past = true;
      break;
    }
  }
  // The text fits, so it comes back without an ellipsis, though with control characters already
  // turned into spaces. The font's own measure has the last word over the sums.
  if (!past && width(text) <= max_width) return one_line;
  // The sums may round apart from the font's own measure: whole code points come off the end
  // until it agrees.
  std::string candidate = std::string(text.substr(0, cut)) + "\u2026";
  // Stepping back one byte may land inside a character; the inner loop goes on to its first byte,
  // which is where the cut belongs. When nothing fits, the ellipsis alone is returned even if it
  // is wider than max_width.
  while (cut > 0 && width(candidate) > max_width) {
    --cut;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    candidate = std::string(text.substr(0, cut)) + "\u2026";
  }
  return candidate;
}

namespace {

// Moves a window that has ended, with its child windows, by `d`: its position, its vertices and
// the clip rectangles of its draw commands.
void shift_window(ImGuiContext& g, ImGuiWindow* root, ImVec2 d) {
  for (ImGuiWindow* w : g.Windows) {
    if (w->RootWindow != root) continue;
    w->Pos = ImVec2(w->Pos.x + d.x, w->Pos.y + d.y);
    // Vertices are stored in screen coordinates, so changing the window's position alone would not
    // move what has already been drawn. The clip rectangles must move as well, or the shifted
    // content would be cut off at the old place.
    for (ImDrawVert& v : w->DrawList->VtxBuffer) v.pos = ImVec2(v.pos.x + d.x, v.pos.y + d.y);
    for (ImDrawCmd& c : w->DrawList->CmdBuffer)
      c.ClipRect =
          ImVec4(c.ClipRect.x + d.x, c.ClipRect.y + d.y, c.ClipRect.z + d.x, c.ClipRect.w + d.y);
  }
}

}  // namespace

// Moves the visible tooltips beside the panel under the pointer, towards the middle of the
// display. It changes finished draw data, so it must run after the tooltips have ended and before
// the frame is rendered.
void keep_tooltips_off_panels() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiWindow* hovered = g.HoveredWindow ? g.HoveredWindow->RootWindow : nullptr;
  constexpr ImGuiWindowFlags AWAY =
      ImGuiWindowFlags_Popup | ImGuiWindowFlags_Modal | ImGuiWindowFlags_Tooltip;
  // Over a popup, dialog or tooltip, or over no window at all, tooltips stay where the toolkit put
  // them.
  if (!hovered || (hovered->Flags & AWAY)) return;
  const ImVec2 display = g.IO.DisplaySize;
  const ImRect panel = hovered->Rect();
  // A window that covers the centre of the display is taken as the main area, where a tooltip at
  // the pointer is left alone.
  if (panel.Contains(ImVec2(display.x * 0.5f, display.y * 0.5f))) return;
  constexpr float GAP = 8.0f;
  const ImVec2 centre = panel.GetCenter(), at = g.IO.MousePos;
  for (ImGuiWindow* w : g.Windows) {
    if (!(w->Flags & ImGuiWindowFlags_Tooltip) || !w->Active || w->Hidden) continue;
    const ImVec2 size = w->Size;
    ImVec2 pos;
    // The panel's centre picks the side: in the right third the tooltip goes left of it, in the
    // left third right of it, and otherwise above or below. On a display 1200 wide, a panel
    // centred at 1050 is past 800, so the tooltip ends 8 points left of its edge.
    if (centre.x > display.x * 2.0f / 3.0f)
      pos = ImVec2(panel.Min.x - GAP - size.x, at.y - size.y * 0.5f);
    else if (centre.x < display.x / 3.0f)
      pos = ImVec2(panel.Max.x + GAP, at.y - size.y * 0.5f);
    else if (centre.y > display.y * 0.5f)
      pos = ImVec2(at.x - size.x * 0.5f, panel.Min.y - GAP - size.y);
    else
      pos = ImVec2(at.x - size.x * 0.5f, panel.Max.y + GAP);
    // Keeps the tooltip on the display. The inner max stops the upper limit from falling below
    // zero, which std::clamp does not allow; an oversized tooltip starts at the left edge.
    pos.x = std::clamp(pos.x, 0.0f, std::max(display.x - size.x, 0.0f));
    pos.y = std::clamp(pos.y, 0.0f, std::max(display.y - size.y, 0.0f));
    shift_window(g, w, ImVec2(pos.x - w->Pos.x, pos.y - w->Pos.y));
  }
}

// A square button that draws one glyph centred by its measured size. The disabled look comes
// before the selected one, and that before the hovered one. The tooltip appears on a disabled
// button as well.
bool icon_button(std::string_view glyph, std::string_view hover, float side, bool selected,
                 bool enabled) {
  // The id comes from the glyph, so two buttons with the same glyph need different ID scopes
  // around them.
  const std::string id = fmt::format("##icon-{}", glyph);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  // InvisibleButton must run even when disabled, since it reserves the space and gives the hover
  // state; only its click is discarded.
  const bool clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(side, side)) && enabled;
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 b(a.x + side, a.y + side);
  Color glyph_col = TEXT_PRIMARY;
  if (!enabled) {
    glyph_col = {132, 132, 132, 255};
  } else if (selected) {
    // The accent at 18 %: as a straight colour, the accent with that alpha.
    dl->AddRectFilled(a, b, IM_COL32(ACCENT[0], ACCENT[1], ACCENT[2], 46), 6.0f);
    glyph_col = ACCENT;
  } else if (hovered) {
    dl->AddRectFilled(a, b, IM_COL32(70, 70, 70, 255), 6.0f);
    glyph_col = {255, 255, 255, 255};
  }
  ImFont* font = ImGui::GetFont();
  const float size = 0.56f * side;
  const ImVec2 ts =
      font->CalcTextSizeA(size, FLT_MAX, 0.0f, glyph.data(), glyph.data() + glyph.size());
  dl->AddText(font, size, ImVec2(a.x + (side - ts.x) / 2.0f, a.y + (side - ts.y) / 2.0f),
              packed(glyph_col), glyph.data(), glyph.data() + glyph.size());
  if (hovered && !hover.empty()) {
    const std::string tip(hover);
    ImGui::SetTooltip("%s", tip.c_str());
  }
  return clicked;
}

namespace {
// Logarithms need a positive lower end and a range that is not empty. Otherwise mode 1 falls back
// to a linear bar.
bool logarithmic(std::uint8_t mode, float min, float max) {
  return mode == 1 && min > 0.0f && max > min;
}
}  // namespace

// The place of a value along the bar, from 0 to 1. On a logarithmic bar from 1 to 100 the value 10
// sits at 0.5; on a linear one from 0 to 200 the value 50 sits at 0.25.
float bar_position(float v, std::uint8_t mode, float min, float max) {
  const float t = logarithmic(mode, min, max)
                      ? std::log(std::max(v, min) / min) / std::log(max / min)
                      : (v - min) / (max - min);
  // An empty range divides by zero, and a NaN value stays NaN; both put the knob at the start
  // instead of passing a bad coordinate to the draw list.
  if (!std::isfinite(t)) return 0.0f;
  return std::clamp(t, 0.0f, 1.0f);
}

// The inverse of bar_position inside the range: 0.5 on a logarithmic bar from 1 to 100 gives 10
// again. `t` is not clamped here; bar_field does that first.
float bar_value(float t, std::uint8_t mode, float min, float max) {
  return logarithmic(mode, min, max) ? min * std::pow(max / min, t) : min + t * (max - min);
}

// A bar to drag and beside it a number, which turns into a text entry when clicked. The drag works
// on the knob's position in points, and bar_value turns that into the value. True when the value
// moved or a typed number was accepted in this frame.
bool bar_field(std::string_view label, float& value, std::uint8_t mode, float min, float max,
               float width, bool percent, const std::function<std::string(float)>& format,
               std::string_view hover) {
  const float entry = value;
  const ImVec2 r0 = ImGui::GetCursorScreenPos();
  const std::string bar_id = fmt::format("##bar-{}", label);
  const ImGuiID id = ImGui::GetID(bar_id.c_str());
  ImGui::InvisibleButton(bar_id.c_str(), ImVec2(width, 22.0f));
  const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
  // X and W are the left and right ends of the track, inset by 6 points so that the resting knob
  // stays inside the item at both ends.
  const float X = r0.x + 6.0f, W = r0.x + width - 6.0f, cy = r0.y + 11.0f;
  auto knob_x = [&](float v) { return X + bar_position(v, mode, min, max) * (W - X); };
  Memory& mem = memory();
  // Several facts are kept per bar, so the second key is derived from the first by flipping fixed
  // bits.
  const ImGuiID grab_key = id, fine_key = id ^ 0x9e3779b9u;
  const ImGuiIO& io = ImGui::GetIO();
  const bool pointer_known = io.MousePos.x > -FLT_MAX / 2;
  // Press: remember how far from the knob the pointer caught it.
  if (ImGui::IsItemActivated() && pointer_known) {
    const float d = io.MousePos.x - knob_x(value);
    // A press within 8 points of the knob keeps its offset, so the value does not jump: knob at
    // 100, press at 105, offset 5. A press farther off stores 0, and the knob goes to the pointer.
    mem.set(grab_key, std::abs(d) <= 8.0f ? d : 0.0f);
    mem.remove(fine_key);
  }
  if (active) {
    const bool dragged =
        ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f) && io.MouseDelta.x != 0.0f;
    float* fine = mem.get<float>(fine_key);
    float x = 0.0f;
    bool move = true;
    if (dragged && (io.KeyShift || fine)) {
      // With Shift the knob moves a tenth of the pointer's way: 10 points of movement give 1. The
      // position is stored because after such a step the knob no longer lies under the pointer.
      const float start = fine ? *fine : knob_x(value);
      x = std::clamp(start + (io.KeyShift ? 0.1f : 1.0f) * io.MouseDelta.x, X, W);
      mem.set(fine_key, x);
    } else if (pointer_known && !fine) {
      const float* grab = mem.get<float>(grab_key);
      x = io.MousePos.x - (grab ? *grab : 0.0f);
    } else {
      move = false;
    }
    if (move) value = bar_value(std::clamp((x - X) / (W - X), 0.0f, 1.0f), mode, min, max);
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float kx = knob_x(value);
  dl->AddRectFilled(ImVec2(X, cy - 2), ImVec2(W, cy + 2), IM_COL32(71, 71, 71, 255), 2.0f);
  dl->AddRectFilled(ImVec2(X, cy - 2), ImVec2(kx, cy + 2), theme::TEXT_SECONDARY_COL, 2.0f);
  // Marks the powers of ten inside a logarithmic range. With min 5, log10 is about 0.7, floored to
  // 0, so the first mark is 10.
  if (logarithmic(mode, min, max))
    for (float tick = std::pow(10.0f, std::floor(std::log10(min)) + 1.0f); tick < max;
         tick *= 10.0f)
      if (tick > min)
        dl->AddLine(ImVec2(knob_x(tick), cy + 5), ImVec2(knob_x(tick), cy + 8),
                    IM_COL32(132, 132, 132, 255));
  const bool lit = hovered || active;
  dl->AddCircleFilled(ImVec2(kx, cy), lit ? 6.5f : 6.0f,
                      lit ? IM_COL32_WHITE : IM_COL32(208, 208, 208, 255), 16);
  dl->AddCircle(ImVec2(kx, cy), 6.0f, IM_COL32(0, 0, 0, 90), 16, 1.0f);
  if (hovered && !hover.empty()) {
    const std::string tip(hover);
    ImGui::SetTooltip("%s", tip.c_str());
  }
  // Compared with the value at entry, so holding the knob still does not count as a change.
  bool changed = value != entry;

  // The number: a button, or the entry while it is typed into.
  ImGui::SameLine(0.0f, 4.0f);
  const ImGuiID edit_key = ImGui::GetID(fmt::format("bar-field{}", label).c_str());
  const ImGuiID focus_key = edit_key ^ 0x85ebca6bu, keys_key = edit_key ^ 0xc2b2ae35u;
  // The stored text doubles as the state: while it exists the entry is shown, and without it the
  // button. Removing it ends the editing.
  std::string* edit = mem.get<std::string>(edit_key);
  if (!edit) {
    const std::string shown = format(value) + fmt::format("##num-{}", label);
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(35, 35, 35, 255));
    ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(72, 72, 72, 255));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 5.0f);
    const bool begin = ImGui::Button(shown.c_str(), ImVec2(58.0f, 20.0f));
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
    if (begin) {
      // The entry starts with a whole number in the unit the user sees: with `percent`, 0.25
      // starts as "25".
      mem.set(edit_key, fmt::format("{:.0f}", percent ? value * 100.0f : value));
      mem.set(focus_key, true);
      mem.set(keys_key, FieldKeys{});
      // The entry takes the keyboard two frames on: draw them now, or a key typed at once
      // finds no entry and is lost.
      shell::request_repaint_after(std::chrono::milliseconds(0));
    }
    return changed;
  }
  std::array<char, 64> buf{};
  // Copies at most 63 bytes; the array starts zeroed, so the last byte always ends the text.
  std::copy_n(edit->data(), std::min(edit->size(), buf.size() - 1), buf.data());
  const std::string entry_id = fmt::format("##entry-{}", label);
  // Back from frames that did not draw it, the entry takes the keyboard again; under a prompt
  // opened over it, it ends as on a click elsewhere.
  // The map's entries stay in place as others come and go.
  FieldKeys& keys = mem.get_or(keys_key, FieldKeys{});
  // Must run before the entry is drawn, because it compares the active item with what
  // note_field_keys recorded last time.
  const KeysLoss loss = keys_loss(ImGui::GetID(entry_id.c_str()), keys);
  if (loss == KeysLoss::WhileHidden) mem.set(focus_key, true);
  // The key's mere presence asks for the focus, and removing it at once makes the request good for
  // a single frame.
  const bool focus_now = mem.get<bool>(focus_key) != nullptr;
  mem.remove(focus_key);
  if (focus_now) focus_next_item();
  ImGui::SetNextItemWidth(50.0f);
  ImGui::InputText(entry_id.c_str(), buf.data(), buf.size(), ImGuiInputTextFlags_AutoSelectAll);
  note_field_keys(keys);
  const std::string typed(buf.data());
  // The focus has been asked for but has not landed yet, so Enter, Escape or a lost focus in this
  // frame must not end the entry. The text is kept for the next frame.
  if (focus_now) {
    mem.set(edit_key, typed);
    shell::request_repaint_after(std::chrono::milliseconds(0));
    return changed;
  }
  const bool enter = enter_pressed();
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  const bool lost = ImGui::IsItemDeactivated() || loss == KeysLoss::WhileDrawn;
  // Escape is tested first: it also makes the toolkit let go of the field, and the next branch
  // would then store the text that the user wanted to drop.
  if (escape) {
    mem.remove(edit_key);
  } else if (enter || lost) {
    // Text that is no number ends the editing and leaves the value as it was. With `percent` and a
    // range of 0 to 1, "150" becomes 1.5 and is clamped to 1.
    if (auto v = parse_typed_number(typed)) {
      const float n = percent ? *v / 100.0f : *v;
      // std::clamp needs its limits in order, so the smaller one is picked out first; this also
      // serves a bar whose min is larger than its max.
      value = std::clamp(n, std::min(min, max), std::max(min, max));
      changed = true;
    }
    mem.remove(edit_key);
  } else {
    mem.set(edit_key, typed);
  }
  return changed;
}

namespace {
// Fixed keys of the per-id memory, apart from any widget's id.
constexpr std::uint32_t MARK_KEY = 0x6d61726bu, LANGUAGE_KEY = 0x6c616e67u;
}  // namespace

// Shows the application's picture at the given size; true while the pointer is over it. The
// picture is decoded once for the process, while the texture is kept per context in its Memory.
bool brand_mark(TextureStore& store, float size) {
  Memory& mem = memory();
  if (!mem.get<TextureId>(MARK_KEY)) {
    static const std::shared_ptr<const shell::IconImage> mark =
        icon::decode_png(icon::window_png());
    if (mark)
      mem.set(MARK_KEY, store.put("verdalux-mark", static_cast<std::uint64_t>(mark->width),
                                  static_cast<std::uint64_t>(mark->height), mark->rgba.data(),
                                  {Filter::Linear, Wrap::Clamp}));
  }
  // When the picture could not be decoded, an empty item of the same size keeps the layout and the
  // hover result working.
  if (const TextureId* tex = mem.get<TextureId>(MARK_KEY))
    ImGui::Image(*tex, ImVec2(size, size));
  else
    ImGui::Dummy(ImVec2(size, size));
  return ImGui::IsItemHovered();
}

void set_language(std::uint8_t lang) {
  memory().set(LANGUAGE_KEY, lang);
}

// The number last given to set_language in this ImGui context, or 0 before the first call.
std::uint8_t language() {
  const std::uint8_t* lang = memory().get<std::uint8_t>(LANGUAGE_KEY);
  return lang ? *lang : 0;
}

void section_heading(std::string_view text, bool space_above) {
  if (space_above) ImGui::Dummy(ImVec2(0.0f, 4.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, packed(TEXT_PRIMARY));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void title_label(std::string_view text) {
  ImGui::PushFont(theme::font(theme::Family::Semibold, 15.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, packed(TEXT_PRIMARY));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void note_label(std::string_view text) {
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  ImGui::PushFont(theme::font(theme::Family::Proportional, 13.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, packed(TEXT_SECONDARY));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// With `wrap`, the text breaks at the window's right edge, which a wrap position of 0 stands for.
// The result tells whether this label was clicked, so a hint can act as a link.
bool hint_label(std::string_view text, bool wrap) {
  ImGui::PushStyleColor(ImGuiCol_Text, packed(TEXT_SECONDARY));
  if (wrap) ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  return ImGui::IsItemClicked();
}

// Puts the next item at the right end of the current line. With the cursor at 100, 200 points free
// and a width of 50 it starts at 250; without room it follows the previous item directly.
void same_line_right(float width) {
  ImGui::SameLine();
  const float x = ImGui::GetCursorPosX();
  ImGui::SetCursorPosX(std::max(x + ImGui::GetContentRegionAvail().x - width, x));
}

// Draws `body` inside a box whose height is known only afterwards. The result is how far the
// content reaches past the inner right edge: positive when it is too wide, negative when room is
// left.
float framed(const FrameLook& look, float width, const std::function<void()>& body) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImDrawListSplitter split;
  // The content is drawn first but must lie on top, so it goes into channel 1 and the box into
  // channel 0; Merge then puts the box underneath.
  split.Split(dl, 2);
  split.SetCurrentChannel(dl, 1);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(a.x + look.left, a.y + look.top));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(std::max(width - look.left - look.right, 20.0f));
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Widgets that fill the free width read these two edges of the window. They are drawn in for the
  // body and must be restored, or whatever follows the box would stay narrow.
  const float work = window->WorkRect.Max.x, content = window->ContentRegionRect.Max.x;
  const float inner = a.x + width - look.right;
  window->WorkRect.Max.x = std::min(work, inner);
  window->ContentRegionRect.Max.x = std::min(content, inner);
  body();
  window->WorkRect.Max.x = work;
  window->ContentRegionRect.Max.x = content;
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  // Read straight after EndGroup, when the last item is the whole group and this is its lower
  // right corner.
  const ImVec2 e = ImGui::GetItemRectMax();
  const ImVec2 b(a.x + width, e.y + look.bottom);
  split.SetCurrentChannel(dl, 0);
  // Zero in the look means all corners are rounded; a zero colour for the fill or the outline
  // means that it is not drawn.
  const ImDrawFlags corners = look.corners == 0 ? ImDrawFlags_RoundCornersAll : look.corners;
  if (look.fill != 0) dl->AddRectFilled(a, b, look.fill, look.rounding, corners);
  if (look.outline != 0) dl->AddRect(a, b, look.outline, look.rounding, corners, 1.0f);
  split.Merge(dl);
  // The layout cursor is set below the box by hand. The empty item that follows makes the window
  // count the box's full width and its bottom padding in its size.
  ImGui::SetCursorScreenPos(ImVec2(a.x, b.y));
  ImGui::Dummy(ImVec2(width, 0));
  return e.x - inner;
}

// The same colour is set for rest, hover and press, so the button does not change under the
// pointer. The four colours and one style pushed must be popped in equal number.
bool accent_button(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Button, packed(ACCENT));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, packed(ACCENT));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, packed(ACCENT));
  ImGui::PushStyleColor(ImGuiCol_Text, packed(TEXT_ON_ACCENT));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
  const std::string label(text);
  const bool clicked = ImGui::Button(label.c_str());
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  return clicked;
}

// Writes `answer` only on a click: true for OK and false for Cancel. Without a click it stays as
// it was, so the caller can tell that no choice has been made.
void ok_cancel_row(text::Lang lang, std::optional<bool>& answer, bool ok_enabled) {
  const std::string ok(text::tr(lang, "ok")), cancel(text::tr(lang, "cancel"));
  const ImGuiStyle& style = ImGui::GetStyle();
  const auto width = [&](const std::string& t) {
    return ImGui::CalcTextSize(t.c_str()).x + 2.0f * style.FramePadding.x;
  };
  // Right to left: OK ends at the right edge, Cancel sits left of it.
  const float row = width(cancel) + style.ItemSpacing.x + width(ok);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                       std::max(ImGui::GetContentRegionAvail().x - row, 0.0f));
  if (ImGui::Button(cancel.c_str())) answer = false;
  ImGui::SameLine();
  if (!ok_enabled) ImGui::BeginDisabled();
  if (accent_button(ok)) answer = true;
  if (!ok_enabled) ImGui::EndDisabled();
}

// Tells whether a choice_button of this width can show the text. Both weights are measured because
// a button turns semibold when selected, and a label that fitted before should still fit then.
bool fits_choice(std::string_view text, float width) {
  const float room = width - 2.0f * ImGui::GetStyle().FramePadding.x;
  for (const theme::Family family : {theme::Family::Semibold, theme::Family::Proportional}) {
    ImFont* f = theme::font(family, 12.0f);
    // Without the wanted font the current one is measured instead.
    if (!f) f = ImGui::GetFont();
    if (f->CalcTextSizeA(12.0f, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x > room)
      return false;
  }
  return true;
}

bool choice_button(std::string_view text, bool selected, float min_width) {
  ImGui::PushFont(
      theme::font(selected ? theme::Family::Semibold : theme::Family::Proportional, 12.0f));
  if (selected) {
    // Filled with the accent whatever the pointer does, so the choice stays readable.
    ImGui::PushStyleColor(ImGuiCol_Button, packed(ACCENT));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, packed(ACCENT));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, packed(ACCENT));
    ImGui::PushStyleColor(ImGuiCol_Text, packed(TEXT_ON_ACCENT));
  } else {
    ImGui::PushStyleColor(ImGuiCol_Text, packed(TEXT_PRIMARY));
  }
  const std::string label(text);
  const bool clicked = ImGui::Button(label.c_str(), ImVec2(min_width, 0));
  // The count must match the branch taken above: four colours for the selected look, one for the
  // other.
  ImGui::PopStyleColor(selected ? 4 : 1);
  ImGui::PopFont();
  return clicked;
}

// Leaves the width to the row itself and sets the flags for use in a menu. A disabled row is drawn
// dimmed and cannot be chosen.
bool name_row(std::string_view text, bool selected, bool menu, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const bool chosen = name_row(
      text, selected,
      menu ? ImGuiSelectableFlags_SelectOnRelease | ImGuiSelectableFlags_SetNavIdOnHover : 0, 0.0f);
  ImGui::EndDisabled();
  return chosen;
}

// A selectable row with its text drawn by hand over an unlabelled Selectable. ImGui cuts a label
// at "##", which a file name may contain; drawn this way the name is shown whole. Each row has the
// same inner id, so rows in one list need an ID scope of their own.
bool name_row(std::string_view text, bool selected, int flags, float width) {
  theme::want_text(text);  // names of files, presets and masks come in any script
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false);
  // Without a width the row spans the room as a labelled one does; the text's width only tells
  // the window how wide it must be.
  if (width <= 0.0f) flags |= ImGuiSelectableFlags_SpanAvailWidth;
  const bool chosen =
      ImGui::Selectable("##name", selected, flags, ImVec2(width > 0.0f ? width : size.x, 0.0f));
  const ImVec2 end = ImGui::GetItemRectMax();
  // A name longer than the row is cut at the row's edge instead of running over its neighbours.
  const ImVec4 clip(at.x, at.y, end.x, end.y);
  ImGui::GetWindowDrawList()->AddText(
      ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(at.x, at.y + (end.y - at.y - size.y) * 0.5f),
      ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size(), 0.0f, &clip);
  return chosen;
}

// Works on the window being built, so it belongs between its Begin and End.
void keep_window_inside(std::array<float, 2> lo, std::array<float, 2> hi) {
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  const auto inside = [](float at, float extent, float low, float high) {
    // A window 100 wide at 950 in a range from 0 to 1000 moves to 900. The outer max comes last so
    // that a window too large for the range keeps its top left corner visible.
    return std::max(std::min(at, high - extent), low);
  };
  const ImVec2 to(inside(pos.x, size.x, lo[0], hi[0]), inside(pos.y, size.y, lo[1], hi[1]));
  if (to.x != pos.x || to.y != pos.y) ImGui::SetWindowPos(to);
}

// Fixes the width and limits the height of the next window, so it must come right before that
// window's Begin, with the same name.
void limit_tool_window(const char* name, float width, std::array<float, 2> lo,
                       std::array<float, 2> hi) {
  constexpr float MARGIN = 12.0f;
  constexpr float SHORTEST = 120.0f;  // room for a few rows, however small the area
  // An area 600 high allows 576, a margin being taken off at both ends.
  const float tallest = std::max(hi[1] - lo[1] - 2.0f * MARGIN, SHORTEST);
  // Whether it scrolls is known from the last frame; the first frame of a scrolling window is
  // drawn narrow once.
  const ImGuiWindow* last = ImGui::FindWindowByName(name);
  // The scrollbar takes its room from the inside, so the window is widened by that much and its
  // content keeps `width`.
  const float wide = width + (last && last->ScrollbarY ? ImGui::GetStyle().ScrollbarSize : 0.0f);
  ImGui::SetNextWindowSizeConstraints(ImVec2(wide, 0.0f), ImVec2(wide, tallest));
}

namespace {
// More than anyone types in the frames a field takes to get the keyboard back; a stuck key's
// repeats beyond it are dropped rather than kept without end.
constexpr std::size_t HELD_CHARACTERS = 256;
}  // namespace

// Tells whether the field `id` has lost the keyboard since its last frame, and why: WhileHidden
// when it was not drawn for a while, WhileDrawn when something else took the keyboard. Call it
// before the field is drawn. On WhileHidden the caller should ask for the focus again, as
// bar_field does.
KeysLoss keys_loss(unsigned id, FieldKeys& last) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // Asked again until the keyboard lands: a modal dialog drawn again opens as a new popup, and
  // the focus asked in its first frame can be lost to it.
  // The focus asked lands a frame or two on, and the next frame must come unasked: with the
  // pointer still after the prompt's Cancel click, the first key typed would otherwise wake
  // the frame that gives the field the keyboard, and be lost to it.
  // Characters typed before the keyboard lands would go to no one and be dropped at the frame's
  // end: a quick typist loses the first keys after the click. They wait here for the field.
  ImVector<ImWchar>& queue = ImGui::GetIO().InputQueueCharacters;
  const auto back = [&] {
    // Moves the waiting characters into the field's own store, in typing order, and empties the
    // queue so that no other item takes them.
    for (const ImWchar c : queue)
      if (last.typed.size() < HELD_CHARACTERS) last.typed.push_back(c);
    queue.clear();
    shell::request_repaint();
    return KeysLoss::WhileHidden;
  };
  if (last.back && g.ActiveId != id) return back();
  // The keyboard has landed: the stored characters go ahead of those typed in this frame, since
  // they came first, and the field reads them all as normal input.
  if (!last.typed.empty() && g.ActiveId == id) {
    ImVector<ImWchar> in_order;
    for (const std::uint32_t c : last.typed) in_order.push_back(static_cast<ImWchar>(c));
    for (const ImWchar c : queue) in_order.push_back(c);
    queue.swap(in_order);
    last.typed.clear();
  }
  // A field that let go by itself (Enter, a click elsewhere) was still the active item at the
  // end of that frame, and sees its deactivation now.
  if (!last.held || g.ActiveId == id || g.ActiveIdPreviousFrame == id) return KeysLoss::None;
  // A field noted in frame 10 and asked again in frame 11 was drawn without a break; asked in
  // frame 13, it was hidden in between.
  if (last.frame < ImGui::GetFrameCount() - 1) {
    last.back = true;
    return back();
  }
  return KeysLoss::WhileDrawn;
}

// A field that gets the keyboard back must not select its text, or the next key typed would
// replace what is already there.
int select_all_unless_back(const FieldKeys& last, int flags) {
  return last.back ? flags : flags | ImGuiInputTextFlags_AutoSelectAll;
}

// Must directly follow the field, as IsItemActive speaks of the last item submitted. It records
// the frame number and focus that keys_loss compares later.
void note_field_keys(FieldKeys& last) {
  last.frame = ImGui::GetFrameCount();
  last.held = ImGui::IsItemActive();
  // The field has the keyboard again, which ends the repeated requests made by keys_loss.
  if (last.held) last.back = false;
}

// Draws the three buttons on one line and reports the click of each in this frame.
RowClicks apply_cancel_reset_row(std::string_view apply, std::string_view cancel,
                                 std::string_view reset, std::string_view reset_tip) {
  RowClicks out;
  out.apply = accent_button(apply);
  ImGui::SameLine();
  out.cancel = ImGui::Button(std::string(cancel).c_str());
  ImGui::SameLine();
  out.reset = ImGui::Button(std::string(reset).c_str());
  // Asks about the reset button, the last item drawn, and also while that is disabled, when a hint
  // on what it does is still useful.
  if (!reset_tip.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", std::string(reset_tip).c_str());
  return out;
}

// An offset of -1 means the item just submitted, so this must come directly after it.
void focus_last_item() {
  GImGui->NavTabbingResultFirst.Clear();
  ImGui::SetKeyboardFocusHere(-1);
}

// Must come directly before the field that is to have the keyboard. The focus arrives in a later
// frame, so that frame is asked for here instead of waiting for input.
void focus_next_item() {
  ImGui::SetKeyboardFocusHere();
  shell::request_repaint();
}

void name_field(const char* id, std::string& text, bool take_focus) {
  if (take_focus) focus_next_item();
  // The size given is the string's capacity plus the closing zero. When the text outgrows it, the
  // toolkit calls resize_string, which enlarges the string passed as the last argument.
  ImGui::InputText(id, text.data(), text.capacity() + 1,
                   ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_CallbackResize,
                   resize_string, &text);
}

// A tooltip for the item submitted just before. The text is passed as an argument to "%s", so a
// percent sign in it is shown and not read as a format.
void tip(std::string_view text) {
  if (!text.empty() && ImGui::IsItemHovered()) {
    const std::string t(text);
    ImGui::SetTooltip("%s", t.c_str());
  }
}

// Moves the layout on by `n` points, counting the spacing that the toolkit adds after the empty
// item: with a spacing of 4, n = 10 makes an item of 6. For n below the spacing the step is the
// spacing itself.
void space(float n) {
  ImGui::Dummy(ImVec2(0, std::max(n - ImGui::GetStyle().ItemSpacing.y, 0.0f)));
}

bool pressed(int key, bool repeat) {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat);
}

// Keyboards have two Enter keys with separate codes, and a typed entry should end on either.
bool enter_pressed() {
  return pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter);
}

}  // namespace ui
