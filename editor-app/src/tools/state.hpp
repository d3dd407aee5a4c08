// What the painting tools keep between frames: the stroke in progress, the clone source with its
// aligned offset, the patch drag, the bucket's gesture, and the brush-sizing gesture while it
// lasts. The App holds it among its parts, so that `app/` knows nothing of the tools. UI thread
// only.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "app/state.hpp"
#include "brush/mod.hpp"
#include "select/selection.hpp"
#include "tools/lend.hpp"

namespace tools {

using Point = std::array<float, 2>;  // image pixels

// Segments of a stroke painted on a thread of their own (see stroke.cpp): the parts of the
// document the brush engine reads and writes, copied with shared tiles, and the stroke's record
// while it is away.
struct PaintRound {
  brush::Context context;  // its document is `doc`, set where the round runs
  document::Document doc;
  brush::Stroke record;
  std::vector<std::array<Point, 2>> segments;
  std::uint64_t document = 0, layer = 0;  // the ids the painted layer goes back to
  bool changed = false, gpu_failed = false;
  void run();
};

// The stroke of a painting tool from its press to its release.
struct Stroke {
  bool active = false;
  app::Tool tool = app::Tool::Brush;  // the tool that started it
  Point last{};                       // image position of the last painted point
  // What the brush engine keeps for the stroke: the dab carry, the sources it reads (the layer
  // or all layers as they were at the start, the Mixer's paint, the K source), the spot path of
  // Heal and Remove, the planes kept while one channel is edited.
  brush::Stroke record;
  // A failed composite of all layers waits to be shown (once per stroke).
  bool failure_to_show = false;
  // A brush whose dabs fill the pool's loops paints on a thread, a round at a time: the round
  // away (with the record), and the segments the pointer made meanwhile.
  bool painted_away = false;
  Lent<PaintRound> away;
  std::vector<std::array<Point, 2>> waiting;
};

// The clone source survives strokes, tools and documents until another is chosen.
struct CloneSource {
  bool set = false;
  Point point{};
  // The first stroke after the source was chosen fixes the offset; later strokes keep it.
  bool offset_fixed = false;
  Point offset{};
};

// A patch drag: pressed inside the selection and dragged; the offset is the pointer's image
// position minus the start.
struct PatchDrag {
  bool dragging = false;
  Point start{};
  Point offset{};
};

// What the sizing gesture started from (see sizing.hpp).
enum class SizingKind : std::uint8_t { Brush, QuickSelect, Liquify, RawMask };
struct BrushSizing {
  std::array<float, 2> press{};  // screen points
  float start_size = 0.0f;
  float start_hardness = 1.0f;
  float scale = 1.0f;  // screen points per size unit
  SizingKind kind = SizingKind::Brush;
};

struct State {
  Stroke stroke;
  CloneSource clone;
  PatchDrag patch;
  std::optional<BrushSizing> sizing;
  // Composes all layers for Clone and the Mixer when they read them; empty: on the GPU.
  document::RegionCompositor compositor;
  // A selection being made that is not the document's yet (the quick selection's or the magic
  // wand's live result), in image pixels; the canvas draws it as ants in place of the document's.
  std::optional<std::vector<selection::Path>> selection_preview;
  // The input clock at the liquify tool's last frame: a held brush acts by the time between
  // frames (none before the first).
  std::optional<double> liquify_time;
  // The Paint Bucket's gesture has filled once already (its drag began); the release ends it.
  bool bucket_filled = false;
};

State& state(app::App& app);
const State& state(const app::App& app);

}  // namespace tools
