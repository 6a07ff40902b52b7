#!/usr/bin/python3
"""Prints the input shape of an X window as JSON: [[x, y, width, height], ...] in the window's
own pixels, or null when the window takes input everywhere (no input shape set).

Usage: input-shape.py WINDOW_ID (decimal or 0x hex). Reads DISPLAY.
"""
import ctypes
import ctypes.util
import json
import sys


class XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


def main():
    wid = int(sys.argv[1], 0)
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xext = ctypes.CDLL(ctypes.util.find_library("Xext"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("input-shape.py: cannot open the display")
    xext.XShapeQueryExtents.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.POINTER(ctypes.c_int)] * 10
    xext.XShapeGetRectangles.restype = ctypes.POINTER(XRectangle)
    xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_int)]
    # The input kind has no "is it set" query of its own: without one, the server answers with one
    # rectangle, the whole window (and its border).
    shape_input = 2
    count, ordering = ctypes.c_int(0), ctypes.c_int(0)
    rects = xext.XShapeGetRectangles(display, wid, shape_input, ctypes.byref(count), ctypes.byref(ordering))
    out = [[rects[i].x, rects[i].y, rects[i].width, rects[i].height] for i in range(count.value)]
    if rects:
        xlib.XFree(rects)
    print(json.dumps(out))


main()
