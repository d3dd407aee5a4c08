// What the raw develop panel keeps in the application record between frames: its two
// eyedroppers waiting for their canvas click, the white-balance measurement on its thread and the
// automatic results remembered per file. Plain data; UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chan.hpp"
#include "session/decode.hpp"
#include "wbmeasure.hpp"

namespace app {
struct App;
}
namespace session {
class DevelopSession;
}

namespace rawui {

// The white-balance measurement on its thread; at most one runs, and a new request replaces it
// (its receiver dropped, so the older answer is lost).
struct WbJob {
  WbRequest request;
  session::DecodeKey source;  // the raw file, held weakly, and the decode the develop uses
  chan::Receiver<WbResult> rx;
};

// A successful automatic measurement, remembered for the file and decode it was made on so that
// asking again applies it without measuring.
struct WbAuto {
  session::DecodeKey source;
  float x = 0.0f, y = 0.0f;
};

// A document and one of its raw layers.
using PickTarget = std::pair<std::uint64_t, std::uint64_t>;

// A fringe eyedropper click at document point (x, y) waiting for the photo on the screen.
struct PendingFringePick {
  PickTarget target;
  double x = 0.0, y = 0.0;
  // The serial of the step that turned the view off, dropped again when the spot is grey.
  std::uint64_t step = 0;
};

// A RAW layer of the active document waiting to become an image layer once its pixels show its
// current settings at full size. No path: the user chose to convert without the raw file, and
// nothing is written beside it.
struct PendingConversion {
  std::uint64_t document = 0;  // layer ids repeat across documents
  std::uint64_t layer = 0;
  std::optional<std::filesystem::path> path;
};

// The question asked when the raw file of the layer to convert cannot be found; open while set.
struct ConvertPrompt {
  std::uint64_t document = 0, layer = 0;
  std::string name;
};

struct DevelopWriter;

struct State {
  // The white-balance and fringe eyedroppers, each armed for a document and raw layer; the next
  // canvas click ends them.
  std::optional<PickTarget> wb_pick;
  std::optional<PickTarget> fringe_pick;
  // A fringe click made while the fringe view was on: the screen showed the view's grey, so the
  // view went off and the click is sampled once the photo is developed again.
  std::optional<PendingFringePick> fringe_pending;
  std::optional<WbJob> wb_job;
  std::vector<WbAuto> wb_auto;  // outlives the documents; an entry of a closed file never matches
  std::optional<PendingConversion> conversion;
  std::optional<ConvertPrompt> convert_prompt;
  // The window's develop session, which the conversion waits for; none in an App without a
  // window, where a stale layer cannot be developed and its conversion fails.
  session::DevelopSession* session = nullptr;
  // The queue of the "developments" thread that writes converted layers' developments.
  std::shared_ptr<DevelopWriter> writer;
};

// The panel's record in `app` (made on first use); the const one is the default until then.
State& state(app::App& app);
const State& state(const app::App& app);

// Arms the white-balance eyedropper for the active raw layer, or disarms it when it is armed;
// the fringe eyedropper stays as it is.
void start_wb_pick(app::App& app);
// The same for the fringe eyedropper; arming it disarms the white-balance one, so that a click
// goes to the fringe the user just asked for.
void start_fringe_pick(app::App& app);
// Escape: disarms both eyedroppers; true when either was armed.
bool end_picks(app::App& app);

}  // namespace rawui
