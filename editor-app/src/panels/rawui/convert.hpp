// Converting a RAW layer into a normal image layer, and the single command that flips it between
// colour and black and white. Before converting, the layer is brought to a full-size develop of its
// present settings (waiting on the develop session if needed), and the develop is saved next to the
// RAW file when that file is reachable; if it is not, the user is asked first and told the develop
// will be lost. UI thread only, except the writer's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "develop/mod.hpp"

namespace rawui {

// Where the raw file of a source is on this computer: the hint (the path the source recorded,
// else the document's own file) when the file there still has the source's fingerprint, else
// the first of the catalogue's paths of those contents whose file still has them.
std::optional<std::filesystem::path> find_raw_file(
    std::string_view fingerprint, const std::optional<std::filesystem::path>& hint);

// One development to keep beside its raw file.
struct DevelopSave {
  std::string fingerprint;
  develop::Develop develop;  // with its local masks
  std::vector<develop::GeomOp> geometry;
  std::uint64_t width = 0, height = 0;
  std::filesystem::path path;  // the raw file
};

// Writes one development as the raw file's sidecar; a failure is logged and nothing else
// happens (the converted layer stays as it is).
void write_development(const DevelopSave& save);

// Hands a development to the "developments" thread, started when none runs (it ends once its
// queue is empty, so the end of the program never waits for an idle writer). Without a thread
// the development is written at once on the calling thread.
void send_development(app::App& app, DevelopSave save);

// "cmd.raw.image.layer" and the develop panel's button: finds the raw file of the active RAW
// layer and converts when ready, or asks what to do when the file is missing.
void convert_to_image_start(app::App& app, app::Ui& ui);
// Records the pending conversion (replacing any other), develops the document at full size and
// converts now or later; says it waits when it does.
void convert_to_image_when_ready(app::App& app, app::Ui& ui, std::uint64_t layer,
                                 std::optional<std::filesystem::path> path);
// One attempt at the pending conversion; true when it is over (done, failed or dropped), false
// while it must wait. The logic pass calls it every frame while one is pending.
bool convert_to_image(app::App& app, app::Ui& ui);
// The logic pass's part: the pending conversion's attempt of this frame.
void poll_conversion(app::App& app, app::Ui& ui);

// The missing-file question's contents, a column 420 points wide, and its answer: 1 convert
// anyway, 0 cancel (also Escape and Enter), 2 still open.
std::uint8_t convert_missing_dialog(const app::App& app, std::string_view layer_name);
std::uint8_t convert_missing_buttons(const app::App& app);
bool convert_missing_cancel(const app::App& app);
// The question's modal window while it is open, and what its answer does.
void convert_prompt(app::App& app, app::Ui& ui);
void answer_convert_prompt(app::App& app, app::Ui& ui, std::uint8_t answer);
bool convert_prompt_open(const app::App& app);

// "cmd.raw.bw": the active RAW layer between colour and the Classic black and white, one step.
void develop_black_and_white(app::App& app);

}  // namespace rawui
