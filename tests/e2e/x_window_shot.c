/* tv-x-window-shot PID: writes to standard output, as a PNG, what the X server shows of the
 * program's window: the largest mapped top-level window whose _NET_WM_PID is PID, as it is on
 * the screen (cut to the screen where it reaches past it).
 *
 * The window tests judge what a student sees by these pixels. They come from the X server, not
 * from the web view's own snapshot, so that they show what was really painted into the window
 * whichever way the page is drawn (composited with OpenGL or not), and the picture is taken even
 * where the web view's automation would never answer for it.
 *
 * Exit status 0 with the picture written; 2 on a wrong argument or no display; 3 when no such
 * window is mapped; 4 when it cannot be read or written. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <stdio.h>
#include <stdlib.h>

static cairo_status_t write_out(void* closure, const unsigned char* data, unsigned int length) {
  (void)closure;
  return fwrite(data, 1, length, stdout) == length ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

static long window_pid(Display* dpy, Window w, Atom net_wm_pid) {
  Atom type;
  int format;
  unsigned long items;
  unsigned long after;
  unsigned char* prop = NULL;
  long pid = -1;
  if (XGetWindowProperty(dpy, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &prop) ==
          Success &&
      prop != NULL && type == XA_CARDINAL && format == 32 && items == 1) {
    pid = (long)*(unsigned long*)prop;
  }
  if (prop != NULL) XFree(prop);
  return pid;
}

/* A window that goes away while it is looked at must not end this program. */
static int ignore_errors(Display* dpy, XErrorEvent* e) {
  (void)dpy;
  (void)e;
  return 0;
}

int main(int argc, char** argv) {
  char* end = NULL;
  const long want = argc == 2 ? strtol(argv[1], &end, 10) : 0;
  if (argc != 2 || end == argv[1] || *end != '\0' || want <= 0) {
    fprintf(stderr, "usage: tv-x-window-shot PID\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (dpy == NULL) {
    fprintf(stderr, "tv-x-window-shot: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  const Window root = DefaultRootWindow(dpy);
  const Atom net_wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  Window root_back;
  Window parent;
  Window* children = NULL;
  unsigned int n = 0;
  Window best = 0;
  XWindowAttributes best_attrs;
  long best_area = 0;
  if (XQueryTree(dpy, root, &root_back, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; i++) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable || a.class != InputOutput) continue;
      if (window_pid(dpy, children[i], net_wm_pid) != want) continue;
      const long area = (long)a.width * a.height;
      if (area > best_area) {
        best = children[i];
        best_attrs = a;
        best_area = area;
      }
    }
  }
  if (children != NULL) XFree(children);
  if (best == 0) {
    fprintf(stderr, "tv-x-window-shot: no mapped window of process %ld\n", want);
    return 3;
  }

  /* Only the part inside the screen can be read. */
  const int screen_w = DisplayWidth(dpy, DefaultScreen(dpy));
  const int screen_h = DisplayHeight(dpy, DefaultScreen(dpy));
  int width = best_attrs.width;
  int height = best_attrs.height;
  if (best_attrs.x + width > screen_w) width = screen_w - best_attrs.x;
  if (best_attrs.y + height > screen_h) height = screen_h - best_attrs.y;
  if (width <= 0 || height <= 0) {
    fprintf(stderr, "tv-x-window-shot: the window of process %ld is off the screen\n", want);
    return 3;
  }

  cairo_surface_t* window =
      cairo_xlib_surface_create(dpy, best, best_attrs.visual, best_attrs.width, best_attrs.height);
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(picture);
  cairo_set_source_surface(cr, window, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(picture);
  int rc = 0;
  if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_write_to_png_stream(picture, write_out, NULL) != CAIRO_STATUS_SUCCESS || fflush(stdout) != 0) {
    fprintf(stderr, "tv-x-window-shot: the window of process %ld could not be read or written\n", want);
    rc = 4;
  }
  cairo_surface_destroy(picture);
  cairo_surface_destroy(window);
  XCloseDisplay(dpy);
  return rc;
}
