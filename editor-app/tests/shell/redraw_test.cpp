#include "shell/redraw.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "headless_ui.hpp"

namespace {

using redraw::Damage;
using redraw::Kind;
using redraw::Pixels;

// A window like the program's: a canvas showing an image with an overlay, and a status bar with
// a spinner below it. Sizes in points; the display is 800 x 600.
constexpr float STATUS_TOP = 560;
const auto CANVAS_IMAGE = reinterpret_cast<ImTextureID>(std::intptr_t{7});
const auto OTHER_TEXTURE = reinterpret_cast<ImTextureID>(std::intptr_t{9});

struct Scene {
  float spinner_angle = 0;
  bool badge = false;
  bool premultiplied_image = false;
  // The image drawn as two cells, its left one a quad of no area at its corner when empty.
  bool two_cells = false, left_cell_empty = false;
  // Small marks of 4 x 4 points over the canvas's image at these corners, each a command of its
  // own (as each widget's or panel's drawing is).
  std::vector<ImVec2> marks = {};
};

void no_op_callback(const ImDrawList*, const ImDrawCmd*) {}

void panel(const char* name, ImVec2 pos, ImVec2 size, const std::function<void()>& body) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::Begin(name, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  body();
  ImGui::End();
}

class Frames {
 public:
  Frames() : ui_(800, 600) {
    // Windows settle their layout over the first frames.
    for (int i = 0; i < 3; ++i) draw(Scene{});
  }

  // One frame of the toolkit with `scene`: what the tracker says must be drawn.
  Damage draw(const Scene& scene, const redraw::Changes& changes = {}) {
    ImGui::NewFrame();
    panel("canvas", ImVec2(0, 0), ImVec2(800, STATUS_TOP), [&] {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      if (scene.premultiplied_image) dl->AddCallback(no_op_callback, nullptr);
      if (scene.two_cells) {
        if (scene.left_cell_empty)
          dl->AddImage(CANVAS_IMAGE, ImVec2(100, 50), ImVec2(100, 50), ImVec2(0, 0), ImVec2(0, 0));
        else
          dl->AddImage(CANVAS_IMAGE, ImVec2(100, 50), ImVec2(400, 500), ImVec2(0, 0),
                       ImVec2(0.5f, 1));
        dl->AddImage(CANVAS_IMAGE, ImVec2(400, 50), ImVec2(700, 500), ImVec2(0.5f, 0),
                     ImVec2(1, 1));
      } else {
        dl->AddImage(CANVAS_IMAGE, ImVec2(100, 50), ImVec2(700, 500));
      }
      if (scene.premultiplied_image) dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
      dl->AddRectFilled(ImVec2(600, 60), ImVec2(690, 80), IM_COL32(0, 0, 0, 170), 4.0f);
      if (scene.badge) dl->AddText(ImVec2(610, 62), IM_COL32_WHITE, "42%");
      for (const ImVec2 m : scene.marks) {
        dl->PushClipRect(m, ImVec2(m.x + 4, m.y + 4), true);
        dl->AddRectFilled(m, ImVec2(m.x + 4, m.y + 4), IM_COL32(0, 0, 0, 255));
        dl->PopClipRect();
      }
      ImGui::Button("Fit");
    });
    panel("status", ImVec2(0, STATUS_TOP), ImVec2(800, 600 - STATUS_TOP), [&] {
      ImGui::TextUnformatted("Ready");
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const float a = scene.spinner_angle;
      dl->PathArcTo(ImVec2(780, STATUS_TOP + 20), 8, a, a + 4.2f, 16);
      dl->PathStroke(IM_COL32(80, 160, 255, 255), 0, 2.0f);
    });
    ImGui::Render();
    return tracker_.next(*ImGui::GetDrawData(), changes);
  }
  redraw::Tracker& tracker() { return tracker_; }

 private:
  testenv::HeadlessUi ui_;
  redraw::Tracker tracker_;
};

bool inside(const Pixels& p, const Pixels& outer) {
  return p.x0 >= outer.x0 && p.y0 >= outer.y0 && p.x1 <= outer.x1 && p.y1 <= outer.y1;
}

TEST(Redraw, AnIdleFrameThatDrawsTheSameIsNotDrawnAndAChangedOneIs) {
  Frames f;
  EXPECT_EQ(f.draw(Scene{}).kind, Kind::None);
  EXPECT_EQ(f.draw(Scene{}).kind, Kind::None);
  const Damage turned = f.draw(Scene{.spinner_angle = 1.0f});
  EXPECT_NE(turned.kind, Kind::None);
  EXPECT_EQ(f.draw(Scene{.spinner_angle = 1.0f}).kind, Kind::None);
}

// The spinner turning is drawn within the status bar: the canvas above it is left alone.
TEST(Redraw, ASpinnerTurningRedrawsOnlyTheStatusBar) {
  Frames f;
  const Damage d = f.draw(Scene{.spinner_angle = 2.0f});
  ASSERT_EQ(d.kind, Kind::Part);
  EXPECT_TRUE(inside(d.area, {0, static_cast<int>(STATUS_TOP) - 1, 800, 600}))
      << d.area.x0 << "," << d.area.y0 << " " << d.area.x1 << "," << d.area.y1;
  // It covers the arc, drawn at both angles.
  EXPECT_TRUE(inside(
      {772, static_cast<int>(STATUS_TOP) + 12, 788, static_cast<int>(STATUS_TOP) + 28}, d.area));
}

// Changes far apart are drawn as places of their own, not as the box around them all; changes
// close together are one place; many places far apart are joined down to the most a frame
// draws apart, every change still inside one of them.
TEST(Redraw, ChangesFarApartAreDrawnApartAndNearOnesTogether) {
  const auto covers = [](const Damage& d, const Pixels& p) {
    return std::ranges::any_of(d.parts, [&](const Pixels& q) { return inside(p, q); });
  };
  const auto part_pixels = [](const Damage& d) {
    std::int64_t n = 0;
    for (const Pixels& p : d.parts) n += std::int64_t{p.x1 - p.x0} * (p.y1 - p.y0);
    return n;
  };
  {
    // The badge at the canvas's top right and the spinner in the status bar's right end.
    Frames f;
    const Damage d = f.draw(Scene{.spinner_angle = 2.0f, .badge = true});
    ASSERT_EQ(d.kind, Kind::Part);
    ASSERT_EQ(d.parts.size(), 2u);
    EXPECT_TRUE(covers(d, {611, 65, 628, 73}));
    const int status = static_cast<int>(STATUS_TOP);
    EXPECT_TRUE(covers(d, {772, status + 12, 788, status + 28}));
    for (const Pixels& p : d.parts) EXPECT_TRUE(inside(p, d.area));
    EXPECT_TRUE(inside({611, 65, 788, status + 28}, d.area));
    // Far less than the box around both.
    EXPECT_LT(part_pixels(d) * 4, std::int64_t{d.area.x1 - d.area.x0} * (d.area.y1 - d.area.y0));
  }
  {
    // Two marks 10 points apart: one place holds both.
    Frames f;
    const Damage d = f.draw(Scene{.marks = {{200, 200}, {214, 200}}});
    ASSERT_EQ(d.kind, Kind::Part);
    EXPECT_TRUE(covers(d, {200, 200, 218, 204}));
  }
  {
    // Five marks on a diagonal, every two far enough apart to be drawn apart: joined down to the
    // most a frame draws apart, each mark inside one of the places.
    const std::vector<ImVec2> marks = {{30, 20}, {210, 151}, {390, 282}, {570, 413}, {750, 544}};
    Frames f;
    const Damage d = f.draw(Scene{.marks = marks});
    ASSERT_EQ(d.kind, Kind::Part);
    EXPECT_LE(d.parts.size(), redraw::MAX_PARTS);
    EXPECT_GE(d.parts.size(), 2u);
    for (const ImVec2 m : marks) {
      const int x = static_cast<int>(m.x), y = static_cast<int>(m.y);
      EXPECT_TRUE(covers(d, {x, y, x + 4, y + 4})) << x << "," << y;
    }
    // Taking them away again draws the same places.
    const Damage back = f.draw(Scene{});
    for (const ImVec2 m : marks) {
      const int x = static_cast<int>(m.x), y = static_cast<int>(m.y);
      EXPECT_TRUE(covers(back, {x, y, x + 4, y + 4})) << x << "," << y;
    }
  }
}

TEST(Redraw, TextAppearingOnTheCanvasRedrawsItsPlaceOnly) {
  Frames f;
  const Damage d = f.draw(Scene{.badge = true});
  ASSERT_EQ(d.kind, Kind::Part);
  EXPECT_TRUE(inside(d.area, {590, 50, 700, 90}));
  EXPECT_EQ(f.draw(Scene{.badge = true}).kind, Kind::None);
  EXPECT_EQ(f.draw(Scene{}).kind, Kind::Part);  // and going away again
}

// Pixels written into a texture change the picture where it is shown, with the draw lists alike.
TEST(Redraw, AWrittenTextureRedrawsWhereItIsShown) {
  Frames f;
  const std::vector<redraw::Written> canvas = {{CANVAS_IMAGE, std::nullopt}};
  const Damage d = f.draw(Scene{}, {.written = canvas});
  ASSERT_EQ(d.kind, Kind::Part);
  EXPECT_TRUE(inside({100, 50, 700, 500}, d.area));
  EXPECT_TRUE(inside(d.area, {99, 49, 701, 501}));
  const std::vector<redraw::Written> other = {{OTHER_TEXTURE, std::nullopt}};
  EXPECT_EQ(f.draw(Scene{}, {.written = other}).kind, Kind::None);
}

// A block written into a texture drawn where it was redraws only where the block shows: the
// image spans 600 x 450 points for texture coordinates 0..1, so a tenth of it from the middle
// lies at (400, 275)-(460, 320). Drawn elsewhere this frame, the whole image is new.
TEST(Redraw, ABlockWrittenIntoATextureRedrawsWhereTheBlockShows) {
  Frames f;
  const std::vector<redraw::Written> block = {{CANVAS_IMAGE, std::array{0.5f, 0.5f, 0.6f, 0.6f}}};
  for (const bool premultiplied : {false, true}) {
    SCOPED_TRACE(premultiplied);
    f.draw(Scene{.premultiplied_image = premultiplied});
    const Damage d = f.draw(Scene{.premultiplied_image = premultiplied}, {.written = block});
    ASSERT_EQ(d.kind, Kind::Part);
    EXPECT_TRUE(inside({400, 275, 460, 320}, d.area));
    EXPECT_TRUE(inside(d.area, {398, 273, 462, 322}))
        << d.area.x0 << "," << d.area.y0 << " " << d.area.x1 << "," << d.area.y1;
  }
  // With the image itself changed in the same frame (a callback before it), all of it.
  const Damage moved = f.draw(Scene{}, {.written = block});
  ASSERT_EQ(moved.kind, Kind::Part);
  EXPECT_TRUE(inside({100, 50, 700, 500}, moved.area));
}

// A quad of no area draws nothing: a texture written whole is drawn again only where its
// cells with an area show it, and a cell going empty only where it was.
TEST(Redraw, AnEmptyCellOfAnImageReachesNothing) {
  Frames f;
  const Scene empty{.two_cells = true, .left_cell_empty = true}, full{.two_cells = true};
  f.draw(empty);
  const std::vector<redraw::Written> canvas = {{CANVAS_IMAGE, std::nullopt}};
  const Damage whole = f.draw(empty, {.written = canvas});
  ASSERT_EQ(whole.kind, Kind::Part);
  EXPECT_TRUE(inside({400, 50, 700, 500}, whole.area));
  EXPECT_TRUE(inside(whole.area, {399, 49, 701, 501}))
      << whole.area.x0 << "," << whole.area.y0 << " " << whole.area.x1 << "," << whole.area.y1;
  const std::vector<redraw::Written> block = {{CANVAS_IMAGE, std::array{0.1f, 0.2f, 0.2f, 0.3f}}};
  EXPECT_EQ(f.draw(empty, {.written = block}).kind, Kind::None);
  // The left cell filled, then emptied again: its place alone each time.
  const Damage filled = f.draw(full);
  ASSERT_EQ(filled.kind, Kind::Part);
  EXPECT_TRUE(inside({100, 50, 400, 500}, filled.area));
  EXPECT_TRUE(inside(filled.area, {99, 49, 401, 501}));
  const Damage emptied = f.draw(empty);
  ASSERT_EQ(emptied.kind, Kind::Part);
  EXPECT_TRUE(inside({100, 50, 400, 500}, emptied.area));
  EXPECT_TRUE(inside(emptied.area, {99, 49, 401, 501}))
      << emptied.area.x0 << "," << emptied.area.y0 << " " << emptied.area.x1 << ","
      << emptied.area.y1;
}

// Hovering is a real change: the button's colour follows the pointer.
TEST(Redraw, HoverChangesAreDrawn) {
  Frames f;
  ImGui::GetIO().MousePos = ImVec2(20, 20);  // over the canvas's button
  Damage d = f.draw(Scene{});
  d = d.kind == Kind::None ? f.draw(Scene{}) : d;  // hovering may settle a frame late
  ASSERT_EQ(d.kind, Kind::Part);
  EXPECT_TRUE(inside(d.area, {0, 0, 120, 60}));
}

TEST(Redraw, LostPicturesSizesAndClearColoursDrawEverything) {
  Frames f;
  EXPECT_EQ(f.draw(Scene{}, {.lost = true}), (Damage{Kind::Whole, {0, 0, 800, 600}, {}}));
  EXPECT_EQ(f.draw(Scene{}, {.clear = {0.1f, 0.1f, 0.1f, 1.0f}}).kind, Kind::Whole);
  EXPECT_EQ(f.draw(Scene{}, {.clear = {0.1f, 0.1f, 0.1f, 1.0f}}).kind, Kind::None);
  f.tracker().forget();
  EXPECT_EQ(f.draw(Scene{}, {.clear = {0.1f, 0.1f, 0.1f, 1.0f}}).kind, Kind::Whole);
  ImGui::GetIO().DisplaySize = ImVec2(820, 600);
  EXPECT_EQ(f.draw(Scene{}, {.clear = {0.1f, 0.1f, 0.1f, 1.0f}}),
            (Damage{Kind::Whole, {0, 0, 820, 600}, {}}));
}

// A frame not shown (a swap chain made again for a new window size) asks for the next one at
// once, a few in a row at most: the change it brought would otherwise wait for some event while
// the window kept the picture before it. Shown frames start the count again.
TEST(Redraw, AFrameNotShownAsksForTheNextAFewTimesInARow) {
  redraw::Tracker t;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < redraw::Tracker::UNSHOWN_RETRIES; ++i)
      EXPECT_TRUE(t.forget()) << round << " " << i;
    EXPECT_FALSE(t.forget()) << round;  // a window that cannot be drawn does not spin
    EXPECT_FALSE(t.forget()) << round;
    t.shown();
  }
  Frames f;
  f.draw(Scene{});
  EXPECT_EQ(f.draw(Scene{}).kind, Kind::None);
  EXPECT_TRUE(f.tracker().forget());
  EXPECT_EQ(f.draw(Scene{}).kind, Kind::Whole);  // the asked frame draws everything
}

// A callback changes how everything after it in its list is drawn (the blending of a
// premultiplied image): the image is drawn again, not only the commands that moved.
TEST(Redraw, ACallbackAppearingRedrawsWhatFollowsIt) {
  Frames f;
  const Damage d = f.draw(Scene{.premultiplied_image = true});
  ASSERT_EQ(d.kind, Kind::Part);
  EXPECT_TRUE(inside({100, 50, 700, 500}, d.area));
}

// Narrowed commands are scissored by the OpenGL3 renderer to exactly their full-frame scissor
// within the area, whatever fractions their clip rectangles carry.
TEST(Redraw, NarrowedClipRectanglesScissorTheSamePixelsAsAFullFrameThere) {
  const std::vector<ImVec4> clips = {{0, 0, 800, 600},
                                     {10.5f, 20.25f, 300.75f, 410.5f},
                                     {0.3f, 0.7f, 799.9f, 599.4f},
                                     {-5, -5, 120.2f, 33.9f},
                                     {400, 300, 400, 310},
                                     {650.6f, 580.5f, 900, 700}};
  const std::vector<Pixels> areas = {
      {0, 0, 800, 600}, {0, 559, 800, 600}, {11, 21, 12, 22}, {290, 400, 310, 420}, {0, 0, 1, 1}};
  for (const float scale : {1.0f, 2.0f})
    for (const ImVec4& clip : clips)
      for (const Pixels& area0 : areas) {
        const Pixels area{area0.x0, area0.y0, std::min(area0.x1, static_cast<int>(800 * scale)),
                          std::min(area0.y1, static_cast<int>(600 * scale))};
        ImDrawList list(ImGui::GetDrawListSharedData());
        ImDrawCmd cmd;
        cmd.ClipRect = clip;
        list.CmdBuffer.push_back(cmd);
        ImDrawList* lists[] = {&list};
        ImDrawData data;
        data.Valid = true;
        data.CmdLists = lists;
        data.CmdListsCount = 1;
        data.DisplayPos = ImVec2(0, 0);
        data.DisplaySize = ImVec2(800, 600);
        data.FramebufferScale = ImVec2(scale, scale);
        const Pixels full = redraw::gl_scissor(clip, data);
        redraw::gl_clip_to(data, area);
        const Pixels got = redraw::gl_scissor(list.CmdBuffer[0].ClipRect, data);
        Pixels want{std::max(full.x0, area.x0), std::max(full.y0, area.y0),
                    std::min(full.x1, area.x1), std::min(full.y1, area.y1)};
        if (want.empty()) want = {};
        EXPECT_EQ(got, want) << "clip " << clip.x << "," << clip.y << " " << clip.z << "," << clip.w
                             << " area " << area.x0 << "," << area.y0 << " " << area.x1 << ","
                             << area.y1 << " scale " << scale;
      }
}

// The library's window in small: a tab strip above a central panel whose grid, a rounded child,
// holds cells with images; the panels' backgrounds are plain opaque rectangles as the program
// draws them. The display is 800 x 600 points at two pixels a point; the central panel spans
// points (0, 40) to (800, 600).
struct Backdrops {
  ImU32 central = IM_COL32(38, 38, 38, 255);
  float central_rounding = 0;
  bool callback_first = false;
  bool image_over = false;
};

ImDrawData& backdrop_frame(const Backdrops& b) {
  ImGui::NewFrame();
  const auto plain_panel = [](const char* name, ImVec2 pos, ImVec2 size, ImU32 fill, float rounding,
                              const std::function<void()>& body) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, rounding);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
    // As the program's panels: the content in a child of their inner margin.
    panel(name, pos, size, [&] {
      ImGui::BeginChild("inner", size, false, ImGuiWindowFlags_NoBackground);
      body();
      ImGui::EndChild();
    });
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
  };
  // The tab strip is drawn first, the central panel over it.
  plain_panel("central", ImVec2(0, 40), ImVec2(800, 560), b.central, b.central_rounding, [&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (b.image_over) dl->AddImage(CANVAS_IMAGE, ImVec2(0, 40), ImVec2(800, 600));
    ImGui::SetCursorScreenPos(ImVec2(10, 80));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(47, 47, 47, 255));
    ImGui::BeginChild("grid", ImVec2(700, 500));
    ImDrawList* grid = ImGui::GetWindowDrawList();
    for (int i = 0; i < 3; ++i) {
      const float x = 20.0f + static_cast<float>(i) * 200.0f;
      grid->AddRectFilled(ImVec2(x, 100), ImVec2(x + 180, 320), IM_COL32(43, 43, 43, 255), 6.0f);
      grid->AddImage(OTHER_TEXTURE, ImVec2(x + 8, 108), ImVec2(x + 172, 217));
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
  });
  plain_panel("tabs", ImVec2(0, 0), ImVec2(800, 40), IM_COL32(34, 34, 34, 255), 0, [&] {
    if (b.callback_first) ImGui::GetWindowDrawList()->AddCallback(no_op_callback, nullptr);
  });
  ImGui::Render();
  ImDrawData& data = *ImGui::GetDrawData();
  data.FramebufferScale = ImVec2(2, 2);
  return data;
}

std::vector<ImVec4> clips_of(const ImDrawData& d) {
  std::vector<ImVec4> out;
  for (int n = 0; n < d.CmdListsCount; ++n)
    for (const ImDrawCmd& c : d.CmdLists[n]->CmdBuffer) out.push_back(c.ClipRect);
  return out;
}

// A part of the window whose first layer is a panel's plain background is cleared to the
// panel's colour where the panel covers it, and the background is not drawn there; anything
// that could show below or through it keeps the frame as it is.
TEST(Redraw, APanelsPlainBackgroundUnderARedrawnAreaIsClearedToInsteadOfDrawn) {
  testenv::HeadlessUi ui(800, 600);
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  struct Case {
    const char* what;
    Backdrops scene;
    Pixels area;
    std::optional<Pixels> cleared;  // none: nothing found, the frame left as it was
  };
  const Case cases[] = {
      {"the grid inside the panel", {}, {20, 160, 1420, 1160}, Pixels{20, 160, 1420, 1160}},
      {"a part reaching into the tab strip", {}, {20, 76, 1420, 1160}, Pixels{20, 80, 1420, 1160}},
      {"the whole panel", {}, {0, 80, 1600, 1200}, Pixels{0, 80, 1600, 1200}},
      {"a translucent panel", {.central = IM_COL32(38, 38, 38, 200)}, {20, 160, 1420, 1160}, {}},
      {"a rounded panel", {.central_rounding = 10}, {20, 160, 1420, 1160}, {}},
      {"a callback drawn before", {.callback_first = true}, {20, 160, 1420, 1160}, {}},
      // What is drawn over the background is drawn as before.
      {"an image over the panel",
       {.image_over = true},
       {20, 160, 1420, 1160},
       Pixels{20, 160, 1420, 1160}},
      {"only the tab strip", {}, {20, 0, 1420, 80}, Pixels{20, 0, 1420, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 3; ++i) backdrop_frame(c.scene);  // the layout settles
    ImDrawData& data = backdrop_frame(c.scene);
    const std::vector<ImVec4> before = clips_of(data);
    const auto got = redraw::take_backdrop(data, c.area, atlas.TexID, atlas.TexUvWhitePixel);
    const std::vector<ImVec4> after = clips_of(data);
    ASSERT_EQ(got.has_value(), c.cleared.has_value());
    std::size_t narrowed = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
      narrowed += std::memcmp(&before[i], &after[i], sizeof(ImVec4)) != 0;
    if (!got) {
      EXPECT_EQ(narrowed, 0u);
      continue;
    }
    EXPECT_EQ(got->pixels, *c.cleared);
    const float want = c.area.y1 <= 80 ? 34.0f : 38.0f;
    EXPECT_FLOAT_EQ(got->colour[0] * 255.0f, want);
    EXPECT_FLOAT_EQ(got->colour[3], 1.0f);
    // The background alone is taken out, and it no longer draws anywhere in the area.
    EXPECT_EQ(narrowed, 1u);
    for (std::size_t i = 0; i < before.size(); ++i)
      if (std::memcmp(&before[i], &after[i], sizeof(ImVec4)) != 0) {
        const Pixels s = redraw::gl_scissor(after[i], data);
        EXPECT_TRUE(s.empty() || s.x1 <= c.area.x0 || s.y1 <= c.area.y0 || s.x0 >= c.area.x1 ||
                    s.y0 >= c.area.y1 ||
                    !(s.x0 >= got->pixels.x0 && s.x1 <= got->pixels.x1 && s.y0 >= got->pixels.y0 &&
                      s.y1 <= got->pixels.y1));
      }
  }
}

}  // namespace
