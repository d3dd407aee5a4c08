#include "panels/rawui/convert.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "app/rawedit.hpp"
#include "catalog/statements.hpp"
#include "document/mod.hpp"
#include "io/sidecar.hpp"
#include "panels/rawui/mod.hpp"
#include "panels/rawui/state.hpp"
#include "raw/source.hpp"
#include "session/mod.hpp"
#include "shell/logfile.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace rawui {

namespace fs = std::filesystem;

// The developments waiting for the writer's thread, and whether one runs.
struct DevelopWriter {
  std::mutex lock;
  std::deque<DevelopSave> queue;
  bool running = false;
};

namespace {

constexpr float PROMPT_PADDING = 22.0f, PROMPT_ROUNDING = 12.0f, PROMPT_COLUMN = 420.0f;
constexpr ImU32 PROMPT_TITLE = theme::TEXT_PRIMARY_COL, PROMPT_BODY = theme::TEXT_SECONDARY_COL;

// Writes what is queued, one development after another, until the queue is empty; the thread
// then ends, and the next development starts another.
void drain_writer(DevelopWriter& w) {
  for (;;) {
    DevelopSave next;
    {
      std::lock_guard guard(w.lock);
      if (w.queue.empty()) {
        w.running = false;
        return;
      }
      next = std::move(w.queue.front());
      w.queue.pop_front();
    }
    write_development(next);
  }
}

// Whether the source's file can still be read for another develop.
bool source_developable(const document::RawSource& s) {
  return s.decode && (s.decode->image || s.decode->source_readable) && !s.missing;
}

// The fingerprint the source recorded; a layer holding its file's bytes takes it from them.
std::string source_fingerprint(const document::RawSource& s) {
  if (!s.decode) return {};
  if (!s.decode->fingerprint.empty() || !s.decode->bytes) return s.decode->fingerprint;
  return raw::fingerprint(*s.decode->bytes);
}

bool convert_key_pressed(ImGuiKey key) {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false);
}

}  // namespace

std::optional<fs::path> find_raw_file(std::string_view fingerprint,
                                      const std::optional<fs::path>& hint) {
  if (fingerprint.empty()) return std::nullopt;
  // A file of another photo at the recorded place counts as missing: nothing is written there.
  // A photo moved since is found where the catalogue saw it last.
  return catalog::path_by_fingerprint(fingerprint, hint);
}

void write_development(const DevelopSave& save) {
  develop::DevelopDocument doc;
  doc.fingerprint = save.fingerprint;
  doc.geometry = save.geometry;
  doc.develop = save.develop;
  doc.size = {save.width, save.height};
  doc.has_develop = true;
  if (auto r = develop_text::store_develop(save.path, doc); !r)
    logfile::log(fmt::format("development file of {}: {}", save.path.string(), r.error().message));
  // The catalogue keeps it too, as every stored development: the photo opened from the library
  // comes back with it, and a sidecar that could not be written loses nothing.
  const catalog::Locked locked = catalog::lock();
  if (locked.catalog())
    if (auto kept = catalog::store_develop(locked, *locked.catalog(), save.path, doc,
                                           catalog::now_seconds());
        !kept)
      logfile::log(fmt::format("development of {} in the catalogue: {}", save.path.string(),
                               kept.error().message));
}

void send_development(app::App& app, DevelopSave save) {
  State& st = state(app);
  if (!st.writer) st.writer = std::make_shared<DevelopWriter>();
  const std::shared_ptr<DevelopWriter> w = st.writer;
  {
    std::lock_guard guard(w->lock);
    w->queue.push_back(std::move(save));
    if (w->running) return;
    w->running = true;
  }
  if (app.hooks.spawn && app.hooks.spawn("developments", [w] { drain_writer(*w); })) return;
  drain_writer(*w);
}

void convert_to_image_start(app::App& app, app::Ui& ui) {
  if (!app.active || app.active->doc.editing_mask) return;
  const document::Document& doc = app.active->doc;
  const document::Layer* l = doc.content.active_layer();
  if (!l || !l->raw) return;
  std::optional<fs::path> hint = l->raw->decode ? l->raw->decode->path : std::nullopt;
  if (!hint) hint = doc.file_path;
  if (auto found = find_raw_file(source_fingerprint(*l->raw), hint)) {
    convert_to_image_when_ready(app, ui, l->id, std::move(found));
    return;
  }
  state(app).convert_prompt = ConvertPrompt{doc.id, l->id, l->name};
}

void convert_to_image_when_ready(app::App& app, app::Ui& ui, std::uint64_t layer,
                                 std::optional<fs::path> path) {
  State& st = state(app);
  if (app.active) {
    // The image layer takes the photo, never the fringe view's grey: with the view off the
    // layer is stale, and the conversion waits for its develop.
    for (document::DocumentContent* stack : {&app.active->doc.content, &app.active->doc.reduced})
      if (const auto at = stack->index_of(layer))
        if (document::Layer& l = stack->layers[*at]; l.raw && l.raw->develop.defringe.view) {
          develop::Develop photo = l.raw->develop;
          photo.defringe.view = false;
          app::store_develop(*stack, l, std::move(photo));
        }
    st.conversion = PendingConversion{app.active->doc.id, layer, std::move(path)};
    if (st.session) st.session->full_size_for = app.active->doc.id;
  }
  if (convert_to_image(app, ui)) return;
  app.toast(ui, app.tr("raw.image.layer.wait"), false);
  ui.repaint_after(0.0);
}

bool convert_to_image(app::App& app, app::Ui& ui) {
  State& st = state(app);
  if (!st.conversion) return true;
  // The conversion is of one document's layer: it waits while another tab is in front and is
  // dropped with its document.
  if (!app.find_tab_by_document_id(st.conversion->document).first) {
    st.conversion.reset();
    return true;
  }
  if (!app.active || app.active->doc.id != st.conversion->document) return false;
  document::Document& doc = app.active->doc;
  const std::uint64_t id = st.conversion->layer;
  const auto at = doc.content.index_of(id);
  if (!at || !doc.content.layers[*at].raw) {
    st.conversion.reset();
    return true;
  }
  const document::Layer& l = doc.content.layers[*at];
  const document::RawSource& source = *l.raw;
  // Pixels of other settings would bake an old development into the image: wait for the
  // session to develop every stale raw layer at full size, or give up when none can be.
  if (source.key != document::NO_DEVELOP_KEY && source_developable(source) && l.pixels() &&
      session::current_key(doc.content, l) != source.key) {
    const auto& layers = doc.content.layers;
    for (std::size_t i = 0; i < layers.size(); ++i)
      if (session::is_stale(doc.content, layers[i]) && st.session &&
          st.session->can_develop(layers, i, session::current_key(doc.content, layers[i])))
        return false;
    if (st.session && st.session->busy_for_conversion()) return false;
    st.conversion.reset();
    app.toast(ui, app.tr("raw.image.layer.failed"), true);
    return true;
  }

  const document::RawSource copy = source;
  const std::optional<fs::path> path = st.conversion->path;
  if (l.pixels()) {
    if (path) {
      const raster::Rgba16Raster& px = *l.pixels();
      send_development(app, DevelopSave{source_fingerprint(copy), copy.develop, copy.geometry,
                                        px.width(), px.height(), *path});
    }
    app.push_history("h.raw.image.layer");
  }
  st.conversion.reset();
  const bool changed = document::drop_raw_source(doc, id);
  if (changed) {
    const document::Layer* active = doc.content.active_layer();
    doc.editing_mask = !active || !active->is_pixels();
    doc.view_dirty = true;
    doc.thumbnails_dirty = true;
  }
  if (st.session) st.session->forget_source(copy);
  if (changed)
    app.toast(ui, app.tr(path ? "raw.image.layer.done" : "raw.image.layer.done.alone"), false);
  return true;
}

void poll_conversion(app::App& app, app::Ui& ui) {
  if (state(app).conversion) convert_to_image(app, ui);
}

bool convert_missing_cancel(const app::App& app) {
  const std::string cancel = app.tr("cancel");
  ui::same_line_right(ImGui::CalcTextSize(cancel.c_str()).x +
                      2.0f * ImGui::GetStyle().FramePadding.x);
  return ui::accent_button(cancel);
}

std::uint8_t convert_missing_buttons(const app::App& app) {
  std::uint8_t answer = 2;
  if (ImGui::Button(app.tr("raw.convert.anyway").c_str())) answer = 1;
  ImGui::SameLine();
  if (convert_missing_cancel(app)) answer = 0;
  // The safe choice is the default: Enter cancels as Escape does.
  if (convert_key_pressed(ImGuiKey_Escape) || convert_key_pressed(ImGuiKey_Enter) ||
      convert_key_pressed(ImGuiKey_KeyPadEnter))
    answer = 0;
  return answer;
}

std::uint8_t convert_missing_dialog(const app::App& app, std::string_view layer_name) {
  ImGui::PushFont(theme::font(theme::Family::Semibold, 16.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, PROMPT_TITLE);
  ImGui::TextUnformatted(app.tr("raw.convert.missing.title").c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::Dummy({0.0f, 6.0f});
  ImGui::PushFont(theme::font(theme::Family::Proportional, 13.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, PROMPT_BODY);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + PROMPT_COLUMN);
  ImGui::TextUnformatted(text::tr_fmt(app.lang(), "raw.convert.missing.body", layer_name).c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::Dummy({0.0f, 18.0f});
  return convert_missing_buttons(app);
}

bool convert_prompt_open(const app::App& app) {
  return state(app).convert_prompt.has_value();
}

void answer_convert_prompt(app::App& app, app::Ui& ui, std::uint8_t answer) {
  State& st = state(app);
  if (!st.convert_prompt || answer > 1) return;
  const std::uint64_t layer = st.convert_prompt->layer;
  st.convert_prompt.reset();
  if (answer == 1) convert_to_image_when_ready(app, ui, layer, std::nullopt);
}

void convert_prompt(app::App& app, app::Ui& ui) {
  State& st = state(app);
  if (!st.convert_prompt) return;
  // The question belongs to its document: switching to another tab drops it.
  if (!app.active || app.active->doc.id != st.convert_prompt->document) {
    st.convert_prompt.reset();
    return;
  }
  const char* id = "##raw-convert";
  ImGui::OpenPopup(id);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, {0.5f, 0.5f});
  ImGui::SetNextWindowSize({PROMPT_COLUMN + 2 * PROMPT_PADDING, 0.0f});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {PROMPT_PADDING, PROMPT_PADDING});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, PROMPT_ROUNDING);
  const bool open =
      ImGui::BeginPopupModal(id, nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar(2);
  if (!open) return;
  const std::string name = st.convert_prompt->name;
  answer_convert_prompt(app, ui, convert_missing_dialog(app, name));
  if (!state(app).convert_prompt) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void develop_black_and_white(app::App& app) {
  if (!app.active || app.active->doc.editing_mask) return;
  const document::Layer* l = app.active->doc.content.active_layer();
  if (!l || !l->raw) return;
  const document::RawSource& s = *l->raw;
  if (s.develop.scan || s.scan_attached || !source_developable(s)) return;
  // A monochrome sensor has no colour to go back to.
  if (s.shot.no_color && s.develop.bw) return;
  develop::Develop d = s.develop;
  choose_treatment(d, !is_bw(d));
  app.push_history("cmd.raw.bw");
  app.gesture_step_taken = true;
  app::set_develop(app, std::move(d), "cmd.raw.bw");
}

}  // namespace rawui
