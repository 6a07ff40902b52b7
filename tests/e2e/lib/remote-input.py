#!/usr/bin/python3
"""Real input for a mutter or gnome-shell Wayland session, through the compositor's own
remote-desktop session on the session bus (XTEST would move only XWayland's pointer, which the
compositor never sees). Also takes gnome-shell's screenshots.

Reads one command a line on standard input and answers each with "ok" (or "error: ...") on
standard output:
  home              the pointer to the top-left corner (0, 0)
  to X Y [STEPS [MS]]  the pointer to (X, Y) in screen pixels, in STEPS relative moves
                    (default 1), MS milliseconds apart (default 0)
  button N down|up  mouse button N (1 left, 2 middle, 3 right)
  key KEYSYM down|up  a key by its X keysym, e.g. 0xff1b (Escape)
  shot FILE         a screenshot of the whole screen into FILE (PNG): gnome-shell's own, under
                    mutter alone one frame of its screen cast (through PipeWire), under
                    kwin_wayland KWin's own (ScreenShot2)
Relative motion from a corner is exact: the compositor adds no acceleration to it.
"""
import os
import subprocess
import sys
import threading
import time

import gi

gi.require_version('Gst', '1.0')
from gi.repository import Gio, GLib, Gst  # noqa: E402

BUTTONS = {1: 0x110, 2: 0x112, 3: 0x111}  # evdev BTN_LEFT, BTN_MIDDLE, BTN_RIGHT

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(dest, path, iface, method, args=None, reply=None):
    return bus.call_sync(dest, path, iface, method, args, reply and GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 10000, None)


session_path = None


def session(method, args):
    global session_path
    if session_path is None:
        session_path = call('org.gnome.Mutter.RemoteDesktop', '/org/gnome/Mutter/RemoteDesktop',
                            'org.gnome.Mutter.RemoteDesktop', 'CreateSession', None, '(o)').unpack()[0]
        call('org.gnome.Mutter.RemoteDesktop', session_path, 'org.gnome.Mutter.RemoteDesktop.Session',
             'Start')
    call('org.gnome.Mutter.RemoteDesktop', session_path, 'org.gnome.Mutter.RemoteDesktop.Session',
         method, args)


owns_screenshot_name = False
cast_node = None


def has_name(name):
    return call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'NameHasOwner',
                GLib.Variant('(s)', (name,)), '(b)').unpack()[0]


def cast_frame(file):
    """One frame of a screen cast of the monitor, through PipeWire, as PNG."""
    global cast_node
    if cast_node is None:
        cast = 'org.gnome.Mutter.ScreenCast'
        path = bus.call_sync(cast, '/org/gnome/Mutter/ScreenCast', cast, 'CreateSession',
                             GLib.Variant('(a{sv})', ({},)), GLib.VariantType('(o)'), 0, 10000, None).unpack()[0]
        stream = bus.call_sync(cast, path, cast + '.Session', 'RecordMonitor',
                               GLib.Variant('(sa{sv})', ('', {'cursor-mode': GLib.Variant('u', 0)})),
                               GLib.VariantType('(o)'), 0, 10000, None).unpack()[0]
        loop = GLib.MainLoop()
        nodes = []

        def added(_conn, _sender, _path, _iface, _signal, params):
            nodes.append(params.unpack()[0])
            loop.quit()

        bus.signal_subscribe(None, cast + '.Stream', 'PipeWireStreamAdded', stream, None, 0, added)
        bus.call_sync(cast, path, cast + '.Session', 'Start', None, None, 0, 10000, None)
        GLib.timeout_add(10000, loop.quit)
        loop.run()
        if not nodes:
            raise RuntimeError('the screen cast has no PipeWire stream')
        cast_node = nodes[0]
        Gst.init(None)
    pipeline = Gst.parse_launch(f'pipewiresrc path={cast_node} num-buffers=1 ! videoconvert ! pngenc ! '
                                'filesink name=out')
    pipeline.get_by_name('out').set_property('location', file)
    pipeline.set_state(Gst.State.PLAYING)
    msg = pipeline.get_bus().timed_pop_filtered(10 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    if msg is None or msg.type == Gst.MessageType.ERROR:
        raise RuntimeError(f'no frame from the screen cast: {msg and msg.parse_error()[0].message}')


def kwin_shot(file):
    """KWin's screenshot of the screen under the pointer: raw pixels through a pipe."""
    read, write = os.pipe()
    fds = Gio.UnixFDList.new()
    index = fds.append(write)
    os.close(write)  # the list holds its own copy
    # Read while KWin writes: the picture is larger than a pipe holds.
    chunks = []
    reader = threading.Thread(target=lambda: chunks.append(os.fdopen(read, 'rb').read()))
    reader.start()
    reply, _ = bus.call_with_unix_fd_list_sync(
        'org.kde.KWin', '/org/kde/KWin/ScreenShot2', 'org.kde.KWin.ScreenShot2', 'CaptureActiveScreen',
        GLib.Variant('(a{sv}h)', ({}, index)), GLib.VariantType('(a{sv})'), 0, 10000, fds, None)
    del fds  # our copy of the write end: the reader sees the end once KWin closes its own
    reader.join(10)
    if reader.is_alive() or not chunks:
        raise RuntimeError('KWin sent no picture')
    data = chunks[0]
    meta = reply.unpack()[0]
    width, height, stride = meta['width'], meta['height'], meta['stride']
    rows = b''.join(data[y * stride:y * stride + width * 4] for y in range(height))
    # QImage's 32-bit formats, in memory on this little-endian machine: B, G, R, A.
    subprocess.run(['convert', '-size', f'{width}x{height}', '-depth', '8', 'bgra:-', '-alpha', 'off', file],
                   input=rows, check=True)


def screenshot(file):
    if has_name('org.kde.KWin'):
        return kwin_shot(file)
    if not has_name('org.gnome.Shell.Screenshot'):
        return cast_frame(file)
    # gnome-shell answers its screenshot interface only to a few well-known names.
    global owns_screenshot_name
    if not owns_screenshot_name:
        got = call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                   'RequestName', GLib.Variant('(su)', ('org.gnome.Screenshot', 4)), '(u)').unpack()[0]
        if got not in (1, 4):
            raise RuntimeError(f'could not own org.gnome.Screenshot ({got})')
        owns_screenshot_name = True
    ok, used = call('org.gnome.Shell.Screenshot', '/org/gnome/Shell/Screenshot', 'org.gnome.Shell.Screenshot',
                    'Screenshot', GLib.Variant('(bbs)', (False, False, file)), '(bs)').unpack()
    if not ok:
        raise RuntimeError(f'screenshot refused ({used})')


x = y = None


def move(dx, dy):
    session('NotifyPointerMotionRelative', GLib.Variant('(dd)', (float(dx), float(dy))))


def main():
    global x, y
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            op = words[0]
            if op == 'home':
                move(-100000, -100000)
                x = y = 0
            elif op == 'to':
                if x is None:
                    move(-100000, -100000)
                    x = y = 0
                tx, ty = int(words[1]), int(words[2])
                steps = int(words[3]) if len(words) > 3 else 1
                pause = int(words[4]) / 1000 if len(words) > 4 else 0
                for i in range(1, steps + 1):
                    if i > 1 and pause:
                        time.sleep(pause)
                    nx = x + round((tx - x) * 1 / (steps - i + 1))
                    ny = y + round((ty - y) * 1 / (steps - i + 1))
                    move(nx - x, ny - y)
                    x, y = nx, ny
            elif op == 'button':
                session('NotifyPointerButton', GLib.Variant('(ib)', (BUTTONS[int(words[1])], words[2] == 'down')))
            elif op == 'key':
                session('NotifyKeyboardKeysym', GLib.Variant('(ub)', (int(words[1], 0), words[2] == 'down')))
            elif op == 'shot':
                screenshot(words[1])
            else:
                raise ValueError(f'unknown command {op}')
            print('ok', flush=True)
        except Exception as err:  # the test reads the reason
            print(f'error: {err}'.replace('\n', ' '), flush=True)


main()
