// Finding a program's top-level window by its title and sending it keys, on
// the X display of a test. Include it after any header whose names Xlib's
// macros (None, Status, ...) would clash with.
#ifndef TESTS_SUPPORT_X11WINDOW_H
#define TESTS_SUPPORT_X11WINDOW_H

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace tkltest {

// The first window below `w` (itself included) titled `name`, or 0.
inline Window FindWindow(Display *dpy, Window w, const char *name) {
  char *title = nullptr;
  if (XFetchName(dpy, w, &title) && title) {
    const bool match = std::string(title) == name;
    XFree(title);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = FindWindow(dpy, children[i], name);
    if (children) XFree(children);
  }
  return found;
}

// A press and a release of `sym`, sent to `w`.
inline void SendKey(Display *dpy, Window w, KeySym sym) {
  for (int type : {KeyPress, KeyRelease}) {
    XKeyEvent e{};
    e.type = type;
    e.display = dpy;
    e.window = w;
    e.root = DefaultRootWindow(dpy);
    e.time = CurrentTime;
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(dpy, sym);
    XSendEvent(dpy, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent *>(&e));
  }
  XFlush(dpy);
}

}  // namespace tkltest

#endif
