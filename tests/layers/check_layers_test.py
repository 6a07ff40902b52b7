#!/usr/bin/env python3
"""The layer check passes a clean tree and names every include that runs the wrong way."""
import pathlib
import subprocess
import sys
import tempfile

checker = sys.argv[1]
cases = [
    # (file, its text, what the check must say; None: allowed)
    ('shell/window.hpp', '#include "shell/result.hpp"\n#include <glib.h>\n#include <libsoup/soup.h>\n', None),
    ('shell/gtk/page.cpp', '#include <webkit2/webkit2.h>\n#include <gtk/gtk.h>\n', None),
    ('shell/linux/keys.cpp', '#include <libsecret/secret.h>\n', None),
    ('app/commands.cpp', '#include "shell/shell.hpp"\n#include "tidewisp_config.hpp"\n', None),
    ('main.cpp', '#include "shell/gtk/backend.hpp"\n#include "app/startup.hpp"\n', None),
    ('shell/dispatcher.cpp', '#include "app/commands.hpp"\n', 'the shell must not depend on the application'),
    ('shell/gtk/tray.cpp', '#include "tidewisp_config.hpp"\n', 'the shell must not depend on the application'),
    ('shell/linux/keys2.cpp', '#  include "app/config.hpp"\n', 'the shell must not depend on the application'),
    ('app/tray.cpp', '#include "shell/gtk/tray_indicator.hpp"\n', 'never to a backend'),
    ('app/probes.cpp', '#include <gtk/gtk.h>\n', 'platform headers'),
    ('shell/http.cpp', '#include <webkit2/webkit2.h>\n', 'platform headers'),
    ('shell/store.cpp', '#include <libsecret/secret.h>\n', 'platform headers'),
    ('main.cpp.extra.cpp', '#include <gdk/gdk.h>\n', 'platform headers'),
    ('app/startup.cpp', '#include "support/memory_shell.hpp"\n', 'test support never goes into the product'),
    ('shell/builder.cpp', '#include "memory_shell.hpp"\n', 'test support never goes into the product'),
]
failures = 0
for name, text, expected in cases:
    with tempfile.TemporaryDirectory() as tmp:
        host = pathlib.Path(tmp) / 'host'
        (host / name).parent.mkdir(parents=True, exist_ok=True)
        (host / name).write_text(text)
        run = subprocess.run([sys.executable, checker, str(host)], capture_output=True, text=True)
        ok = run.returncode == 0 if expected is None else (run.returncode == 1 and expected in run.stderr
                                                            and f'host/{name}:' in run.stderr)
        if not ok:
            failures += 1
            print(f'FAIL {name}: expected {expected!r}, got {run.returncode}: {run.stderr.strip()}')
# The real tree is clean.
real = subprocess.run([sys.executable, checker, str(pathlib.Path(checker).parent.parent / 'host')],
                      capture_output=True, text=True)
if real.returncode != 0:
    failures += 1
    print('FAIL the host tree:', real.stderr)
print(f'{len(cases) + 1 - failures} passed, {failures} failed')
sys.exit(1 if failures else 0)
