// The raw phase of the frame: keeps the raw layers of the active document developed through the
// develop session (whether the user interacts decides how eagerly full-size work starts), puts
// off the session's timed repaints while the user still interacts, shows its notices as long
// toasts. Also the hand-over of an opened raw file to a new tab and the session, and the lookups
// the raw develop panel reads. The film-scan hint and measurements are the scan panel's.
//
// UI thread only; the session's work threads only call the repaint notifier.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "app/state.hpp"
#include "files/openfile.hpp"
#include "panels/rawui/mod.hpp"
#include "session/mod.hpp"
#include "shell/textures.hpp"

namespace rawsteps {

struct RawFrame {
  std::unique_ptr<session::DevelopSession> session;
  std::chrono::steady_clock::time_point last_interaction{};
  bool interacting = false;   // set by the window from this frame's input before the logic pass
  bool view_pending = false;  // the canvas's last pass left composing or a read-back unfinished
};

// The program's session: its threads through the named spawner, the raw decoder and the GPU.
RawFrame make_frame();

// Whether the frame's input counts as interaction: a held pointer button, a key, text or a
// clipboard event; pointer motion alone does not.
bool interaction(bool pointer_held, std::size_t keys, std::size_t text_events,
                 bool clipboard_event);

// The raw phase of the logic pass.
void step(app::App& app, app::Ui& ui, RawFrame& f, std::chrono::steady_clock::time_point now);

// The document of an opened raw file in a new active tab, its decode taken over by the session.
// False when the hand-over is missing.
bool opened(app::App& app, app::Ui& ui, RawFrame& f, openjob::Raw& r,
            const std::function<app::OpenDocument&(document::DocumentContent,
                                                   document::DocumentContent)>& add_tab);

// The part to draw over the active document's view: the part on screen, else the live part
// (DevelopSession::shown_part, shown_live).
const session::LastPart* shown_part(const app::App& app, const RawFrame& f);
// How the part's texture is sampled, as the screen samples the picture beneath: smoothly while
// a part's pixel spans between one and two screen pixels, nearest otherwise.
shell::Filter part_filter(float part_scale, float physical_zoom);
// Whether that part may be drawn over the document's view: only while the view shows the
// composite. The part is the develop's colour picture; over a colour channel, a mask or an
// alpha channel it showed the photo in colour while a slider was held.
bool part_over_view(const app::OpenDocument& od);

// The session's lookups for the develop panel.
rawui::Sources sources(RawFrame& f);

}  // namespace rawsteps
