#!/usr/bin/env python3
"""The layer check passes a clean tree and names every include that runs the wrong way."""
import pathlib
import subprocess
import sys
import tempfile

checker = sys.argv[1]
APP = 'must not depend on the application'
cases = [
    # (file, its text, what the check must say; None: allowed)
    ('runtime/window.hpp', '#include "runtime/result.hpp"\n#include <glib.h>\n#include <libsoup/soup.h>\n', None),
    ('backends/gtk/page.cpp', '#include <webkit2/webkit2.h>\n#include <gtk/gtk.h>\n#include "platform/linux/painting.hpp"\n', None),
    ('platform/linux/keys.cpp', '#include <libsecret/secret.h>\n#include "runtime/facility.hpp"\n', None),
    ('app/commands.cpp', '#include "runtime/runtime.hpp"\n#include "tidewisp_config.hpp"\n', None),
    ('main.cpp', '#include "backends/gtk/backend.hpp"\n#include "platform/linux/desktop.hpp"\n#include "app/startup.hpp"\n', None),
    ('runtime/dispatcher.cpp', '#include "app/commands.hpp"\n', APP),
    ('backends/gtk/tray.cpp', '#include "tidewisp_config.hpp"\n', APP),
    ('platform/linux/keys2.cpp', '#  include "app/config.hpp"\n', APP),
    ('platform/linux/keys3.cpp', '#include "tidewisp_contract.hpp"\n', APP),
    ('app/tray.cpp', '#include "backends/gtk/tray_indicator.hpp"\n', 'never to a backend'),
    ('app/startup.cpp', '#include "platform/linux/instance_lock.hpp"\n', 'never to a backend or a platform'),
    ('runtime/page_host.cpp', '#include "backends/gtk/page_view.hpp"\n', 'the portable runtime knows no backend'),
    ('runtime/url_opener.cpp', '#include "platform/linux/desktop.hpp"\n', 'the portable runtime knows no backend and no platform'),
    ('platform/linux/desktop.cpp', '#include "backends/gtk/app_window.hpp"\n', 'a platform facility knows no backend'),
    ('app/probes.cpp', '#include <gtk/gtk.h>\n', 'platform headers'),
    ('runtime/http.cpp', '#include <webkit2/webkit2.h>\n', 'platform headers'),
    ('runtime/store.cpp', '#include <libsecret/secret.h>\n', 'platform headers'),
    ('main.cpp.extra.cpp', '#include <gdk/gdk.h>\n', 'platform headers'),
    ('app/startup.cpp', '#include "support/memory_runtime.hpp"\n', 'test support never goes into the product'),
    ('runtime/builder.cpp', '#include "memory_runtime.hpp"\n', 'test support never goes into the product'),
    ('platform/linux/lock.cpp', '#include "memory_shell.hpp"\n', 'test support never goes into the product'),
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
