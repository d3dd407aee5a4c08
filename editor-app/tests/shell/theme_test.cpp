#include "shell/theme.hpp"

#include <imgui.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "app/create.hpp"

namespace {

struct Context {
  ImGuiContext* ctx = ImGui::CreateContext();
  ~Context() { ImGui::DestroyContext(ctx); }
};

bool has(ImFont* f, char32_t c) {
  return f && f->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
}

const theme::EmbeddedFont* embedded(std::string_view key) {
  for (const auto& e : theme::embedded_fonts())
    if (e.key == key) return &e;
  return nullptr;
}

TEST(Theme, StyleCarriesAccentSpacingAndSelection) {
  Context c;
  ImGuiStyle style;
  theme::apply(style);
  EXPECT_EQ(style.ItemSpacing.x, 8);
  EXPECT_EQ(style.ItemSpacing.y, 6);
  EXPECT_EQ(style.FramePadding.x, 10);
  EXPECT_EQ(style.FramePadding.y, 5);
  EXPECT_EQ(style.WindowRounding, 10);
  EXPECT_EQ(style.PopupRounding, 8);
  const ImVec4 accent = style.Colors[ImGuiCol_SliderGrabActive];
  EXPECT_NEAR(accent.x * 255, 240, 1e-3);
  EXPECT_NEAR(accent.y * 255, 166, 1e-3);
  EXPECT_NEAR(accent.z * 255, 58, 1e-3);
  // Straight-alpha selection: times its alpha it gives the premultiplied (84, 58, 20, 89).
  const ImVec4 sel = style.Colors[ImGuiCol_TextSelectedBg];
  EXPECT_NEAR(sel.x * sel.w * 255, 84, 1e-3);
  EXPECT_NEAR(sel.y * sel.w * 255, 58, 1e-3);
  EXPECT_NEAR(sel.z * sel.w * 255, 20, 1e-3);
  EXPECT_NEAR(sel.w * 255, 89, 1e-3);
}

// The faces the program carries: Plex and Phosphor when set-up fetched them, Inter from Debian.
TEST(Theme, EmbeddedFacesAreChosenFirstAndLogged) {
  const auto set = theme::choose_fonts(theme::embedded_fonts());
  const std::string line = theme::describe(set);
  EXPECT_EQ(line.rfind("fonts: text ", 0), 0u) << line;
  if (embedded("plex")) {
    ASSERT_TRUE(set.text);
    EXPECT_EQ(set.text->origin, "embedded");
    EXPECT_NE(line.find("text IBM Plex Sans Regular (embedded)"), std::string::npos) << line;
  }
  if (const auto* icons = embedded("phosphor")) {
    EXPECT_EQ(icons->bytes.size(), 488636u);
  }
  ASSERT_TRUE(set.fallback);  // DejaVu Sans, from the system
  EXPECT_NE(set.fallback->origin, "embedded");
}

TEST(Theme, WithoutEmbeddedFacesSystemFontsStandIn) {
  const auto set = theme::choose_fonts({});
  ASSERT_TRUE(set.text);
  EXPECT_EQ(set.text->name, "DejaVu Sans");
  EXPECT_FALSE(set.icons);
  EXPECT_NE(theme::describe(set).find("icons none"), std::string::npos);
  EXPECT_FALSE(theme::read_face("x", "/nonexistent/font.ttf"));
}

TEST(Theme, SemiboldAtlasHoldsKeySymbolsIconsInUseAndArrows) {
  Context c;
  ImGuiIO& io = ImGui::GetIO();
  const auto icons = app::icons_in_use();
  theme::FontBook book(theme::choose_fonts(theme::embedded_fonts()), icons);
  const theme::Fonts& f = book.bake(io, 1.0f);
  for (ImFont* font : {f.small, f.body, f.heading, f.mono}) ASSERT_NE(font, nullptr);
  EXPECT_EQ(io.FontDefault, f.body);
  EXPECT_EQ(f.heading->FontSize, theme::HEADING_SIZE);
  EXPECT_EQ(f.body->FontSize, theme::BODY_SIZE);

  EXPECT_TRUE(has(f.heading, 0x2318));  // ⌘ from the key font in the semibold family
  EXPECT_TRUE(has(f.body, 0x238B));
  EXPECT_TRUE(has(f.body, 0x2605));  // ★ from DejaVu Sans
  EXPECT_TRUE(has(f.body, 'A'));
  for (const char32_t a : theme::ARROW_SYMBOLS) EXPECT_TRUE(has(f.heading, a) && has(f.body, a));
  if (embedded("phosphor")) {
    for (const char32_t c : theme::fixed_icons())
      EXPECT_TRUE(has(f.heading, c)) << std::hex << unsigned(c);
    // Only the icons in use are baked.
    const bool unused_in_use =
        std::find(icons.begin(), icons.end(), char32_t{0xE004}) != icons.end();
    if (!unused_in_use) {
      EXPECT_FALSE(has(f.heading, 0xE004));
    }
  }
  if (embedded("plex")) {
    // The heading's letters come from the semibold face: they are wider than the regular ones.
    EXPECT_GT(f.heading->FindGlyph('m')->AdvanceX * theme::BODY_SIZE,
              f.body->FindGlyph('m')->AdvanceX * theme::HEADING_SIZE);
  }

  // The arrows are drawn into the atlas: their glyph rectangles are not empty.
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsAlpha8(&px, &w, &h);
  const ImFontGlyph* g = f.body->FindGlyphNoFallback(0x23F5);
  ASSERT_NE(g, nullptr);
  int covered = 0;
  for (int y = int(g->V0 * h); y < int(g->V1 * h); ++y)
    for (int x = int(g->U0 * w); x < int(g->U1 * w); ++x) covered += px[y * w + x] > 128;
  EXPECT_GT(covered, 10);
}

TEST(Theme, NewSizesAndScaleChangesRebake) {
  Context c;
  ImGuiIO& io = ImGui::GetIO();
  theme::FontBook book(theme::choose_fonts(theme::embedded_fonts()), app::icons_in_use());
  theme::set_current(&book);
  book.bake(io, 1.0f);
  EXPECT_FALSE(book.refresh(io, 1.0f));
  // Every size the interface draws with is there from the start: no frame bakes for them.
  for (const auto& [family, points] : theme::INTERFACE_SIZES) {
    ImFont* f = theme::font(family, points);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FontSize, points) << int(family);
  }
  EXPECT_FALSE(book.refresh(io, 1.0f));
  // A size not baked yet: the nearest stands in until the next frame bakes it.
  ImFont* stand_in = theme::font(theme::Family::Semibold, 21.0f);
  ASSERT_NE(stand_in, nullptr);
  EXPECT_EQ(stand_in->FontSize, 18.0f);
  EXPECT_TRUE(book.refresh(io, 1.0f));
  EXPECT_EQ(theme::font(theme::Family::Semibold, 21.0f)->FontSize, 21.0f);
  EXPECT_FALSE(book.refresh(io, 1.0f));

  EXPECT_TRUE(book.refresh(io, 2.0f));
  EXPECT_EQ(book.styles().heading->FontSize, 2 * theme::HEADING_SIZE);
  EXPECT_EQ(theme::font(theme::Family::Semibold, 21.0f)->FontSize, 42.0f);
  EXPECT_EQ(theme::font(theme::Family::Semibold, 11.5f)->FontSize, 23.0f);
  EXPECT_EQ(io.FontGlobalScale, 0.5f);
  EXPECT_TRUE(has(book.styles().heading, 0x2318));
  // Without a book the toolkit's default font serves, so that callers may measure with it.
  theme::set_current(nullptr);
  EXPECT_EQ(theme::font(theme::Family::Proportional, 13),
            io.FontDefault ? io.FontDefault : io.Fonts->Fonts[0]);
}

// The characters of names that the fixed ranges lack: each once, sorted, nothing for a name
// the atlas already draws, and malformed bytes skipped.
TEST(Theme, NameGlyphsAreTheCharactersBeyondTheFixedRanges) {
  struct Case {
    const char* name;
    std::string utf8;
    std::vector<char32_t> glyphs;
  };
  const std::vector<Case> cases = {
      {"ASCII", "IMG_5952.CR2", {}},
      {"Latin with accents and symbols", "Café — Straße №1 ★.jpg", {}},
      {"Cyrillic", "Фото.png", {0x0424, 0x043E, 0x0442}},
      {"CJK with repeats", "写真写真.jpg", {0x5199, 0x771F}},
      {"mixed, sorted", "日本 Ёж", {0x0401, 0x0436, 0x65E5, 0x672C}},
      {"icon and key symbols", "\uE4F6 \u2318", {}},
      {"beyond 16 bits", "\U0001F600.png", {}},
      {"malformed bytes",
       std::string("a\xE6\x97"
                   "b\xFF\xD0\xA4"),
       {0x0424}},
  };
  for (const Case& c : cases) EXPECT_EQ(theme::name_glyphs(c.utf8), c.glyphs) << c.name;
}

// A Cyrillic and a CJK name: after the next refresh every text family draws them, from the
// text face or the fallbacks, not the fallback glyph; names already known bake nothing.
TEST(Theme, NamesShownAddTheirGlyphsAtTheNextRefresh) {
  Context c;
  ImGuiIO& io = ImGui::GetIO();
  theme::FontBook book(theme::choose_fonts(theme::embedded_fonts()), app::icons_in_use());
  theme::set_current(&book);
  book.bake(io, 1.0f);
  const std::string cyrillic = "Фото.png", cjk = "写真.jpg";
  EXPECT_FALSE(has(book.styles().body, 0x0424));
  theme::want_text("plain.png");
  EXPECT_FALSE(book.refresh(io, 1.0f));
  theme::want_text(cyrillic);
  theme::want_text(cjk);
  EXPECT_EQ(book.name_glyphs(), (std::vector<char32_t>{0x0424, 0x043E, 0x0442, 0x5199, 0x771F}));
  EXPECT_TRUE(book.refresh(io, 1.0f));
  for (ImFont* f : {book.styles().body, book.styles().heading,
                    theme::font(theme::Family::Proportional, 11.5f)}) {
    for (const unsigned ch : {0x0424, 0x043E, 0x0442}) EXPECT_TRUE(has(f, ch)) << std::hex << ch;
    if (book.faces().cjk) {
      for (const unsigned ch : {0x5199, 0x771F}) EXPECT_TRUE(has(f, ch)) << std::hex << ch;
    }
  }
  // Known names ask for nothing more.
  theme::want_text(cyrillic);
  EXPECT_FALSE(book.refresh(io, 1.0f));
  theme::set_current(nullptr);
}

// The names' characters are bounded: past the limit new ones are dropped, not baked.
TEST(Theme, NameGlyphsStopAtTheirLimit) {
  Context c;
  theme::FontBook book(theme::choose_fonts({}), {});
  std::string many;
  for (char32_t ch = 0x4E00; ch < 0x4E00 + theme::NAME_GLYPHS_MAX + 10; ++ch) {
    many += static_cast<char>(0xE0 | (ch >> 12));
    many += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    many += static_cast<char>(0x80 | (ch & 0x3F));
  }
  book.want_text(many);
  EXPECT_EQ(book.name_glyphs().size(), theme::NAME_GLYPHS_MAX);
  EXPECT_EQ(book.name_glyphs().back(), char32_t(0x4E00 + theme::NAME_GLYPHS_MAX - 1));
}

// Once uploaded, the atlas keeps its glyphs but not its pixels or font files, is only as tall
// as its glyphs, and a later bake (a new size, another scale) builds it whole again.
TEST(Theme, UploadedAtlasDropsItsCopiesAndBakesAgain) {
  Context c;
  ImGuiIO& io = ImGui::GetIO();
  theme::FontBook book(theme::choose_fonts(theme::embedded_fonts()), app::icons_in_use());
  const theme::Fonts& f = book.bake(io, 1.0f);
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  ASSERT_NE(px, nullptr);
  float bottom = 0.0f;
  for (const ImFont* font : io.Fonts->Fonts)
    for (const ImFontGlyph& g : font->Glyphs) bottom = std::max(bottom, g.V1 * float(h));
  EXPECT_LT(float(h) - bottom, 8.0f);

  theme::release_atlas_copies(*io.Fonts);
  EXPECT_EQ(io.Fonts->TexPixelsAlpha8, nullptr);
  EXPECT_EQ(io.Fonts->TexPixelsRGBA32, nullptr);
  EXPECT_TRUE(io.Fonts->ConfigData.empty());
  EXPECT_TRUE(io.Fonts->IsBuilt());
  EXPECT_TRUE(has(f.body, 'A') && has(f.heading, 0x2318) && has(f.body, 0x23F5));
  EXPECT_GT(f.body->CalcTextSizeA(f.body->FontSize, 1e9f, 0.0f, "Layer").x, 10.0f);

  ASSERT_TRUE(book.refresh(io, 2.0f));
  EXPECT_TRUE(has(book.styles().heading, 0x2318));
  io.Fonts->GetTexDataAsAlpha8(&px, &w, &h);
  ASSERT_NE(px, nullptr);
  const ImFontGlyph* g = book.styles().body->FindGlyphNoFallback(0x23F5);
  ASSERT_NE(g, nullptr);
  int covered = 0;
  for (int y = int(g->V0 * h); y < int(g->V1 * h); ++y)
    for (int x = int(g->U0 * w); x < int(g->U1 * w); ++x) covered += px[y * w + x] > 128;
  EXPECT_GT(covered, 10);
}

TEST(Theme, WithoutAnyFaceTheToolkitFontServes) {
  Context c;
  ImGuiIO& io = ImGui::GetIO();
  theme::FontBook book({}, {});
  const auto& fonts = book.bake(io, 2.0f);
  ASSERT_NE(fonts.body, nullptr);
  EXPECT_TRUE(has(fonts.body, 'A'));
  EXPECT_EQ(fonts.heading->FontSize, 2 * theme::HEADING_SIZE);
  EXPECT_EQ(io.FontGlobalScale, 0.5f);
}

}  // namespace
