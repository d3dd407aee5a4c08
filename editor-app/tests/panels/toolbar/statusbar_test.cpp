/*
 * Checks the strings the status bar shows and, in one headless ImGui frame, what drawing the bar
 * asks of the font book. The text helpers take the language and values as arguments, so their
 * tests need no app. The bit depth is read from an App instead, where the active document and the
 * settings both have a say.
 */
#include "panels/toolbar/statusbar.hpp"

#include <gtest/gtest.h>

#include "document/mod.hpp"
#include "headless_ui.hpp"
#include "shell/theme.hpp"

namespace {

using text::Lang;

// The space index picks the profile name for RGB only: Gray and Lab print none, and CMYK prints
// its own whatever the index.
TEST(ModeText, ModeBitsAndProfile) {
  struct Case {
    Lang lang;
    std::uint8_t mode;
    bool sixteen;
    std::uint8_t space;
    const char* text;
  };
  const Case cases[] = {
      {Lang::En, document::MODE_RGB, false, 1, "RGB/8 \u00B7 Adobe RGB (1998)"},
      {Lang::En, document::MODE_RGB, true, 0, "RGB/16 \u00B7 sRGB IEC61966-2.1"},
      {Lang::En, document::MODE_RGB, false, 2, "RGB/8 \u00B7 ProPhoto RGB"},
      {Lang::En, document::MODE_RGB, false, 3, "RGB/8 \u00B7 Display P3"},
      {Lang::En, document::MODE_GRAY, true, 0, "Gray/16"},
      {Lang::Es, document::MODE_GRAY, true, 0, "Gris/16"},
      {Lang::En, document::MODE_LAB, false, 0, "Lab/8"},
      {Lang::En, document::MODE_CMYK, false, 0, "CMYK/8 \u00B7 Verdalux SWOP (TR001)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(toolbar::mode_text(c.lang, c.mode, c.sixteen, c.space), c.text);
}

TEST(ModeText, UnsetDepthFollowsTheSettings) {
  app::App a;
  document::DocumentContent c;
  c.width = c.height = 4;
  app::OpenDocument d;
  d.doc = document::make_document(1, "doc", std::move(c));
  a.add_document(std::move(d));
  a.settings.psd_16bit = false;
  EXPECT_FALSE(toolbar::sixteen_bits(a));
  a.settings.psd_16bit = true;
  EXPECT_TRUE(toolbar::sixteen_bits(a));
  // The setting is still on here, so a false result shows that the document's own depth wins over
  // it.
  a.active->doc.psd_depth = document::PSD_DEPTH_8;
  EXPECT_FALSE(toolbar::sixteen_bits(a));
}

// The active layer's name in the bar asks for the glyphs no face has baked yet, as a name row
// does: a PSD's Greek or Japanese layer name read as question marks.
TEST(StatusBar, TheLayersNameAsksForItsGlyphs) {
  testenv::HeadlessUi headless(800, 40);
  theme::FontBook book(theme::choose_fonts({}), {});
  theme::set_current(&book);
  app::App a;
  document::DocumentContent c;
  c.width = c.height = 4;
  document::Layer l;
  l.id = 1;
  l.name = "\u65E5\u672C";
  l.content = document::Pixels{raster::new_rgba16(4, 4, {0, 0, 0, 65535})};
  c.layers.push_back(std::move(l));
  app::OpenDocument d;
  d.doc = document::make_document(1, "doc", std::move(c));
  a.add_document(std::move(d));
  ImGui::NewFrame();
  ImGui::Begin("##status");
  toolbar::status_bar(a, {});
  ImGui::End();
  ImGui::Render();
  // The book is a local that was installed by pointer, so the pointer is cleared before the book
  // is destroyed.
  theme::set_current(nullptr);
  EXPECT_EQ(book.name_glyphs(), (std::vector<char32_t>{0x65E5, 0x672C}));
}

TEST(ZoomText, OneDecimalBelowTen) {
  EXPECT_EQ(toolbar::zoom_text(Lang::En, 0.05f, 1.0f), "Zoom 5.0%");
  EXPECT_EQ(toolbar::zoom_text(Lang::En, 1.5f, 1.0f), "Zoom 150%");
  // Zoom times the scale gives the figure: 0.5 x 2.0 = 1.0, shown as 100%.
  EXPECT_EQ(toolbar::zoom_text(Lang::En, 0.5f, 2.0f), "Zoom 100%");  // physical pixels
  EXPECT_EQ(toolbar::zoom_text(Lang::En, 0.09f, 1.0f), "Zoom 9.0%");
  EXPECT_EQ(toolbar::zoom_text(Lang::Es, 2.0f, 1.0f), "Zoom 200 %");
}

// Notes are trimmed, and blank ones count as none: the tip then stands alone, without borrowing
// the other language's notes.
TEST(UpdateTip, NotesInTheUiLanguageThenTheTip) {
  const std::string tip_en = "Opens the download page of the new version.";
  EXPECT_EQ(toolbar::update_tip(Lang::En, "  \n ", "notas"), tip_en);
  EXPECT_EQ(toolbar::update_tip(Lang::En, "", ""), tip_en);
  EXPECT_EQ(toolbar::update_tip(Lang::En, "\n Faster opening.\n", "notas"),
            "Faster opening.\n\n" + tip_en);
  EXPECT_EQ(toolbar::update_tip(Lang::Es, "notes", " Más rápido "),
            "Más rápido\n\nAbre la página de descarga de la versión nueva.");
}

}  // namespace
