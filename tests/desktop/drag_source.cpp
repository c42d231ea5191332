// A drag source for end-to-end tests: a small window at the top left of the screen that offers
// files as a drag (text/uri-list), and drives the pointer itself through XTest, as a user's hand
// would: press on it, carry the files over to a point, then either release there (a drop) or carry
// them on to an empty corner of the screen and release there (released elsewhere).
//
//   tvn_drag_source drop|elsewhere X Y FILE...
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Point {
  int x, y;
};

struct Plan {
  bool drop = true;
  Point over{960, 600};
  std::vector<std::string> uris;
  std::vector<Point> path;  // pointer positions, one per tick, pressed from the first to the last
  std::size_t step = 0;
  int settle = 0;
  Display* display = nullptr;
};

void line(std::vector<Point>& path, Point from, Point to, int steps) {
  for (int i = 1; i <= steps; ++i) {
    path.push_back({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
  }
}

// Small moves on the spot: the web view asks for the drag's data while the pointer moves there.
void hover(std::vector<Point>& path, Point at, int ticks) {
  for (int i = 0; i < ticks; ++i) path.push_back({at.x + (i % 2 ? 3 : -3), at.y + (i % 3) - 1});
  path.push_back(at);
}

gboolean tick(gpointer data) {
  auto* plan = static_cast<Plan*>(data);
  if (plan->step < plan->path.size()) {
    const Point p = plan->path[plan->step];
    XTestFakeMotionEvent(plan->display, -1, p.x, p.y, CurrentTime);
    if (plan->step == 0) XTestFakeButtonEvent(plan->display, 1, True, CurrentTime);
    if (plan->step + 1 == plan->path.size())
      XTestFakeButtonEvent(plan->display, 1, False, CurrentTime);
    XFlush(plan->display);
    ++plan->step;
    return G_SOURCE_CONTINUE;
  }
  if (++plan->settle < 50) return G_SOURCE_CONTINUE;  // let the drop finish on both sides
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint,
                 gpointer data) {
  auto* plan = static_cast<Plan*>(data);
  std::vector<gchar*> uris;
  for (auto& u : plan->uris) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(selection, uris.data());
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  auto* plan = static_cast<Plan*>(data);
  const Point start{100, 75};
  plan->path.push_back(start);
  hover(plan->path, start, 4);
  line(plan->path, start, plan->over, 40);
  hover(plan->path, plan->over, 40);
  if (!plan->drop) {
    const Point corner{1910, 1190};
    line(plan->path, plan->over, corner, 40);
    hover(plan->path, corner, 20);
  }
  g_timeout_add(
      500,
      +[](gpointer data) -> gboolean {
        g_timeout_add(30, tick, data);
        return G_SOURCE_REMOVE;
      },
      plan);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: tvn_drag_source drop|elsewhere X Y FILE...\n", stderr);
    return 2;
  }
  gtk_init(&argc, &argv);
  Plan plan;
  plan.drop = std::strcmp(argv[1], "drop") == 0;
  plan.over = {std::atoi(argv[2]), std::atoi(argv[3])};
  for (int i = 4; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    plan.uris.emplace_back(uri);
    g_free(uri);
  }
  plan.display = gdk_x11_display_get_xdisplay(gdk_display_get_default());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_widget_set_size_request(box, 200, 150);
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), &plan);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), &plan);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
