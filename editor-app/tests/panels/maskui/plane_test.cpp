// The coverage planes the canvas asks for: one worker at a time, the answer kept for the same
// image, light and mask parts (a correction slider keeps it), a new plane for a changed shape.
#include "panels/maskui/plane.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "document/mod.hpp"
#include "raw/decoded.hpp"

namespace {

struct World {
  std::vector<std::function<void()>> bodies;
  std::vector<std::size_t> asked;  // mask index of each computed plane
  int wakes = 0;
  std::shared_ptr<const raw::Decoded> decoded;

  World() {
    auto d = std::make_shared<raw::Decoded>();
    d->width = 8;
    d->height = 4;
    d->samples = raw::Pixels(32, raw::Rgb{0.2f, 0.2f, 0.2f});
    decoded = d;
  }
  maskui::Planes planes() {
    return maskui::Planes([this](const document::RawSource&) { return decoded; },
                          [this](const maskui::Planes::Call& c) -> std::optional<maskui::PlaneRef> {
                            asked.push_back(c.mask);
                            auto p = std::make_shared<gpu::develop::CoveragePlane>();
                            p->width = p->height = 1;
                            p->values = {float(asked.size())};
                            return p;
                          },
                          [this](std::string name, std::function<void()> body) {
                            EXPECT_EQ(name, "mask");
                            bodies.push_back(std::move(body));
                            return true;
                          },
                          [this] { ++wakes; });
  }
  void run_all() {
    auto b = std::move(bodies);
    bodies.clear();
    for (auto& f : b) f();
  }
};

document::RawSource source_with_brush() {
  document::RawSource src;
  rawmask::Brush b;
  b.strokes_mut().push_back(rawmask::Stroke{{{0.2f, 0.2f}}, 0.1f});
  rawmask::Mask m;
  m.parts.push_back(rawmask::Part{b});
  src.develop.masks.edit().push_back(rawmask::Mask{});
  src.develop.masks.edit().push_back(m);
  return src;
}

TEST(MaskPlanes, OneWorkerAtATimeAndTheAnswerKeptForTheSameMask) {
  World w;
  maskui::Planes planes = w.planes();
  document::RawSource src = source_with_brush();
  EXPECT_FALSE(planes.request(src, 1));
  EXPECT_FALSE(planes.request(src, 1));  // still running: not started twice
  EXPECT_EQ(planes.started(), 1u);
  ASSERT_EQ(w.bodies.size(), 1u);
  w.run_all();
  EXPECT_EQ(w.wakes, 1);
  EXPECT_EQ(w.asked, std::vector<std::size_t>{1});
  auto got = planes.request(src, 1);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->values[0], 1.0f);

  // A correction does not change the coverage: the same plane, nothing started.
  src.develop.masks.edit()[1].local[rawmask::LOCAL_EXPOSURE] = 0.7f;
  got = planes.request(src, 1);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(planes.started(), 1u);

  // A stroke painted: a new plane; the previous one stays on show until it is in.
  auto& b = std::get<rawmask::Brush>(src.develop.masks.edit()[1].parts[0].shape);
  b.strokes_mut().push_back(rawmask::Stroke{{{0.5f, 0.2f}}, 0.1f});
  for (int frame = 0; frame < 2; ++frame) {
    got = planes.request(src, 1);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->values[0], 1.0f);
  }
  EXPECT_EQ(planes.started(), 2u);
  // Another mask index has no plane of its own yet: none, and nothing more starts while one runs.
  EXPECT_FALSE(planes.request(src, 0));
  w.run_all();
  got = planes.request(src, 1);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->values[0], 2.0f);

  // No such mask, or no decoded image yet: nothing asked.
  EXPECT_FALSE(planes.request(src, 5));
  w.decoded = nullptr;
  EXPECT_FALSE(planes.request(src, 1));
  EXPECT_EQ(planes.started(), 2u);
}

}  // namespace
