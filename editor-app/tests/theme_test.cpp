/*
 * Checks the interface style's measures and colours, and the fonts installed with and without font
 * files. Each test opens its own toolkit context first, because the font tests reach their atlas
 * through the current context's IO. Fonts are installed, then the atlas is built, and only then
 * are sizes and glyphs read.
 */
#include "theme.hpp"

#include <imgui.h>

#include <gtest/gtest.h>

namespace {

struct Context {
  ImGuiContext* ctx = ImGui::CreateContext();
  ~Context() { ImGui::DestroyContext(ctx); }
};

// Asking for the texture makes the toolkit build the atlas if it is not built yet, which fills in
// the glyph tables the tests search. A failed assertion here returns from this helper only, not
// from the calling test.
void build(ImGuiIO& io) {
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  ASSERT_NE(px, nullptr);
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

TEST(Theme, FontsBakeEveryStyleAndKeySymbols) {
  Context c;
  ImGuiIO& io = ImGui::GetIO();
  const auto files = theme::find_fonts();
  const auto fonts = theme::install_fonts(io, files, 1.0f);
  build(io);
  for (ImFont* f : {fonts.small, fonts.body, fonts.heading, fonts.mono}) ASSERT_NE(f, nullptr);
  EXPECT_EQ(io.FontDefault, fonts.body);
  EXPECT_EQ(fonts.heading->FontSize, theme::HEADING_SIZE);
  EXPECT_EQ(fonts.body->FontSize, theme::BODY_SIZE);
  // Key symbols are required only if a font file for them was found. The lookup without fallback
  // gives null for a missing glyph instead of a substitute.
  if (files.keys) {
    EXPECT_NE(fonts.heading->FindGlyphNoFallback(0x2318), nullptr);
    EXPECT_NE(fonts.body->FindGlyphNoFallback(0x238B), nullptr);
  }
  if (files.fallback) {
    EXPECT_NE(fonts.body->FindGlyphNoFallback(0x2605), nullptr);  // ★
  }
  EXPECT_NE(fonts.body->FindGlyphNoFallback('A'), nullptr);
}

TEST(Theme, WithoutAnyFontFileTheToolkitFontServes) {
  Context c;
  ImGuiIO& io = ImGui::GetIO();
  const auto fonts = theme::install_fonts(io, {}, 2.0f);
  build(io);
  ASSERT_NE(fonts.body, nullptr);
  EXPECT_NE(fonts.body->FindGlyphNoFallback('A'), nullptr);
  // At scale 2 the heading is baked at twice its size and the global scale of 0.5 halves it again,
  // so its layout size stays the same.
  EXPECT_EQ(fonts.heading->FontSize, 2 * theme::HEADING_SIZE);
  EXPECT_EQ(io.FontGlobalScale, 0.5f);
}

}  // namespace
