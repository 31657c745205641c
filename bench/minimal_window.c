/* The reference for bench/window_bench.sh: the least a program can do to
 * show a page in WebKitGTK. A window of the launcher's size holding a web
 * view that shows one line of HTML, with every setting left at WebKit's
 * default. Whatever the launcher spends above this is its own.
 *
 *   cc -O2 -o minimal_window bench/minimal_window.c $(pkg-config --cflags --libs webkit2gtk-4.1)
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal Window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 740);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><h1>A minimal window</h1>", NULL);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
