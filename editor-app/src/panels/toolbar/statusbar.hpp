// The status bar along the bottom of the window: on the left what the active document is (size,
// mode with depth and profile, zoom, active layer, the reduced-preview note), on the right, laid
// out from the right edge, the newer release on offer and the running file, open and merge jobs
// with their progress and, where a job can be stopped, a stop button.
// UI thread only; a stop button writes only the job's cancel word, which its worker reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "job.hpp"
#include "text.hpp"

namespace toolbar {

// The profile name a CMYK document shows: the built-in press profile.
inline constexpr std::string_view CMYK_PROFILE = "Verdalux SWOP (TR001)";

// The working space's profile name (0 sRGB, 1 Adobe RGB, 2 ProPhoto, 3 Display P3).
std::string_view profile_name(std::uint8_t space);
// "{mode}/{bits}", with " · {profile}" for RGB and CMYK documents.
std::string mode_text(text::Lang lang, std::uint8_t mode, bool sixteen, std::uint8_t space);
// Bits per channel of the active document: its own depth, else the settings' default.
bool sixteen_bits(const app::App& app);
// "Zoom {}%" of screen pixels per image pixel × 100, one decimal below 10.
std::string zoom_text(text::Lang lang, float view_zoom, float pixels_per_point);
// The update button's tooltip: the notes in the UI language, trimmed, an empty line, the tip;
// the tip alone without notes.
std::string update_tip(text::Lang lang, std::string_view notes_en, std::string_view notes_es);

// A release newer than the running one, as the release check found it.
struct Release {
  std::string version, link, notes_en, notes_es;
};

// One running job of the bar's right-hand part.
struct Activity {
  std::string label;              // translated busy text
  std::shared_ptr<job::Job> job;  // its progress word; none: progress unknown
  std::function<void()> stop;     // set for the jobs that can be stopped (open, merge)
};

// What the bar shows beside the App: the view it reads and the right-hand part's entries, in
// slot order (file, open, merge).
struct StatusInput {
  float pixels_per_point = 1.0f;
  bool preview = false;  // a tool or dialog shows its live preview this frame
  std::optional<Release> release;
  std::vector<Activity> jobs;
};

// Draws the bar inside the status panel's content area.
void status_bar(app::App& app, const StatusInput& in);
// The right-hand part; a clicked stop button runs its job's `stop` after all jobs are drawn.
void status_activity(app::App& app, const StatusInput& in, float right, float top, float height);

}  // namespace toolbar
