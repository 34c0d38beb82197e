// bare-webkit: the floor that scripts/bench.sh compares the Assistant with. A GTK window with one
// WebKitGTK view that shows a small static page, with the toolkit's default settings throughout.
// The window is titled "Bare WebKit" and is the size of the Assistant's. With --hidden the view
// loads its page in a window that is never shown, as the Assistant's does when it starts in the
// tray.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Bare WebKit</title>"
    "<style>body{margin:0;font:15px sans-serif;background:#f4f3ef;color:#1d2521}"
    "header{background:#1d2521;color:#f4f3ef;padding:14px 24px}main{padding:24px}</style></head>"
    "<body><header><h1>Morvantide Ro Assistant</h1></header><main><h2>Overview</h2>"
    "<p>The server is running. This page is static: it measures what a web view alone costs.</p>"
    "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.</p></main>"
    "</body></html>";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  gboolean hidden = argc > 1 && g_strcmp0(argv[1], "--hidden") == 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKit");
  gtk_window_set_default_size(GTK_WINDOW(window), 880, 660);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  if (hidden) {
    gtk_widget_show(view);
  } else {
    gtk_widget_show_all(window);
  }
  gtk_main();
  return 0;
}
