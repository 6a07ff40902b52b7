#!/usr/bin/env python3
"""Fails when an include crosses the host's layers the wrong way.

  host/shell (with gtk/ and linux/) never includes host/app, the generated configuration or contract;
  host/app never includes a backend (shell/gtk, shell/linux);
  only host/shell/gtk and host/shell/linux include GTK, GDK, WebKit or libsecret headers;
  nothing under host/ includes the test support (tests/support: the in-memory shell).

Usage: check_layers.py HOST_DIR [STAMP]; prints each offending line and exits 1.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
PLATFORM = re.compile(r'^(gtk|gdk|gdk-pixbuf|webkit2|webkit|JavaScriptCore|jsc|libsecret|libayatana-appindicator)/')
BACKENDS = ('shell/gtk/', 'shell/linux/')


def problems(host: pathlib.Path):
    for path in sorted(host.rglob('*')):
        if path.suffix not in ('.hpp', '.cpp', '.h', '.cc'):
            continue
        rel = path.relative_to(host).as_posix()
        in_shell = rel.startswith('shell/')
        in_app = rel.startswith('app/')
        in_backend = rel.startswith(BACKENDS)
        for number, line in enumerate(path.read_text(encoding='utf-8').splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            where = f'host/{rel}:{number}: includes {target}'
            if in_shell and (target.startswith('app/') or target in ('tidewisp_config.hpp', 'tidewisp_contract.hpp')):
                yield f'{where}: the shell must not depend on the application'
            if in_app and target.startswith(BACKENDS):
                yield f'{where}: host logic talks to the shell interfaces, never to a backend'
            if target.startswith('support/') or target.endswith('memory_shell.hpp'):
                yield f'{where}: test support never goes into the product'
            if not in_backend and PLATFORM.match(target):
                yield f'{where}: only host/shell/gtk and host/shell/linux may include platform headers'


def main():
    host = pathlib.Path(sys.argv[1])
    found = list(problems(host))
    for p in found:
        print(p, file=sys.stderr)
    if found:
        return 1
    if len(sys.argv) > 2:
        pathlib.Path(sys.argv[2]).touch()
    return 0


if __name__ == '__main__':
    sys.exit(main())
