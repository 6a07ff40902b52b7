// Real input for a kwin_wayland session: KWin's fake-input protocol (the compositor's own
// pointer; XTEST would move only XWayland's). KWin grants it to any client when
// KWIN_WAYLAND_NO_PERMISSION_CHECKS=1. lib/with-desktop --kwin-wayland builds it.
//
// Reads one command a line on standard input and answers each with "ok" (or "error: ...") on
// standard output, like lib/remote-input.py:
//   to X Y [STEPS [MS]]  the pointer to (X, Y) in screen pixels, in STEPS moves MS ms apart
//   button N down|up     mouse button N (1 left, 2 middle, 3 right)
//   key CODE down|up     a key by its evdev code, e.g. 1 (Escape)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input* fake;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  (void)data;
  if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
    fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, version < 4 ? version : 4);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener listener = {global, global_remove};

static void pause_ms(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

int main(void) {
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "fake-input: no Wayland display\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, NULL);
  wl_display_roundtrip(display);
  if (!fake) {
    fprintf(stderr, "fake-input: the compositor offers no org_kde_kwin_fake_input\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(fake, "tidewisp tests", "whole-application tests");

  static const uint32_t buttons[] = {0, 0x110, 0x112, 0x111};  // evdev BTN_LEFT, BTN_MIDDLE, BTN_RIGHT
  double x = -1, y = -1;
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    char op[16] = "", state[16] = "";
    int a = 0, b = 0, steps = 1, ms = 0;
    if (sscanf(line, "%15s", op) != 1) continue;
    int ok = 1;
    if (strcmp(op, "to") == 0 && sscanf(line, "%*s %d %d %d %d", &a, &b, &steps, &ms) >= 2) {
      if (steps < 1 || x < 0) steps = 1;
      for (int i = 1; i <= steps; i++) {
        if (i > 1 && ms > 0) pause_ms(ms);
        const double nx = x < 0 ? a : x + (a - x) * i / steps, ny = y < 0 ? b : y + (b - y) * i / steps;
        org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_double(nx), wl_fixed_from_double(ny));
        wl_display_flush(display);
      }
      x = a;
      y = b;
    } else if (strcmp(op, "button") == 0 && sscanf(line, "%*s %d %15s", &a, state) == 2 && a >= 1 && a <= 3) {
      org_kde_kwin_fake_input_button(fake, buttons[a], strcmp(state, "down") == 0 ? 1 : 0);
    } else if (strcmp(op, "key") == 0 && sscanf(line, "%*s %i %15s", &a, state) == 2) {
      org_kde_kwin_fake_input_keyboard_key(fake, (uint32_t)a, strcmp(state, "down") == 0 ? 1 : 0);
    } else {
      ok = 0;
    }
    // A round trip: the compositor has taken the request when we answer.
    if (wl_display_roundtrip(display) < 0) {
      printf("error: the compositor is gone\n");
      fflush(stdout);
      return 1;
    }
    printf(ok ? "ok\n" : "error: unknown command\n");
    fflush(stdout);
  }
  wl_display_disconnect(display);
  return 0;
}
