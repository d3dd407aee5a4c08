// The two outcomes of the profile dialog on the active document: converting its pixels into
// another working space, or assigning that space to the pixels as they are.

#include "app/state.hpp"
#include "document/convert.hpp"

namespace app {

void App::convert_profile(Ui& ui, color::WorkingSpace to, bool relative) {
  if (!active) return;
  commit_pending_edits();
  if (!active) return;
  // The step comes before the work: a cancelled background conversion takes it back.
  push_history("cmd.profile.convert");
  image_operation(ui, "op.profile", false,
                  [to, relative](document::DocumentContent& c) {
                    document::convert_space(c, to, relative);
                    return true;
                  },
                  {});
}

void App::assign_profile(color::WorkingSpace to) {
  if (!active) return;
  commit_pending_edits();
  if (!active) return;
  push_history("cmd.profile.assign");
  document::Document& d = active->doc;
  d.content.space = static_cast<std::uint8_t>(to);
  // The reduced copy's pixels stay valid, since no pixel changes: it only learns the new space
  // too, so that the refresh finds nothing to scale again.
  d.reduced.space = d.content.space;
  document::refresh_reduced(d);
  document::force_edit_target(d);
  d.view_dirty = true;
  d.thumbnails_dirty = true;
}

}  // namespace app
