#!/usr/bin/env python3
# Asks a TigerVNC Xvnc for a screen layout, as a VNC client would (RFB 3.8, no security,
# ExtendedDesktopSize's SetDesktopSize): Xvnc then has one RandR output per screen.
# Usage: vnc-layout.py <unix socket> x,y,w,h [x,y,w,h ...]
import socket
import struct
import sys
import time

EXTENDED_DESKTOP_SIZE = -308


def main():
    path = sys.argv[1]
    screens = [tuple(int(v) for v in spec.split(',')) for spec in sys.argv[2:]]
    if not screens or any(len(s) != 4 for s in screens):
        sys.exit('usage: vnc-layout.py <socket> x,y,w,h [x,y,w,h ...]')
    conn = socket.socket(socket.AF_UNIX)
    conn.settimeout(10)
    conn.connect(path)

    def read(n):
        data = b''
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                sys.exit('vnc-layout: the server closed the connection')
            data += chunk
        return data

    read(12)  # the server's version
    conn.sendall(b'RFB 003.008\n')
    types = read(read(1)[0])
    if 1 not in types:
        sys.exit('vnc-layout: the server wants authentication')
    conn.sendall(bytes([1]))
    if struct.unpack('>I', read(4))[0] != 0:
        sys.exit('vnc-layout: the server refused the connection')
    conn.sendall(bytes([1]))  # shared
    read(20)  # size and pixel format
    read(struct.unpack('>I', read(4))[0])  # desktop name
    conn.sendall(struct.pack('>BBHi', 2, 0, 1, EXTENDED_DESKTOP_SIZE))
    width = max(x + w for x, _, w, _ in screens)
    height = max(y + h for _, y, _, h in screens)
    message = struct.pack('>BBHHBB', 251, 0, width, height, len(screens), 0)
    for i, (x, y, w, h) in enumerate(screens):
        message += struct.pack('>IHHHHI', i + 1, x, y, w, h, 0)
    conn.sendall(message)
    # The layout is applied when the request is read; wait until the outputs are there.
    time.sleep(0.3)
    conn.close()


if __name__ == '__main__':
    main()
