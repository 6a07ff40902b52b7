/* A bare pet window for measuring the renderer's cost in WebKitGTK: a transparent, undecorated
 * 160 x 200 window with one web view, like the application's pet window, without the rest of the
 * application.  Usage: renderer-webkit-host URL [hide-after-ms]
 * With hide-after-ms the window is hidden after that long (the pet hidden from the tray).
 * Set up like the application's pet window (default compositing, Skia painting on the CPU);
 * TW_ACCEL=always forces GL compositing, TW_ACCEL=never the non-composited path; TW_SIZE=WxH
 * sizes the window. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

/* The page reports its frame rate in its title. */
static void print_title(WebKitWebView *view, GParamSpec *spec, gpointer data) {
  (void)spec;
  (void)data;
  const char *title = webkit_web_view_get_title(view);
  if (title && *title) {
    g_print("%s\n", title);
    fflush(stdout);
  }
}

static gboolean hide_window(gpointer window) {
  gtk_widget_hide(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    g_printerr("usage: %s URL [hide-after-ms]\n", argv[0]);
    return 2;
  }
  /* The application's engine setup (see host/backends/gtk/web_context.cpp); set values win. */
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  g_setenv("WEBKIT_SKIA_CPU_PAINTING_THREADS", "0", FALSE);
  g_setenv("LP_NUM_THREADS", "0", FALSE);
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_widget_set_app_paintable(window, TRUE);
  GdkVisual *rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
  if (rgba) gtk_widget_set_visual(window, rgba);

  WebKitWebView *view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  const char *accel = g_getenv("TW_ACCEL");
  if (accel && g_str_equal(accel, "always"))
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  else if (accel && g_str_equal(accel, "never"))  /* for the record only: the picture piles up */
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  int width = 160, height = 200;
  const char *size = g_getenv("TW_SIZE");
  if (size && sscanf(size, "%dx%d", &width, &height) != 2) width = 160, height = 200;
  gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "notify::title", G_CALLBACK(print_title), NULL);
  webkit_web_view_load_uri(view, argv[1]);
  gtk_window_move(GTK_WINDOW(window), 100, 100);
  gtk_widget_show_all(window);
  if (argc > 2) g_timeout_add((guint)atoi(argv[2]), hide_window, window);
  gtk_main();
  return 0;
}
