#!/usr/bin/env python3
"""Samples a rectangle of the X screen at a steady pace, straight from the X server (libX11 via
ctypes, a few milliseconds a grab). Prints "ready" once the first frame is taken (starting Python
can take seconds on a busy machine: wait for it before starting what is to be watched), then,
at the end, one JSON line: [[wall-clock ms since the epoch, digest], ...].

Usage: frames.py X Y WIDTH HEIGHT INTERVAL_MS DURATION_MS [DIR]
With DIR, every frame is also written there as frame-NNN.ppm, to look at.
"""
import ctypes
import ctypes.util
import hashlib
import json
import os
import sys
import time


class XImage(ctypes.Structure):
    _fields_ = [
        ('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int), ('format', ctypes.c_int),
        ('data', ctypes.POINTER(ctypes.c_ubyte)), ('byte_order', ctypes.c_int), ('bitmap_unit', ctypes.c_int),
        ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int),
        ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int),
    ]


def main():
    x, y, w, h, interval, duration = (int(a) for a in sys.argv[1:7])
    out_dir = sys.argv[7] if len(sys.argv) > 7 else None
    xlib = ctypes.CDLL(ctypes.util.find_library('X11') or 'libX11.so.6')
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XGetImage.restype = ctypes.POINTER(XImage)
    xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                               ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit('frames.py: cannot open the display')
    root = xlib.XDefaultRootWindow(display)
    all_planes = (1 << 64) - 1
    z_pixmap = 2
    frames = []
    start = time.monotonic()
    n = 0
    while True:
        due = start + n * interval / 1000
        now = time.monotonic()
        if due - start > duration / 1000:
            break
        if due > now:
            time.sleep(due - now)
        taken = time.monotonic()
        image = xlib.XGetImage(display, root, x, y, w, h, all_planes, z_pixmap)
        if not image:
            sys.exit('frames.py: XGetImage failed')
        img = image.contents
        size = img.bytes_per_line * img.height
        raw = ctypes.string_at(img.data, size)
        if out_dir:
            with open(os.path.join(out_dir, f'frame-{n:03d}.ppm'), 'wb') as f:
                f.write(b'P6 %d %d 255\n' % (w, h))
                rows = bytearray()
                for row in range(h):
                    line = raw[row * img.bytes_per_line: row * img.bytes_per_line + w * 4]
                    px = bytearray(w * 3)
                    px[0::3] = line[2::4]
                    px[1::3] = line[1::4]
                    px[2::3] = line[0::4]
                    rows += px
                f.write(rows)
        xlib.XFree(img.data)
        xlib.XFree(image)
        frames.append([round((time.time() - (time.monotonic() - taken)) * 1000), hashlib.sha1(raw).hexdigest()[:16]])
        if n == 0:
            print('ready', flush=True)
        n += 1
    print(json.dumps(frames))


if __name__ == '__main__':
    main()
