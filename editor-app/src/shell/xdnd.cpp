#include "shell/xdnd.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <span>

namespace xdnd {
namespace {

bool lists(std::span<const Atom> types, Atom wanted) {
  for (const Atom t : types)
    if (t == wanted) return true;
  return false;
}

// Whether the drag's source offers files. Up to three types travel in the message itself; a
// source with more sets the message's first flag and lists them all on its own window.
bool offers_files(Display* d, const XClientMessageEvent& m) {
  const Atom uri_list = XInternAtom(d, "text/uri-list", False);
  if ((m.data.l[1] & 1) == 0) {
    const Atom inline_types[] = {static_cast<Atom>(m.data.l[2]), static_cast<Atom>(m.data.l[3]),
                                 static_cast<Atom>(m.data.l[4])};
    return lists(inline_types, uri_list);
  }
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Window source = static_cast<Window>(m.data.l[0]);
  if (XGetWindowProperty(d, source, XInternAtom(d, "XdndTypeList", False), 0, 1024, False, XA_ATOM,
                         &type, &format, &count, &after, &data) != Success)
    return false;
  bool found = false;
  if (data && type == XA_ATOM && format == 32)
    found = lists(std::span(reinterpret_cast<const Atom*>(data), count), uri_list);
  if (data) XFree(data);
  return found;
}

std::optional<Hover> hover_of(Display* display, const XEvent& event) {
  if (!display || event.type != ClientMessage) return std::nullopt;
  const XClientMessageEvent& m = event.xclient;
  if (m.format != 32) return std::nullopt;
  // Xlib keeps interned atoms, so asking again costs no round trip.
  if (m.message_type == XInternAtom(display, "XdndEnter", False))
    return offers_files(display, m) ? std::optional(Hover::Enter) : std::nullopt;
  if (m.message_type == XInternAtom(display, "XdndLeave", False) ||
      m.message_type == XInternAtom(display, "XdndDrop", False))
    return Hover::Leave;
  return std::nullopt;
}

}  // namespace

std::optional<Hover> hover_of(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT) return std::nullopt;
  const SDL_SysWMmsg* m = event.syswm.msg;
  if (!m || m->subsystem != SDL_SYSWM_X11) return std::nullopt;
  return hover_of(m->msg.x11.event.xany.display, m->msg.x11.event);
}

}  // namespace xdnd
