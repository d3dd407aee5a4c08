// Plays a file manager's part in the X11 drag-and-drop protocol for the window tests: sends a
// window the message a drag of files sends as it enters, or the one it sends as it leaves.
//   xdnd-send WINDOW enter|leave
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "enter") != 0 && std::strcmp(argv[2], "leave") != 0)) {
    std::fprintf(stderr, "usage: xdnd-send WINDOW enter|leave\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "xdnd-send: no display\n");
    return 1;
  }
  const Window target = std::strtoul(argv[1], nullptr, 0);
  const bool enter = std::strcmp(argv[2], "enter") == 0;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = d;
  e.xclient.window = target;
  e.xclient.message_type = XInternAtom(d, enter ? "XdndEnter" : "XdndLeave", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(DefaultRootWindow(d));  // the drag's source
  if (enter) {
    e.xclient.data.l[1] = 5L << 24;  // protocol version 5; the types are in the message
    e.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "text/uri-list", False));
  }
  XSendEvent(d, target, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
  return 0;
}
