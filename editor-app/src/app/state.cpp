#include "app/state.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <utility>

#include "app/clipboard.hpp"
#include "app/idle.hpp"
#include "app/liquify.hpp"
#include "app/mod.hpp"
#include "app/persp.hpp"
#include "app/state_helpers.hpp"
#include "document/geom.hpp"
#include "document/persp.hpp"
#include "gpu/develop/full.hpp"
#include "gpu/document_composite.hpp"
#include "raster/geom.hpp"
#include "reduced.hpp"
#include "shell/prof.hpp"

#include <SDL2/SDL_keycode.h>

namespace app {

namespace {

using C = Command;
using command::Family;

// The path with "." components and a trailing separator dropped, for comparisons.
fs::path normal_form(const fs::path& p) {
  fs::path out;
  for (const auto& part : p) {
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) {
  return normal_form(a) == normal_form(b);
}

std::optional<document::Composite> gpu_composite(const document::DocumentContent& c,
                                                 std::size_t end) {
  auto r = document::composite_gpu(c, 0, end, true);
  if (!r) return std::nullopt;
  return document::Composite{std::move(r->color), std::move(r->k)};
}

std::optional<document::Composite> sample_rect(const App& app, const raster::Rect& rect) {
  if (!app.active) return std::nullopt;
  if (app.hooks.view_region)
    if (auto read = app.hooks.view_region(app, rect)) return read;
  auto c = document::composite_for_sampling(app.active->doc.content, rect);
  if (!c) return std::nullopt;
  return document::Composite{std::move(c->color), std::move(c->k)};
}

RawFacts raw_facts(const document::RawSource& raw) {
  RawFacts f;
  const develop::Develop& d = raw.develop;
  f.bw = d.bw.has_value();
  f.process = d.process;
  f.look = static_cast<std::uint8_t>(d.look);
  f.noise_luma = d.noise_luma;
  f.noise_color = d.noise_color;
  // A file without colour data (a monochrome sensor's linear DNG) has no colour to mix.
  f.monochrome = raw.shot.no_color;
  f.scan = raw.scan_attached;
  f.decodable = raw.decode && (raw.decode->image || raw.decode->source_readable) && !raw.missing;
  return f;
}

// ---- the frame ----

void App::logic(Ui& ui) {
  // start
  // Input, a held pointer or work in flight make a busy frame; the rest counts from the last.
  const bool input = ui.pointer_held || !ui.keys.empty() || busy() || operation.has_value();
  text_focus = ui.text_focus;
  if (ui.interacting) last_interaction = ui.time;
  if (ui.input || ui.interacting) develop_store.last_input = ui.time;
  continue_save_all_then_quit(ui);
  if (ui.close_requested && !quit_allowed) request_quit(ui);
  // The prompt closes by itself once nothing needs saving any more (every change undone).
  if (dialogs.quit_prompt && modified_documents().empty()) dialogs.quit_prompt = false;
  prof::mark("start");

  // jobs
  call(hooks.poll_jobs, *this, ui);
  for (const auto& p : handlers.polls) p(*this, ui);
  clipboard::poll(*this, ui);
  if (operation) {
    if (!operation->started) operation->started = ui.time;
    BackgroundOp::Reply reply =
        operation->try_receive ? operation->try_receive() : BackgroundOp::Reply{};
    switch (reply.kind) {
      case BackgroundOp::Reply::Done: {
        // Cleared first, so that the closure may start the next operation.
        operation.reset();
        if (reply.apply) reply.apply(*this);
        for (auto& [text, long_] : std::exchange(result_toasts, {}))
          toast(ui, std::move(text), long_);
        break;
      }
      case BackgroundOp::Reply::Pending:
        ui.repaint_after(50.0);
        break;
      case BackgroundOp::Reply::Gone: {
        BackgroundOp op = std::move(*operation);
        operation.reset();
        if (op.restore) op.restore(*this);
        toast(ui, tr("op.failed"), true);
        break;
      }
    }
  }
  prof::mark("jobs");

  // menus: commands queued while these run wait for the next frame
  for (const Command c : std::exchange(queued_commands, {}))
    if (command_allowed(c)) run_command(ui, c);
  release_held_opens();
  prof::mark("menus");

  sessions(ui);
  prof::mark("sessions");

  // A Move drag owns the reduced copy until it ends: refreshing it from the unmoved layers would
  // give a raw layer back its old geometry under the moved pixels, and its develop would then
  // put the unmoved picture back. The drag's end refreshes it.
  if (active && !active->move) document::refresh_reduced(active->doc);
  prof::mark("reduced copy");
  call(hooks.raw, *this, ui);
  prof::mark("raw");
  compare::step(*this, ui);
  updates::poll(*this, ui);
  recovery::step(*this, ui);
  // The idle step's and the develop store's own wake-ups wait for a moment of rest or the next
  // look at the settings: they are not work in flight, so the rest cycle below does not see them.
  const std::optional<double> work_repaint = std::exchange(ui.repaint_ms, std::nullopt);
  idle::step(*this, ui);
  store_developments(*this, ui);
  const std::optional<double> idle_wake = std::exchange(ui.repaint_ms, work_repaint);
  feather_preview(ui);
  prof::mark("misc");
  shortcuts(ui);
  prof::mark("shortcuts");

  if (!ui.pointer_held) gesture_step_taken = false;
  // A wake-up this soon means some work is still being polled.
  rest_step(ui, input || (ui.repaint_ms && *ui.repaint_ms <= REST_POLL_MS));
  if (idle_wake) ui.repaint_after(*idle_wake);

  std::string name = tr("app.name");
  std::optional<std::string> doc_name = active ? std::optional(active->doc.title) : std::nullopt;
  if (!title_doc || *title_doc != doc_name || title_app != name) {
    ui.title = doc_name ? fmt::format("{} \u2014 {}", *doc_name, name) : name;
    title_doc = std::move(doc_name);
    title_app = std::move(name);
  }
}

void App::rest_step(Ui& ui, bool busy_frame) {
  if (busy_frame) {
    rest_since = ui.time;
    rest_stage = 0;
  }
  const double rested = ui.time - rest_since;
  if (rest_stage < 1 && rested >= REST_TRIM_S) {
    call(hooks.trim_caches, *this);
    rest_stage = 1;
  }
  if (rest_stage < 2 && rested >= REST_RELEASE_S) {
    call(hooks.release_caches, *this);
    rest_stage = 2;
  }
  // A frame at each step's moment, since nothing else may wake the window while it rests.
  if (rest_stage < 2)
    ui.repaint_after(((rest_stage == 0 ? REST_TRIM_S : REST_RELEASE_S) - rested) * 1000.0 + 20.0);
}

namespace {

// The brush size and hardness keys, read together with their modifiers rather than one by one.
bool brush_key(Command c) {
  return c == C::BrushSmaller || c == C::BrushBigger || c == C::BrushSofter || c == C::BrushHarder;
}

}  // namespace

void App::shortcuts(Ui& ui) {
  using namespace command;
  auto& keys = ui.keys;
  const auto pressed = [&](std::uint8_t k) {
    return std::ranges::any_of(keys, [&](const KeyPress& p) { return p.key == k && !p.ctrl; });
  };
  const auto stop = [&] {
    keys.clear();
    remember_brush_tool();
  };
  if (busy()) return stop();
  if (full_screen) {
    // The full-screen photo view reads no key but its own way out.
    if (pressed(key::letter('F')) || pressed(key::Escape) || !active || library.shown)
      leave_full_screen(ui);
    return stop();
  }
  if (module_modal() || ui.text_focus) return stop();

  std::vector<Command> ids;
  for (const Command c : chord_order()) {
    const Chord ch = *shortcut(c);
    const bool exact = key::alnum(ch.key) && ch.command;
    const auto it = std::ranges::find_if(keys, [&](const KeyPress& k) {
      if (k.key != ch.key || k.ctrl != (ch.command || ch.ctrl)) return false;
      if (exact) return k.shift == ch.shift && k.alt == ch.alt;
      // Further Shift or Alt is tolerated; a chord that needs one sorts before those that don't.
      return (!ch.shift || k.shift) && (!ch.alt || k.alt);
    });
    if (it == keys.end()) continue;
    keys.erase(it);
    ids.push_back(c);
  }
  if (const auto it = std::ranges::find_if(
          keys, [](const KeyPress& k) { return k.ctrl && k.key == key::Plus; });
      it != keys.end()) {
    keys.erase(it);
    ids.push_back(C::ZoomIn);
  }
  if (!library.shown) {
    // Enter, Escape and Delete inside the tool or dialog that owns them.
    const bool enter = pressed(key::Enter), escape = pressed(key::Escape);
    const bool del = pressed(key::Delete) || pressed(key::Backspace);
    // A module drawing on the canvas may own the three keys (the grade's polygon window).
    const EditKeys edit{enter, escape, del};
    const bool keys_owned =
        std::ranges::any_of(handlers.edit_keys, [&](const auto& h) { return h(*this, edit); });
    bool escape_taken = keys_owned && escape;
    // Then what a module has armed, in the order the modules were registered.
    if (escape && std::ranges::any_of(handlers.escape, [&](const auto& h) { return h(*this); }))
      escape_taken = true;
    if (active) {
      OpenDocument& od = *active;
      const bool transform = od.transform.has_value();
      std::optional<std::pair<Command, Command>> pair;
      if (od.gradient) {
        if (escape) cancel_gradient();
        if (enter) commit_gradient();
        escape_taken = true;
      } else if (keys_owned) {
        // Taken above.
      } else if (od.perspective)
        pair = {C::ApplyPerspective, C::CancelPerspective};
      else if (od.refine)
        pair = {C::ApplyRefine, C::CancelRefine};
      else if (od.fill)
        pair = {C::ApplyContentFill, C::CancelContentFill};
      else if (od.feather)
        pair = {C::ApplyFeather, C::CancelFeather};
      else if (od.filter)
        pair = {C::ApplyFilter, C::CancelFilter};
      else if (enter) {
        if (od.liquify)
          ids.push_back(C::ApplyLiquify);
        else if (tool == Tool::Pen && !transform)
          end_pen_path();
        else if (tool == Tool::Crop && !transform)
          ids.push_back(C::ApplyCrop);
        else
          ids.push_back(C::ApplyTransform);
      }
      if (pair && enter) ids.push_back(pair->first);
      if (pair && escape) ids.push_back(pair->second);
    }
    const bool quiet = active && (active->filter || active->fill || active->refine);
    if (escape && !escape_taken && !quiet) {
      if (active && active->liquify)
        ids.push_back(C::CancelLiquify);
      else if (tool == Tool::Pen && !(active && active->transform))
        end_pen_path();
      else if (tool == Tool::Crop && !(active && active->transform))
        ids.push_back(C::ResetCrop);
      else
        ids.push_back(C::CancelTransform);
    }
    if (del && !quiet && !keys_owned) {
      const bool points = active && std::ranges::any_of(active->doc.pen_paths, [](const auto& p) {
                            return !p.points.empty();
                          });
      if (tool == Tool::Pen && points) {
        push_history("h.path.edit");
        auto& paths = active->doc.pen_paths;
        if (!paths.back().closed && !paths.back().points.empty())
          paths.back().points.pop_back();
        else
          paths.clear();
      } else {
        ids.push_back(C::DeleteSelected);
      }
    }
    for (const Command c : display_order()) {
      if (brush_key(c)) continue;
      const auto pk = plain_key(c);
      if (!pk) continue;
      for (const KeyPress& k : keys)
        if (k.key == *pk && !k.ctrl && !k.shift && !k.alt) ids.push_back(c);
    }
    bool bracket = false, curly = false, closing = false, shift = false;
    for (const KeyPress& k : keys) {
      if (k.ctrl) continue;
      if (k.key == key::OpenBracket || k.key == key::CloseBracket || k.key == key::OpenCurly ||
          k.key == key::CloseCurly) {
        bracket = true;
        curly = curly || k.key == key::OpenCurly || k.key == key::CloseCurly;
        closing = closing || k.key == key::CloseBracket || k.key == key::CloseCurly;
        shift = shift || k.shift;
      }
    }
    if (bracket) {
      const bool hardness = curly || shift;
      ids.push_back(hardness ? (closing ? C::BrushHarder : C::BrushSofter)
                             : (closing ? C::BrushBigger : C::BrushSmaller));
    }
  }
  keys.clear();
  // A command the state allows but this build lacks still reaches run_command, which says so.
  for (const Command c : ids)
    if (command_allowed(c)) run_command(ui, c);
  remember_brush_tool();
}

std::optional<std::uint8_t> key_from_sdl(std::int32_t k) {
  namespace key = command::key;
  if (k >= SDLK_a && k <= SDLK_z) return key::letter(static_cast<char>('A' + (k - SDLK_a)));
  if (k >= SDLK_0 && k <= SDLK_9) return key::digit(k - SDLK_0);
  if (k >= SDLK_F1 && k <= SDLK_F12) return key::f(1 + (k - SDLK_F1));
  switch (k) {
    case SDLK_DOWN:
      return key::Down;
    case SDLK_LEFT:
      return key::Left;
    case SDLK_RIGHT:
      return key::Right;
    case SDLK_UP:
      return key::Up;
    case SDLK_ESCAPE:
      return key::Escape;
    case SDLK_TAB:
      return key::Tab;
    case SDLK_BACKSPACE:
      return key::Backspace;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return key::Enter;
    case SDLK_SPACE:
      return key::Space;
    case SDLK_INSERT:
      return key::Insert;
    case SDLK_DELETE:
      return key::Delete;
    case SDLK_HOME:
      return key::Home;
    case SDLK_END:
      return key::End;
    case SDLK_PAGEUP:
      return key::PageUp;
    case SDLK_PAGEDOWN:
      return key::PageDown;
    case SDLK_COMMA:
      return key::Comma;
    case SDLK_BACKSLASH:
      return key::Backslash;
    case SDLK_SLASH:
      return key::Slash;
    case SDLK_LEFTBRACKET:
      return key::OpenBracket;
    case SDLK_RIGHTBRACKET:
      return key::CloseBracket;
    case SDLK_BACKQUOTE:
      return key::Backtick;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
      return key::Minus;
    case SDLK_PERIOD:
      return key::Period;
    case SDLK_PLUS:
    case SDLK_KP_PLUS:
      return key::Plus;
    case SDLK_EQUALS:
      return key::Equals;
    case SDLK_SEMICOLON:
      return key::Semicolon;
    case SDLK_QUOTE:
      return key::Quote;
    default:
      return std::nullopt;
  }
}

}  // namespace app
