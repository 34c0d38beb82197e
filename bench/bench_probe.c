// bench-probe: the timing half of scripts/bench.sh. It starts a program itself, so that its clock
// starts at the exec, and reports one figure per run on standard output as "name value" lines.
//
//   bench-probe paint TITLE TIMEOUT_MS -- PROGRAM [ARGUMENTS...]
//     Watches the X display for a top-level window named TITLE (no window manager: the windows
//     are children of the root), then reads the window's pixels every few milliseconds until it
//     shows content. Prints "map_ms", "content_ms", "dark_frames" (all black), "empty_frames" (one
//     colour, not black) and "colours" (of the first content frame). The program is left running;
//     its process id is printed as "pid".
//
//   bench-probe busname NAME TIMEOUT_MS -- PROGRAM [ARGUMENTS...]
//     Watches the session bus and prints "bus_ms" when NAME gets an owner, and "pid".
//
// A frame counts as content when a grid of samples over it holds at least `content_colours`
// colours: a page with text has dozens (anti-aliasing), a cleared or background-only frame has one
// or two. Reading pixels in-process keeps the polling interval at a few milliseconds; spawning
// xwd or xdotool per poll would add tens of milliseconds to every reading.
//
// Exits 0 when the figures were taken, 1 when the condition did not come within TIMEOUT_MS, 2 on
// a usage or set-up error.

#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { content_colours = 12, sample_step = 6, poll_interval_us = 3000, max_colours = 64 };

static double now_ms(void) {
  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  return at.tv_sec * 1000.0 + at.tv_nsec / 1e6;
}

static pid_t spawn(char** argv) {
  pid_t pid = fork();
  if (pid == 0) {
    // The program outlives the probe: it must not hold the probe's output open.
    int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, STDOUT_FILENO);
    execvp(argv[0], argv);
    fprintf(stderr, "bench-probe: cannot run %s\n", argv[0]);
    _exit(127);
  }
  return pid;
}

// True while the child runs; a child that ended is reported once.
static int child_alive(pid_t pid) {
  int status = 0;
  pid_t done = waitpid(pid, &status, WNOHANG);
  if (done == pid) {
    fprintf(stderr, "bench-probe: the program ended early (status %d)\n", status);
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// paint

static int ignore_x_errors(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;  // windows come and go while we look at them
}

static int window_has_title(Display* display, Window window, const char* title) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* value = NULL;
  int same = 0;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &value) == Success &&
      value) {
    same = strcmp((const char*)value, title) == 0;
    XFree(value);
    if (same) return 1;
  }
  char* name = NULL;
  if (XFetchName(display, window, &name) && name) {
    same = strcmp(name, title) == 0;
    XFree(name);
  }
  return same;
}

typedef enum { frame_unreadable, frame_dark, frame_empty, frame_content, frame_partial } FrameKind;

static FrameKind classify(Display* display, Window window, int* colours_out) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    return frame_unreadable;
  }
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return frame_unreadable;
  unsigned long seen[max_colours];
  int colours = 0;
  for (int y = sample_step / 2; y < attributes.height && colours < max_colours; y += sample_step) {
    for (int x = sample_step / 2; x < attributes.width && colours < max_colours; x += sample_step) {
      unsigned long pixel = XGetPixel(image, x, y) & 0xFFFFFF;
      int known = 0;
      for (int i = 0; i < colours && !known; ++i) known = seen[i] == pixel;
      if (!known) seen[colours++] = pixel;
    }
  }
  XDestroyImage(image);
  *colours_out = colours;
  if (colours >= content_colours) return frame_content;
  if (colours == 1) return seen[0] == 0 ? frame_dark : frame_empty;
  return frame_partial;
}

static int run_paint(const char* title, double timeout_ms, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "bench-probe: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const double start = now_ms();
  pid_t pid = spawn(argv);
  printf("pid %d\n", (int)pid);
  Window found = None;
  double map_ms = -1;
  // Wait for the window's MapNotify on the root; its title may be set just before mapping.
  while (found == None) {
    if (now_ms() - start > timeout_ms || !child_alive(pid)) {
      fprintf(stderr, "bench-probe: no window named %s\n", title);
      return 1;
    }
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && !event.xmap.override_redirect &&
          window_has_title(display, event.xmap.window, title)) {
        found = event.xmap.window;
        map_ms = now_ms() - start;
        break;
      }
    }
    if (found == None) usleep(1000);
  }

  int dark = 0, empty = 0, colours = 0;
  double content_ms = -1;
  while (content_ms < 0) {
    if (now_ms() - start > timeout_ms) {
      fprintf(stderr, "bench-probe: no content in the window\n");
      return 1;
    }
    int counted = 0;
    switch (classify(display, found, &counted)) {
      case frame_content:
        content_ms = now_ms() - start;
        colours = counted;
        break;
      case frame_dark: ++dark; break;
      case frame_empty: ++empty; break;
      default: break;
    }
    if (content_ms < 0) usleep(poll_interval_us);
  }
  printf("map_ms %.1f\ncontent_ms %.1f\ndark_frames %d\nempty_frames %d\ncolours %d\n", map_ms, content_ms, dark,
         empty, colours);
  XCloseDisplay(display);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// busname

typedef struct {
  const char* name;
  double owned_ms;
  GMainLoop* loop;
} BusWatch;

static void on_owner_changed(GDBusConnection* connection, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* signal, GVariant* parameters, gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)signal;
  BusWatch* watch = data;
  const gchar *name, *old_owner, *new_owner;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (strcmp(name, watch->name) == 0 && *new_owner && watch->owned_ms < 0) {
    watch->owned_ms = now_ms();
    g_main_loop_quit(watch->loop);
  }
}

static gboolean on_timeout(gpointer data) {
  g_main_loop_quit(((BusWatch*)data)->loop);
  return G_SOURCE_REMOVE;
}

static int run_busname(const char* name, double timeout_ms, char** argv) {
  GError* error = NULL;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "bench-probe: no session bus: %s\n", error->message);
    return 2;
  }
  BusWatch watch = {name, -1, g_main_loop_new(NULL, FALSE)};
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                     "/org/freedesktop/DBus", name, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed,
                                     &watch, NULL);
  // The subscription must be in place at the bus before the program can own the name.
  g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetId", NULL, NULL, G_DBUS_CALL_FLAGS_NONE, -1, NULL, NULL);
  const double start = now_ms();
  pid_t pid = spawn(argv);
  printf("pid %d\n", (int)pid);
  g_timeout_add((guint)timeout_ms, on_timeout, &watch);
  g_main_loop_run(watch.loop);
  if (watch.owned_ms < 0) {
    fprintf(stderr, "bench-probe: %s got no owner\n", name);
    return 1;
  }
  printf("bus_ms %.1f\n", watch.owned_ms - start);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 6 || strcmp(argv[4], "--") != 0) {
    fprintf(stderr, "usage: bench-probe paint|busname TITLE|NAME TIMEOUT_MS -- PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  const double timeout_ms = atof(argv[3]);
  if (strcmp(argv[1], "paint") == 0) return run_paint(argv[2], timeout_ms, argv + 5);
  if (strcmp(argv[1], "busname") == 0) return run_busname(argv[2], timeout_ms, argv + 5);
  fprintf(stderr, "bench-probe: unknown mode %s\n", argv[1]);
  return 2;
}
