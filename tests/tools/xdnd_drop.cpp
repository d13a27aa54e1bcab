// xdnd-drop WINDOW PATH...: drops the files on an X11 window the way a file
// manager does (XDND, version 5, type text/uri-list), and waits until the
// window reports the drop finished. xdnd-drop --close WINDOW asks the
// window to close (WM_DELETE_WINDOW). WINDOW is an X window id (decimal or
// 0x hex). Test tool: exit 0 on success, 1 on a failure, 2 on usage.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Bounds the whole exchange after the position message, not each wait: the deadline is fixed once,
// before the event loop.
constexpr auto kTimeout = std::chrono::seconds(10);

std::string uri_of(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // The byte must be unsigned: a negative char would be invalid for isalnum and would give a
  // negative index into kHex.
  for (unsigned char c : std::filesystem::absolute(path).string()) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Format 32 carries the five values as longs. With an empty event mask the server delivers the
// event to the client that created the target window.
void send_client(Display* d, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = d;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(d, target, False, NoEventMask, &e);
  XFlush(d);
}

int fail(const char* what) {
  std::fprintf(stderr, "xdnd-drop: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: xdnd-drop WINDOW PATH... | xdnd-drop --close WINDOW\n", stderr);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return fail("no display");
  const bool close = std::strcmp(argv[1], "--close") == 0;
  // Base 0 takes both decimal and 0x hex. The argc check above covers argv[2] in the --close form
  // too.
  const Window target = std::strtoul(argv[close ? 2 : 1], nullptr, 0);
  if (close) {
    send_client(d, target, XInternAtom(d, "WM_PROTOCOLS", False), XInternAtom(d, "WM_DELETE_WINDOW", False),
                CurrentTime, 0, 0, 0);
    XCloseDisplay(d);
    return 0;
  }

  const Atom aware = XInternAtom(d, "XdndAware", False);
  const Atom enter = XInternAtom(d, "XdndEnter", False);
  const Atom position = XInternAtom(d, "XdndPosition", False);
  const Atom status = XInternAtom(d, "XdndStatus", False);
  const Atom drop = XInternAtom(d, "XdndDrop", False);
  const Atom finished = XInternAtom(d, "XdndFinished", False);
  const Atom selection = XInternAtom(d, "XdndSelection", False);
  const Atom copy = XInternAtom(d, "XdndActionCopy", False);
  const Atom uri_list = XInternAtom(d, "text/uri-list", False);

  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // A missing property still returns Success, with a count of 0, so both tests are needed.
  if (XGetWindowProperty(d, target, aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) != Success ||
      count == 0) {
    return fail("the window does not accept drops");
  }
  // Speaks the lower of the two versions: a window announcing 3 gets 3, one announcing 6 gets 5.
  // Xlib hands back format 32 items as longs, hence the read through Atom.
  const long version = std::min<long>(5, *reinterpret_cast<Atom*>(data));
  XFree(data);

  std::string payload;
  for (int i = 2; i < argc; ++i) payload += uri_of(argv[i]) + "\r\n";

  // Never mapped; it exists to own the selection and to be the source id in the messages, so it
  // must live until the drop ends.
  const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  // Ownership comes before the drop, since the target fetches the file list by asking this
  // selection's owner.
  XSetSelectionOwner(d, selection, source, CurrentTime);
  XWindowAttributes attrs{};
  XGetWindowAttributes(d, target, &attrs);
  int root_x = 0, root_y = 0;
  Window child = 0;
  // The position message needs root coordinates, so the target's centre is translated.
  XTranslateCoordinates(d, target, DefaultRootWindow(d), attrs.width / 2, attrs.height / 2, &root_x, &root_y, &child);

  // The version sits in the top byte: 5 gives 0x05000000. The low bit stays clear because the
  // single type fits in the message itself.
  send_client(d, target, enter, static_cast<long>(source), version << 24, static_cast<long>(uri_list), 0, 0);
  // x goes in the high 16 bits and y in the low: (300, 200) is 0x012C00C8.
  send_client(d, target, position, static_cast<long>(source), 0, (root_x << 16) | root_y, CurrentTime,
              static_cast<long>(copy));
  bool dropped = false;
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // XNextEvent would block past the deadline, so an empty queue sleeps 5 ms and checks the time
    // again.
    if (!XPending(d)) {
      struct timespec pause{0, 5'000'000};
      nanosleep(&pause, nullptr);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    // The dropped flag keeps a repeated status from sending a second drop.
    if (e.type == ClientMessage && e.xclient.message_type == status && !dropped) {
      if (!(e.xclient.data.l[1] & 1)) return fail("the window refused the drop");
      send_client(d, target, drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
      dropped = true;
    } else if (e.type == SelectionRequest) {
      const XSelectionRequestEvent& req = e.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = req.requestor;
      reply.xselection.selection = req.selection;
      reply.xselection.target = req.target;
      reply.xselection.time = req.time;
      // None tells the requestor the conversion was refused; it stands for any target but the URI
      // list.
      reply.xselection.property = None;
      if (req.target == uri_list) {
        // The data must be on the requestor's window before the notify below, which tells it to
        // read the property.
        XChangeProperty(d, req.requestor, req.property, uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(payload.data()), static_cast<int>(payload.size()));
        reply.xselection.property = req.property;
      }
      XSendEvent(d, req.requestor, False, NoEventMask, &reply);
      XFlush(d);
    } else if (e.type == ClientMessage && e.xclient.message_type == finished) {
      XDestroyWindow(d, source);
      XCloseDisplay(d);
      return 0;
    }
  }
  return fail("the window did not finish the drop in time");
}
