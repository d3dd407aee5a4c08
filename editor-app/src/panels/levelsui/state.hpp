// What the levels and curves editors keep in the application record between frames: the shown
// channels, the sampled input of the active adjustment layer with its job and caches, the armed
// eyedropper and the last eyedropper or auto-levels message. Plain data; UI thread only (the
// input record itself is immutable and shared with the job that made it).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "levels.hpp"

namespace app {
struct App;
}

namespace levelsui {

// The sampled input of an adjustment layer's levels, with the key it was made for.
struct LevelsInput {
  levels::Grid grid;
  std::uint64_t key = 0;
};

// The one message of a "levels input" job: the input, or none when the composite failed. A job
// whose body is dropped without sending marks the channel gone.
struct InputChannel {
  enum class State : std::uint8_t { Waiting, Sent, Gone };
  std::mutex m;
  State state = State::Waiting;
  std::shared_ptr<const LevelsInput> message;  // once sent; null when nothing was made
};

struct InputJob {
  std::shared_ptr<InputChannel> channel;
  std::uint64_t key = 0;
};

// A drawn histogram: the main counts with their premultiplied fill (absent: nothing filled) and
// outlines with their colours.
struct Shown {
  std::uint64_t key = 0;
  std::optional<levels::Bins> main;
  std::array<std::uint8_t, 4> fill{};
  std::vector<std::pair<levels::Bins, std::array<std::uint8_t, 4>>> outlines;
};

struct ClipCache {
  std::uint64_t key = 0;
  float black = 0.0f, white = 0.0f;
};

// A pick's or auto levels' note, shown while its layer is the active one. Layer ids repeat
// across documents, so the note names its document too.
struct Message {
  std::string text;
  bool error = false;
  std::uint64_t layer_id = 0;
  std::uint64_t document = 0;
};

inline constexpr std::uint8_t PICK_BLACK = 0, PICK_GRAY = 1, PICK_WHITE = 2, PICK_CURVE = 3,
                              PICK_NONE = 255;

// A "point from photo" gesture on the canvas: the curve channel, the point's input value, its
// output when the gesture began and the screen y of the press.
struct CurveDrag {
  enum class Phase : std::uint8_t { OnPoint = 0, Stepped = 1, Idle = 2 };
  std::size_t channel = 0;
  float x = 0.0f, start = 0.0f, press_y = 0.0f;
  Phase phase = Phase::Idle;  // OnPoint: pressed on an existing point, no history step yet
};

struct State {
  std::uint64_t levels_channel = 0;
  std::uint64_t curves_channel = 0;
  std::shared_ptr<const LevelsInput> input;
  std::optional<InputJob> job;
  std::optional<std::uint64_t> job_failed;  // the key of the last job that made nothing
  std::optional<Shown> histogram;           // the levels panel's
  std::optional<Shown> curves_histogram;
  std::optional<ClipCache> clip;
  std::uint8_t armed_picker = PICK_NONE;
  bool picker_from_curves = false;
  std::optional<Message> message;
  // The canvas pointer in image pixels, when over the image; written by the canvas.
  std::optional<std::array<float, 2>> canvas_pointer;
  CurveDrag curve_drag;
};

// The editors' state in the App, made on first use; a reader of a const App gets the default
// state until then.
State& state(app::App& app);
const State& state(const app::App& app);

}  // namespace levelsui
