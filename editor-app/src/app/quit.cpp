/*
 * Decides whether the window may close, and saves documents on the way out. A close request is
 * held back while work runs or unsaved documents remain. Saving all goes one document at a time
 * and ends by making the request again, so its checks are repeated.
 */
#include "app/state.hpp"

namespace app {

// ---- quitting ----

std::vector<std::string> App::modified_documents() const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < tabs.size(); ++i)
    if (const OpenDocument* d = document_at(i); d && d->needs_saving())
      names.push_back(d->doc.title);
  return names;
}

void App::request_quit(Ui& ui) {
  if (operation || merge_running || library.worker_running) {
    ui.cancel_close = true;
    toast(ui, tr("op.quit.wait"), false);
    ui.raise = true;
    return;
  }
  // Held back by default; only the path that passes both checks below lifts it.
  ui.cancel_close = true;
  if (file_job) {
    quit_after_file_job = true;
    toast(ui, tr("quit.after.save"), false);
    ui.raise = true;
    return;
  }
  if (!modified_documents().empty()) {
    dialogs.quit_prompt = true;
    ui.raise = true;
    return;
  }
  quit_allowed = true;
  ui.cancel_close = false;
  ui.close = true;
}

void App::quit_save_all(Ui& ui) {
  // The prompts offer Save only with the save hook; nothing may look saved that was not.
  if (!can_save()) return;
  dialogs.quit_prompt = false;
  save_all_then_quit = true;
  continue_save_all_then_quit(ui);
}

void App::close_prompt_save(Ui& ui) {
  if (!close_prompt) return;
  if (!can_save()) return;
  if (file_job) {
    // The running job's own words ("Saving …", "Exporting …"): the user learns what to wait for.
    toast(ui, text::tr_fmt(lang(), "busy.wait", file_job->label), true);
    return;
  }
  const std::uint64_t id = *close_prompt;
  const auto [found, index] = find_tab_by_document_id(id);
  close_prompt.reset();
  if (!found) return;
  select_tab(index);
  // Set before the hook runs, so it is in place should the save end within the call; a false
  // result takes it back.
  close_after_save = id;
  if (!hooks.save(*this, ui, false)) close_after_save.reset();
}

void App::quit_without_saving(Ui& ui) {
  dialogs.quit_prompt = false;
  quit_allowed = true;
  ui.close = true;
}

// Starts at most one save per call and does nothing while a file job runs, so it has to be called
// again after each save; one refused save ends the chain.
void App::continue_save_all_then_quit(Ui& ui) {
  if (!save_all_then_quit || file_job) return;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const OpenDocument* d = document_at(i);
    if (!d || !d->needs_saving()) continue;
    select_tab(i);
    if (!hooks.save || !hooks.save(*this, ui, false)) save_all_then_quit = false;
    return;
  }
  save_all_then_quit = false;
  request_quit(ui);
}

}  // namespace app
