#!/usr/bin/env python3
"""Runs a command as a child subreaper and waits for every process it leaves behind.

A program that a launcher starts and leaves (`gio launch` exits at once) becomes our child
instead of init's, so its end is seen: each reaped process is reported on standard output as
"exit PID STATUS" or "signal PID NUMBER". Exits when no child is left.
Usage: subreaper.py <command> [args...]
"""
import ctypes
import os
import sys

PR_SET_CHILD_SUBREAPER = 36

if len(sys.argv) < 2:
    sys.exit("usage: subreaper.py <command> [args...]")
libc = ctypes.CDLL(None, use_errno=True)
if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    sys.exit(f"subreaper: prctl failed: {os.strerror(ctypes.get_errno())}")

first = os.fork()
if first == 0:
    try:
        os.execvp(sys.argv[1], sys.argv[1:])
    finally:
        os._exit(127)

while True:
    try:
        pid, status = os.wait()
    except ChildProcessError:
        break
    if os.WIFEXITED(status):
        print(f"exit {pid} {os.WEXITSTATUS(status)}", flush=True)
    elif os.WIFSIGNALED(status):
        print(f"signal {pid} {os.WTERMSIG(status)}", flush=True)
