#!/usr/bin/python3
"""A plain window for whole-application tests: something to click through to, to type into, or
a dock that keeps a strip of the screen for itself.

Usage: plain-window.py [--geometry WxH+X+Y] [--colour #rrggbb] [--entry] [--dock-bottom N]
  --entry        holds a text entry and asks for the keyboard when shown
  --dock-bottom  a dock along the screen's bottom edge, N pixels high, keeping them
                 (_NET_WM_STRUT_PARTIAL), so the work area ends above it
Prints "ready <window id>" once mapped, "press <x> <y>" (root pixels) for each button press,
"focus in" / "focus out" as the keyboard comes and goes, "key <name>" for each key pressed.
Ends when its standard input closes.
"""
import argparse
import ctypes
import ctypes.util
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402


def say(*words):
    print(*words, flush=True)


def set_strut(xid, bottom, screen_width):
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                     ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    display = xlib.XOpenDisplay(None)
    cardinal = 6  # XA_CARDINAL
    # left, right, top, bottom, then the start and end of each edge's strip
    partial = (ctypes.c_long * 12)(0, 0, 0, bottom, 0, 0, 0, 0, 0, 0, 0, screen_width - 1)
    plain = (ctypes.c_long * 4)(0, 0, 0, bottom)
    xlib.XChangeProperty(display, xid, xlib.XInternAtom(display, b"_NET_WM_STRUT_PARTIAL", 0), cardinal, 32, 0,
                         partial, 12)
    xlib.XChangeProperty(display, xid, xlib.XInternAtom(display, b"_NET_WM_STRUT", 0), cardinal, 32, 0, plain, 4)
    xlib.XFlush(display)
    return display  # kept open: the property stays either way, the display for the process's life


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--geometry", default="300x300+0+0")
    parser.add_argument("--colour", default="#d8dde3")
    parser.add_argument("--entry", action="store_true")
    parser.add_argument("--dock-bottom", type=int, default=0)
    args = parser.parse_args()

    window = Gtk.Window(title="plain-window")
    screen = Gdk.Screen.get_default()
    if args.dock_bottom:
        area = Gdk.Display.get_default().get_primary_monitor().get_geometry()
        width = area.width
        window.set_type_hint(Gdk.WindowTypeHint.DOCK)
        window.set_default_size(width, args.dock_bottom)
        window.move(0, area.height - args.dock_bottom)
    else:
        size, x, y = args.geometry.split("+")
        w, h = size.split("x")
        window.set_default_size(int(w), int(h))
        window.move(int(x), int(y))
    css = Gtk.CssProvider()
    css.load_from_data(f"window {{ background: {args.colour}; }}".encode())
    Gtk.StyleContext.add_provider_for_screen(screen, css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.KEY_PRESS_MASK)
    window.connect("button-press-event",
                   lambda w, e: e.type == Gdk.EventType.BUTTON_PRESS and say("press", int(e.x_root), int(e.y_root)) or False)
    window.connect("focus-in-event", lambda w, e: say("focus", "in") or False)
    window.connect("focus-out-event", lambda w, e: say("focus", "out") or False)
    window.connect("key-press-event", lambda w, e: say("key", Gdk.keyval_name(e.keyval)) or False)
    if args.entry:
        entry = Gtk.Entry()
        window.add(entry)
    window.realize()
    xid = window.get_window().get_xid()
    keep = []
    if args.dock_bottom:
        keep.append(set_strut(xid, args.dock_bottom, width))

    def mapped(*_):
        say("ready", xid)
        return False

    window.connect("map-event", mapped)
    window.show_all()
    if args.entry:
        window.present()
    GLib.io_add_watch(sys.stdin, GLib.IO_HUP | GLib.IO_IN, lambda *_: Gtk.main_quit() if not sys.stdin.readline() else True)
    Gtk.main()


main()
