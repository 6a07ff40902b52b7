#!/usr/bin/env python3
"""Fails when an include crosses the host's layers the wrong way.

  host/runtime, host/backends and host/platform never include host/app, the generated
  configuration or contract;
  host/app never includes a backend or a platform (host/backends, host/platform);
  host/runtime, the portable part, includes neither a backend nor a platform;
  a platform's facilities include no backend;
  only host/backends and host/platform include GTK, GDK, WebKit or libsecret headers;
  nothing under host/ includes the test support (tests/support: the in-memory runtime).

Usage: check_layers.py HOST_DIR [STAMP]; prints each offending line and exits 1.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
PLATFORM = re.compile(r'^(gtk|gdk|gdk-pixbuf|webkit2|webkit|JavaScriptCore|jsc|libsecret|libayatana-appindicator)/')
BACKENDS = ('backends/',)
PLATFORMS = ('platform/',)
PRODUCT_FREE = ('runtime/',) + BACKENDS + PLATFORMS


def problems(host: pathlib.Path):
    for path in sorted(host.rglob('*')):
        if path.suffix not in ('.hpp', '.cpp', '.h', '.cc'):
            continue
        rel = path.relative_to(host).as_posix()
        product_free = rel.startswith(PRODUCT_FREE)
        in_runtime = rel.startswith('runtime/')
        in_app = rel.startswith('app/')
        in_platform = rel.startswith(PLATFORMS)
        may_use_platform_headers = rel.startswith(BACKENDS + PLATFORMS)
        for number, line in enumerate(path.read_text(encoding='utf-8').splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            where = f'host/{rel}:{number}: includes {target}'
            if product_free and (target.startswith('app/') or target in ('tidewisp_config.hpp', 'tidewisp_contract.hpp')):
                yield f'{where}: the runtime, its backends and platforms must not depend on the application'
            if in_app and target.startswith(BACKENDS + PLATFORMS):
                yield f'{where}: host logic talks to the runtime interfaces, never to a backend or a platform'
            if in_runtime and target.startswith(BACKENDS + PLATFORMS):
                yield f'{where}: the portable runtime knows no backend and no platform'
            if in_platform and target.startswith(BACKENDS):
                yield f'{where}: a platform facility knows no backend'
            if target.startswith('support/') or target.endswith(('memory_runtime.hpp', 'memory_shell.hpp')):
                yield f'{where}: test support never goes into the product'
            if not may_use_platform_headers and PLATFORM.match(target):
                yield f'{where}: only host/backends and host/platform may include platform headers'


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
