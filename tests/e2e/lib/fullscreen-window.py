#!/usr/bin/env python3
"""A plain window of another program that goes full screen, the way a video player does.
Prints "ready <xid>" once shown full screen, then reads commands from standard input, one a
line: "leave" (leaves full screen), "enter" (full screen again), "quit"."""
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('GdkX11', '3.0')
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401


def main():
    win = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else 'full-screen')
    win.set_default_size(400, 300)
    win.connect('destroy', Gtk.main_quit)
    win.show_all()
    win.fullscreen()
    win.present()

    def announce():
        print('ready', win.get_window().get_xid(), flush=True)
        return False

    GLib.timeout_add(300, announce)

    def on_input(source, _condition):
        line = source.readline().strip()
        if line == 'leave':
            win.unfullscreen()
        elif line == 'enter':
            win.fullscreen()
            win.present()
        elif line in ('quit', ''):
            Gtk.main_quit()
            return False
        print('done', line, flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    Gtk.main()


main()
