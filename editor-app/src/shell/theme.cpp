#include "shell/theme.hpp"

#include "shell/icons.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

namespace theme {

namespace {

// Latin, punctuation, currency, letter-like symbols, arrows, mathematical operators (the minus
// sign), technical symbols (the key symbols), geometric shapes and miscellaneous symbols (★).
constexpr ImWchar TEXT_RANGES[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100,
                                   0x21FF, 0x2200, 0x23FF, 0x25A0, 0x26FF, 0};
// DroidSansFallbackFull of the fonts-droid-fallback package: Han, kana, Hangul and Bopomofo in
// one TrueType file.
constexpr const char* CJK_FILE = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
constexpr ImWchar KEY_RANGES[] = {0x21E5, 0x21E5, 0x21E7, 0x21E7, 0x2303, 0x2303, 0x2318, 0x2318,
                                  0x2325, 0x2325, 0x232B, 0x232B, 0x238B, 0x238B, 0};

// The icons named by the menus, title bar, status and options bars, panels and dialogs.
constexpr char32_t FIXED_ICONS[] = {icons::named("aperture"),
                                    icons::named("arrow-clockwise"),
                                    icons::named("arrow-counter-clockwise"),
                                    icons::named("arrow-elbow-down-right"),
                                    icons::named("arrow-elbow-left-down"),
                                    icons::named("arrow-u-up-left"),
                                    icons::named("arrow-u-up-right"),
                                    icons::named("arrows-clockwise"),
                                    icons::named("arrows-counter-clockwise"),
                                    icons::named("arrows-in"),
                                    icons::named("arrows-left-right"),
                                    icons::named("arrows-out"),
                                    icons::named("bandaids"),
                                    icons::named("caret-down"),
                                    icons::named("caret-left"),
                                    icons::named("caret-right"),
                                    icons::named("check"),
                                    icons::named("circle-half"),
                                    icons::named("circle-half-tilt"),
                                    icons::named("clipboard-text"),
                                    icons::named("copy"),
                                    icons::named("copy-simple"),
                                    icons::named("dots-three"),
                                    icons::named("download-simple"),
                                    icons::named("eraser"),
                                    icons::named("eye"),
                                    icons::named("eye-slash"),
                                    icons::named("file"),
                                    icons::named("floppy-disk"),
                                    icons::named("folder-open"),
                                    icons::named("folder-plus"),
                                    icons::named("folder-simple"),
                                    icons::named("folder-simple-plus"),
                                    icons::named("gear-six"),
                                    icons::named("hand-pointing"),
                                    icons::named("image"),
                                    icons::named("info"),
                                    icons::named("link-break"),
                                    icons::named("magnifying-glass"),
                                    icons::named("minus"),
                                    icons::named("paint-bucket"),
                                    icons::named("plus"),
                                    icons::named("sliders"),
                                    icons::named("sliders-horizontal"),
                                    icons::named("square"),
                                    icons::named("square-half"),
                                    icons::named("squares-four"),
                                    icons::named("star"),
                                    icons::named("sun"),
                                    icons::named("target"),
                                    icons::named("trash"),
                                    icons::named("x"),
                                    icons::named("eyedropper"),
                                    icons::named("arrow-square-out"),
                                    icons::named("bookmarks-simple"),
                                    icons::named("circle-dashed"),
                                    icons::named("flame"),
                                    icons::named("gauge"),
                                    icons::named("magnet"),
                                    icons::named("selection"),
                                    icons::named("selection-plus"),
                                    icons::named("sparkle"),
                                    icons::named("magic-wand"),
                                    icons::named("ruler"),
                                    icons::named("bounding-box"),
                                    icons::named("polygon"),
                                    icons::named("paint-brush"),
                                    icons::named("paint-brush-household"),
                                    icons::named("selection-inverse"),
                                    icons::named("scales"),
                                    icons::named("film-strip"),
                                    icons::named("needle"),
                                    icons::named("images"),
                                    icons::named("swap"),
                                    icons::named("square-split-horizontal"),
                                    icons::named("unite-square"),
                                    icons::named("intersect-square"),
                                    icons::named("film-slate"),
                                    icons::named("feather"),
                                    icons::named("export"),
                                    icons::named("selection-background"),
                                    icons::named("gradient"),
                                    icons::named("subtract-square"),
                                    icons::named("sidebar-simple"),
                                    icons::named("hand-swipe-right"),
                                    icons::named("flip-horizontal"),
                                    icons::named("flip-vertical"),
                                    icons::named("lasso"),
                                    icons::named("stack-plus")};

FontBook* g_current = nullptr;

ImVec4 color(Rgba8 c) {
  return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}
ImVec4 gray(int n) {
  return color({std::uint8_t(n), std::uint8_t(n), std::uint8_t(n), 255});
}

struct Role {
  const char* key;     // in the embedded table
  const char* name;    // of the embedded face
  const char* system;  // the system face standing in, with its name
  const char* system_name;
};
constexpr Role TEXT{"plex", "IBM Plex Sans Regular",
                    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVu Sans"};
constexpr Role SEMIBOLD{"plex-semibold", "IBM Plex Sans SemiBold",
                        "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "DejaVu Sans Bold"};
constexpr Role KEYS{"keys", "Inter Regular", "/usr/share/fonts/opentype/inter/Inter-Regular.otf",
                    "Inter Regular"};
// No system package carries the icon font: without the embedded one, icons show the fallback glyph.
constexpr Role ICONS{"phosphor", "Phosphor Regular", nullptr, nullptr};
constexpr Role FALLBACK{nullptr, nullptr, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                        "DejaVu Sans"};

// The arrow symbols: a solid triangle pointing left, right, up or down, as coverage at (u, v)
// of its unit box.
bool inside_arrow(char32_t c, float u, float v) {
  switch (c) {
    case 0x23F4:
      return std::abs(v - 0.5f) <= 0.5f * u;
    case 0x23F5:
      return std::abs(v - 0.5f) <= 0.5f * (1.0f - u);
    case 0x23F6:
      return std::abs(u - 0.5f) <= 0.5f * v;
    default:
      return std::abs(u - 0.5f) <= 0.5f * (1.0f - v);
  }
}

// Draws the arrow glyphs into the atlas's coverage, 4 x 4 samples a pixel for smooth edges.
void paint_arrows(ImFontAtlas& atlas, std::span<const std::pair<int, char32_t>> rects) {
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  atlas.GetTexDataAsAlpha8(&px, &w, &h);
  if (!px) return;
  constexpr int N = 4;
  for (const auto& [id, c] : rects) {
    const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(id);
    if (!r || !r->IsPacked()) continue;
    for (int y = 0; y < r->Height; ++y)
      for (int x = 0; x < r->Width; ++x) {
        int hits = 0;
        for (int sy = 0; sy < N; ++sy)
          for (int sx = 0; sx < N; ++sx)
            hits += inside_arrow(c, (x + (sx + 0.5f) / N) / r->Width,
                                 (y + (sy + 0.5f) / N) / r->Height);
        px[(r->Y + y) * w + r->X + x] = static_cast<unsigned char>(hits * 255 / (N * N));
      }
  }
}

// The rectangles of the arrow glyphs of the bake in progress, painted once the atlas is built.
std::vector<std::pair<int, char32_t>> g_arrow_rects;

bool in_ranges(const ImWchar* ranges, char32_t c) {
  for (; ranges[0]; ranges += 2)
    if (c >= ranges[0] && c <= ranges[1]) return true;
  return false;
}

// Whether the atlas has `c` whatever names it met: the fixed ranges, and control characters
// and the icon area, which no name is drawn with.
bool fixed_glyph(char32_t c) {
  return c < 0x20 || in_ranges(TEXT_RANGES, c) || in_ranges(KEY_RANGES, c) ||
         (c >= ICON_FIRST && c <= ICON_LAST) ||
         std::find(ARROW_SYMBOLS.begin(), ARROW_SYMBOLS.end(), c) != ARROW_SYMBOLS.end();
}

// The next code point of `s` from `at`, which it moves past; none for a malformed sequence
// (its first byte is skipped).
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(at);
  const std::size_t len = b0 < 0x80           ? 1
                          : (b0 >> 5) == 0x6  ? 2
                          : (b0 >> 4) == 0xE  ? 3
                          : (b0 >> 3) == 0x1E ? 4
                                              : 0;
  if (len == 0 || at + len > s.size()) {
    ++at;
    return std::nullopt;
  }
  char32_t c = len == 1 ? b0 : b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return std::nullopt;
    }
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  at += len;
  return c;
}

// The toolkit's range list of sorted code points: runs of neighbours as one range.
void append_ranges(std::vector<ImWchar>& out, const std::vector<char32_t>& sorted) {
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    out.push_back(static_cast<ImWchar>(sorted[i]));
    out.push_back(static_cast<ImWchar>(sorted[j]));
    i = j + 1;
  }
}

}  // namespace

std::vector<char32_t> name_glyphs(std::string_view utf8) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < utf8.size();) {
    if (static_cast<unsigned char>(utf8[at]) < 0x80) {
      ++at;  // the fixed ranges hold every printable ASCII character
      continue;
    }
    const auto c = next_code_point(utf8, at);
    if (c && *c <= NAME_GLYPH_LAST && !fixed_glyph(*c)) out.push_back(*c);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::span<const char32_t> fixed_icons() {
  return FIXED_ICONS;
}

std::optional<Face> read_face(std::string name, const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  auto bytes = std::make_shared<std::vector<unsigned char>>(std::istreambuf_iterator<char>(in),
                                                            std::istreambuf_iterator<char>());
  if (in.bad() || bytes->empty()) return std::nullopt;
  Face f;
  f.name = std::move(name);
  f.origin = file.string();
  f.bytes = *bytes;
  f.owned = std::move(bytes);
  return f;
}

FontSet choose_fonts(std::span<const EmbeddedFont> embedded) {
  std::map<std::string, std::optional<Face>> read;  // a system file serves several roles once
  auto pick = [&](const Role& role) -> std::optional<Face> {
    if (role.key)
      for (const EmbeddedFont& e : embedded)
        if (e.key == role.key && !e.bytes.empty())
          return Face{role.name, "embedded", nullptr, e.bytes};
    if (!role.system) return std::nullopt;
    auto [it, fresh] = read.try_emplace(role.system);
    if (fresh) it->second = read_face(role.system_name, role.system);
    return it->second;
  };
  FontSet s;
  s.text = pick(TEXT);
  s.semibold = pick(SEMIBOLD);
  s.keys = pick(KEYS);
  s.icons = pick(ICONS);
  s.fallback = pick(FALLBACK);
  s.cjk = read_face("Droid Sans Fallback", CJK_FILE);
  return s;
}

std::string describe(const FontSet& set) {
  auto one = [](std::string_view role, const std::optional<Face>& f) {
    return f ? fmt::format("{} {} ({})", role, f->name, f->origin) : fmt::format("{} none", role);
  };
  return fmt::format("fonts: {}, {}, {}, {}, {}, {}", one("text", set.text),
                     one("semibold", set.semibold), one("keys", set.keys), one("icons", set.icons),
                     one("fallback", set.fallback), one("cjk", set.cjk));
}

FontBook::FontBook(FontSet set, std::vector<char32_t> icons) : set_(std::move(set)) {
  std::sort(icons.begin(), icons.end());
  icons.erase(std::unique(icons.begin(), icons.end()), icons.end());
  for (const char32_t c : icons) {
    if (c < ICON_FIRST || c > ICON_LAST) continue;
    icon_ranges_.push_back(static_cast<ImWchar>(c));
    icon_ranges_.push_back(static_cast<ImWchar>(c));
  }
  icon_ranges_.push_back(0);
  for (const float pt : {SMALL_SIZE, BODY_SIZE, HEADING_SIZE})
    baked_[{Family::Proportional, pt}] = nullptr;
  baked_[{Family::Semibold, HEADING_SIZE}] = nullptr;
  baked_[{Family::Monospace, MONO_SIZE}] = nullptr;
  for (const auto& size : INTERFACE_SIZES) baked_[size] = nullptr;
}

FontBook::~FontBook() {
  if (g_current == this) g_current = nullptr;
}

ImFont* FontBook::bake_one(ImGuiIO& io, Family family, float px) {
  if (family == Family::Monospace) {
    ImFontConfig mono;
    mono.SizePixels = px;
    return io.Fonts->AddFontDefault(&mono);
  }
  ImFont* font = nullptr;
  auto add = [&](const std::optional<Face>& face, const ImWchar* ranges) {
    if (!face || face->bytes.empty()) return;
    ImFontConfig cfg;
    cfg.MergeMode = font != nullptr;
    cfg.OversampleH = 2;
    cfg.FontDataOwnedByAtlas = false;  // the bytes belong to the program or to the face
    // The toolkit reads the bytes only; its signature is not const-correct.
    void* data = const_cast<unsigned char*>(face->bytes.data());
    ImFont* added = io.Fonts->AddFontFromMemoryTTF(data, static_cast<int>(face->bytes.size()), px,
                                                   &cfg, ranges);
    if (!font) font = added;
  };
  const bool heading = family == Family::Semibold;
  add(heading ? set_.semibold : set_.text, text_ranges_.data());
  if (icon_ranges_.size() > 1) add(set_.icons, icon_ranges_.data());
  // In headings the regular face still answers what the semibold one lacks.
  if (heading) add(set_.text, text_ranges_.data());
  add(set_.keys, KEY_RANGES);
  add(set_.fallback, text_ranges_.data());
  // Only the characters of names: the file is large, and the faces above answer the rest.
  if (!name_ranges_.empty()) add(set_.cjk, name_ranges_.data());
  ImFontConfig def;
  def.MergeMode = font != nullptr;
  def.SizePixels = px;
  ImFont* d = io.Fonts->AddFontDefault(&def);
  if (!font) font = d;

  // A solid triangle half the size high, centred on the height of lower-case letters.
  const float side = std::max(1.0f, std::round(px * 0.5f));
  const ImVec2 offset(std::round(px * 0.1f), std::round(px * 0.53f - side / 2));
  for (const char32_t c : ARROW_SYMBOLS) {
    const int id = io.Fonts->AddCustomRectFontGlyph(
        font, static_cast<ImWchar>(c), int(side), int(side), side + std::round(px * 0.2f), offset);
    g_arrow_rects.emplace_back(id, c);
  }
  return font;
}

const Fonts& FontBook::bake(ImGuiIO& io, float scale) {
  if (!(scale > 0.0f) || !std::isfinite(scale)) scale = 1.0f;
  io.Fonts->Clear();
  // The atlas is as tall as its glyphs: rounded up to a power of two it can be nearly twice
  // that, and the renderer keeps it as a texture for the whole run.
  io.Fonts->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  g_arrow_rects.clear();
  // Every face of a text family is asked for the names' characters: the first that has one
  // draws it.
  text_ranges_.assign(std::begin(TEXT_RANGES), std::end(TEXT_RANGES) - 1);
  append_ranges(text_ranges_, names_);
  text_ranges_.push_back(0);
  name_ranges_.clear();
  if (!names_.empty()) {
    append_ranges(name_ranges_, names_);
    name_ranges_.push_back(0);
  }
  // The first font added is the atlas's default: body text.
  baked_[{Family::Proportional, BODY_SIZE}] = bake_one(io, Family::Proportional, BODY_SIZE * scale);
  for (auto& [key, font] : baked_)
    if (key != std::pair{Family::Proportional, BODY_SIZE})
      font = bake_one(io, key.first, key.second * scale);
  io.Fonts->Build();
  paint_arrows(*io.Fonts, g_arrow_rects);
  g_arrow_rects.clear();

  styles_.body = baked_[{Family::Proportional, BODY_SIZE}];
  styles_.small = baked_[{Family::Proportional, SMALL_SIZE}];
  styles_.heading = baked_[{Family::Semibold, HEADING_SIZE}];
  styles_.mono = baked_[{Family::Monospace, MONO_SIZE}];
  io.FontDefault = styles_.body;
  io.FontGlobalScale = 1.0f / scale;
  scale_ = scale;
  wanted_new_ = false;
  return styles_;
}

bool FontBook::refresh(ImGuiIO& io, float scale) {
  if (!(scale > 0.0f) || !std::isfinite(scale)) scale = 1.0f;
  if (scale == scale_ && !wanted_new_) return false;
  bake(io, scale);
  return true;
}

ImFont* FontBook::get(Family family, float points) {
  auto [it, fresh] = baked_.try_emplace({family, points}, nullptr);
  if (it->second) return it->second;
  if (fresh) wanted_new_ = true;
  ImFont* best = nullptr;
  float best_d = 0.0f;
  for (const auto& [key, font] : baked_) {
    if (key.first != family || !font) continue;
    const float d = std::abs(key.second - points);
    if (!best || d < best_d) best = font, best_d = d;
  }
  return best;
}

void FontBook::want_text(std::string_view utf8) {
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; })) return;
  for (const char32_t c : theme::name_glyphs(utf8)) {
    const auto at = std::lower_bound(names_.begin(), names_.end(), c);
    if (at != names_.end() && *at == c) continue;
    if (names_.size() >= NAME_GLYPHS_MAX) return;
    names_.insert(at, c);
    wanted_new_ = true;
  }
}

void set_current(FontBook* book) {
  g_current = book;
}
FontBook* current() {
  return g_current;
}

ImFont* font(Family family, float points) {
  if (g_current) return g_current->get(family, points);
  // Without a book (headless tests) callers still measure and draw text with the result.
  if (!ImGui::GetCurrentContext()) return nullptr;
  const ImGuiIO& io = ImGui::GetIO();
  if (io.FontDefault) return io.FontDefault;
  return io.Fonts->Fonts.empty() ? nullptr : io.Fonts->Fonts[0];
}

void want_text(std::string_view utf8) {
  if (g_current) g_current->want_text(utf8);
}

void release_atlas_copies(ImFontAtlas& atlas) {
  if (!atlas.TexPixelsAlpha8 && !atlas.TexPixelsRGBA32) return;
  atlas.ClearTexData();
  atlas.ClearInputData();
}

void apply(ImGuiStyle& style) {
  ImGui::StyleColorsDark(&style);
  style.ItemSpacing = ImVec2(ITEM_SPACING_X, ITEM_SPACING_Y);
  style.FramePadding = ImVec2(BUTTON_PADDING_X, BUTTON_PADDING_Y);
  style.WindowRounding = 10;
  style.ChildRounding = 6;
  style.FrameRounding = 6;
  style.GrabRounding = 6;
  style.TabRounding = 6;
  style.PopupRounding = 8;
  style.WindowBorderSize = 1;
  style.PopupBorderSize = 1;
  style.FrameBorderSize = 0;  // idle widgets have no outline

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = gray(230);
  c[ImGuiCol_WindowBg] = gray(47);
  c[ImGuiCol_ChildBg] = gray(47);
  c[ImGuiCol_PopupBg] = gray(47);
  c[ImGuiCol_MenuBarBg] = gray(47);
  c[ImGuiCol_Border] = gray(66);
  c[ImGuiCol_Separator] = gray(66);
  c[ImGuiCol_FrameBg] = gray(34);  // text fields and wells
  c[ImGuiCol_FrameBgHovered] = gray(70);
  c[ImGuiCol_FrameBgActive] = gray(82);
  c[ImGuiCol_Button] = gray(58);
  c[ImGuiCol_ButtonHovered] = gray(70);
  c[ImGuiCol_ButtonActive] = gray(82);
  c[ImGuiCol_Header] = gray(70);  // an open menu or combo entry
  c[ImGuiCol_HeaderHovered] = gray(70);
  c[ImGuiCol_HeaderActive] = gray(82);
  c[ImGuiCol_Tab] = gray(58);
  c[ImGuiCol_TabHovered] = gray(70);
  c[ImGuiCol_TabActive] = gray(82);
  c[ImGuiCol_TableRowBgAlt] = gray(52);
  c[ImGuiCol_CheckMark] = color(ACCENT);
  c[ImGuiCol_SliderGrab] = gray(230);
  c[ImGuiCol_SliderGrabActive] = color(ACCENT);
  c[ImGuiCol_NavHighlight] = color(ACCENT);
  c[ImGuiCol_DragDropTarget] = color(ACCENT);
  c[ImGuiCol_PlotHistogram] = color(ACCENT);  // progress bars
  // A prompt darkens the window behind it.
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 100.0f / 255.0f);
  // The toolkit blends with straight alpha: the premultiplied selection is divided back out.
  const auto& s = SELECTION_PREMULTIPLIED;
  const float a = s.a / 255.0f;
  c[ImGuiCol_TextSelectedBg] = ImVec4(s.r / 255.0f / a, s.g / 255.0f / a, s.b / 255.0f / a, a);
}

}  // namespace theme
