// Installed like a desktop application: `cmake --install` of the tested build into a temporary
// prefix, the installed files checked by the desktop's own validators, the installed program
// started from its desktop entry with the source and build folders out of its reach, the
// Debian package's contents and computed dependencies, and the uninstall.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ARTIFACTS, BIN, IDENTIFIER, freshDataHome, launchApp, terminate } from './lib/app.mjs';
import { processTree, run, waitFor } from './lib/proc.mjs';
import { checkPetWindowAsConfigured } from './lib/pet-window.mjs';
import * as x11 from './lib/x11.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const REPO = realpathSync(resolve(HERE, '..', '..'));
const BUILD = realpathSync(dirname(resolve(BIN)));
const SIZES = [16, 24, 32, 48, 64, 128, 256, 512];
const cache = readFileSync(join(BUILD, 'CMakeCache.txt'), 'utf8');
const cached = (name) => new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(cache)?.[1];
const VERSION = cached('TIDEWISP_VERSION');
const PACKAGE = cached('TIDEWISP_PACKAGE_NAME');

// Characters that the desktop entry's Exec key must quote or escape. (Not "%": the format
// doubles it, but GLib then looks for the program under the doubled name.)
const root = mkdtempSync(join(process.env.E2E_ROOT ?? '/tmp', 'install-'));
const PREFIX = join(root, `pet's "home" $HOME \`here\``);
const installedBin = join(PREFIX, 'bin', PACKAGE);
const desktopFile = join(PREFIX, 'share', 'applications', `${IDENTIFIER}.desktop`);
const metainfoFile = join(PREFIX, 'share', 'metainfo', `${IDENTIFIER}.metainfo.xml`);

const expectedFiles = (prefix, docdir) => [
  `bin/${PACKAGE}`,
  `share/applications/${IDENTIFIER}.desktop`,
  `share/metainfo/${IDENTIFIER}.metainfo.xml`,
  `share/icons/hicolor/scalable/apps/${IDENTIFIER}.svg`,
  ...SIZES.map((s) => `share/icons/hicolor/${s}x${s}/apps/${IDENTIFIER}.png`),
  `${docdir}/copyright`,
].map((f) => join(prefix, f)).sort();

function filesUnder(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(path));
    else out.push(path);
  }
  return out.sort();
}

/** Width and height from a PNG's header. */
function pngSize(file) {
  const b = readFileSync(file);
  assert.equal(b.subarray(1, 4).toString(), 'PNG', `${file} is a PNG`);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

/** The keys of a desktop entry's [Desktop Entry] group. */
function desktopKeys(file) {
  const keys = {};
  let group = null;
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const g = /^\[(.*)\]$/.exec(line);
    if (g) group = g[1];
    else if (group === 'Desktop Entry' && line.includes('=')) keys[line.slice(0, line.indexOf('='))] = line.slice(line.indexOf('=') + 1);
  }
  return keys;
}

/** Whether any file under `dir` holds the path of the checkout or of the build folder. */
function filesNamingOurFolders(dir) {
  const needles = [REPO, BUILD].map((p) => Buffer.from(p));
  return filesUnder(dir).filter((f) => {
    const bytes = readFileSync(f);
    return needles.some((n) => bytes.includes(n));
  });
}

async function noRunPath(bin) {
  const dynamic = await run('readelf', ['--dynamic', bin]);
  assert.doesNotMatch(dynamic, /\((RPATH|RUNPATH)\)/, `${bin} carries no library search path`);
  return dynamic;
}

async function validators(prefix, desktop, metainfo) {
  // desktop-file-validate prints warnings and hints too: a clean entry prints nothing.
  assert.equal(await run('desktop-file-validate', [desktop]), '');
  await run('appstreamcli', ['validate', '--strict', '--no-net', metainfo]);
  // The metadata, the desktop entry it launches and the icon, checked together.
  await run('appstreamcli', ['validate-tree', '--strict', '--no-net', prefix]);
}

before(async () => {
  assert.ok(!`${root}/`.startsWith(`${REPO}/`) && !`${root}/`.startsWith(`${BUILD}/`),
    `the scratch folder ${root} must lie outside the checkout and the build folder`);
  await run('cmake', ['--install', BUILD, '--prefix', PREFIX, '--strip']);
});

after(() => rmSync(root, { recursive: true, force: true }));

test('cmake --install puts the executable, desktop entry, icons and metadata under the prefix', async () => {
  const files = expectedFiles(PREFIX, join('share', 'doc', PACKAGE));
  assert.deepEqual(filesUnder(PREFIX), files);
  const listed = (name) => readFileSync(join(BUILD, name), 'utf8').split('\n').filter(Boolean).sort();
  assert.deepEqual(listed('install_manifest.txt'), files);
  assert.deepEqual(listed('installed_files.txt'), files, 'the record that the uninstall target reads');
  assert.ok(statSync(installedBin).mode & 0o111, 'the executable is executable');

  for (const size of SIZES) {
    assert.deepEqual(pngSize(join(PREFIX, `share/icons/hicolor/${size}x${size}/apps/${IDENTIFIER}.png`)), [size, size]);
  }
  assert.deepEqual(readFileSync(join(PREFIX, `share/icons/hicolor/scalable/apps/${IDENTIFIER}.svg`)),
    readFileSync(join(REPO, 'host/icons/jellyfish.svg')));
  assert.deepEqual(readFileSync(join(PREFIX, 'share/doc', PACKAGE, 'copyright')), readFileSync(join(REPO, 'LICENSE')));

  await validators(PREFIX, desktopFile, metainfoFile);
  const entry = desktopKeys(desktopFile);
  assert.equal(entry.Type, 'Application');
  assert.equal(entry.Icon, IDENTIFIER);
  assert.equal(entry.Terminal, 'false');
  const metainfo = readFileSync(metainfoFile, 'utf8');
  assert.match(metainfo, new RegExp(`<id>${IDENTIFIER.replaceAll('.', '\\.')}</id>`));
  assert.match(metainfo, new RegExp(`<launchable type="desktop-id">${IDENTIFIER}\\.desktop</launchable>`));
  assert.match(metainfo, new RegExp(`<release version="${VERSION}" date="\\d{4}-\\d\\d-\\d\\d"/>`));
  assert.match(metainfo, /<metadata_license>CC0-1\.0<\/metadata_license>/);
  assert.match(metainfo, /<project_license>MIT<\/project_license>/);

  // Nothing installed points back at the checkout or the build folder.
  await noRunPath(installedBin);
  assert.deepEqual(filesNamingOurFolders(PREFIX), []);
});

// The checkout and the build folder are replaced by empty ones for the program and its
// children; everything else of the machine is as it is.
const hidden = ['--dev-bind', '/', '/', '--tmpfs', REPO, ...(BUILD.startsWith(`${REPO}/`) ? [] : ['--tmpfs', BUILD]), '--chdir', '/'];

test('started from its desktop entry, with the checkout and build folder out of reach, the installed program shows its pet window', async () => {
  // The folders really are out of reach in there.
  await run('bwrap', [...hidden, '--', 'sh', '-c', 'test -z "$(ls -A "$1")" && ! test -e "$2"', 'sh', REPO, join(BUILD, PACKAGE)]);

  // gio launches it as a desktop does, by the entry's Exec line; it then leaves the program
  // to the subreaper, which reports its exit.
  const dataHome = freshDataHome('installed');
  const launcher = spawn('python3', [join(HERE, 'lib', 'subreaper.py'), 'bwrap', ...hidden, '--', 'gio', 'launch', desktopFile], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, GDK_SCALE: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let reaped = '';
  let launchErr = '';
  launcher.stdout.on('data', (d) => (reaped += d));
  launcher.stderr.on('data', (d) => (launchErr += d));
  const launcherDone = new Promise((r) => launcher.once('exit', r));
  let pid;
  try {
    pid = await waitFor(() => processTree(launcher.pid).find((p) => p.comm === PACKAGE)?.pid, {
      timeout: 20000, what: 'the installed program to start',
    }).catch((err) => {
      throw new Error(`${err.message}; processes: ${JSON.stringify(processTree(launcher.pid))}\n${reaped}\n${launchErr}`);
    });
    assert.equal(readlinkSync(`/proc/${pid}/exe`), installedBin);

    const wid = await x11.findWindow(pid, 'pet', { timeout: 20000 });
    await checkPetWindowAsConfigured(wid);
    // Docks match the window to the desktop entry by its class.
    const wmClass = await x11.property(wid, 'WM_CLASS');
    assert.ok(wmClass.split(',').map((s) => JSON.parse(s.trim())).includes(desktopKeys(desktopFile).StartupWMClass), `WM_CLASS ${wmClass}`);

    // Neither the program nor its web processes hold anything of our folders.
    const tree = processTree(pid);
    assert.ok(tree.some((p) => p.comm.startsWith('WebKitWebProces')), `web process started: ${JSON.stringify(tree)}`);
    for (const p of tree) {
      const maps = readFileSync(`/proc/${p.pid}/maps`, 'utf8');
      for (const folder of [REPO, BUILD]) assert.ok(!maps.includes(`${folder}/`), `${p.comm} maps a file of ${folder}`);
      assert.equal(readlinkSync(`/proc/${p.pid}/cwd`).startsWith(`${REPO}/`), false);
    }
  } finally {
    if (pid) await terminate(pid);
    else launcher.kill();
    await launcherDone;
  }
  // A polite termination: exit status 0, like the foundation's own run.
  assert.match(reaped, new RegExp(`^exit ${pid} 0$`, 'm'), `reaped: ${reaped}\n${launchErr}`);
});

test('the installed program, out of reach of the checkout, serves its pages from its own table', async () => {
  const app = await launchApp({ bin: installedBin, wrapper: ['bwrap', ...hidden, '--die-with-parent', '--'] });
  const under = await x11.backdrop('#ff00ff', { x: 0, y: 0, width: 1280, height: 800 });
  try {
    assert.equal(readlinkSync(`/proc/${app.pid}/exe`), installedBin);
    const pet = await app.page('pet');
    assert.equal(await pet.eval(() => location.href), 'tidewisp://localhost/');
    assert.equal(await pet.eval(() => window.__TIDEWISP__.label), 'pet');
    assert.equal(await pet.eval(() => isSecureContext && typeof crypto.randomUUID()), 'string');
    const scripts = await pet.eval(() => [...document.scripts].map((s) => s.src));
    assert.ok(scripts.length > 0);
    const binary = readFileSync(installedBin);
    for (const src of scripts) {
      const url = new URL(src);
      assert.equal(`${url.protocol}//${url.host}`, 'tidewisp://localhost');
      assert.ok(binary.includes(Buffer.from(url.pathname)), `${url.pathname} is compiled into the installed executable`);
    }
    const served = await pet.eval(async () => {
      const r = await fetch('/pet-packages/lumi/manifest.json');
      return { status: r.status, type: r.headers.get('content-type') };
    });
    assert.deepEqual(served, { status: 200, type: 'application/json' });
    const refused = await pet.call('window', 'set_size', { width: 400, height: 400 });
    assert.equal(refused.ok, false);
    // The pet window holds only what its page uses (contract/permissions.json).
    assert.match((await pet.call('facility', 'store.set', { store: 'device.json', key: 'k', value: 1 })).error, /not allowed by the permission set/);

    // The jellyfish is drawn, and the window's corners show the backdrop through.
    await x11.moveMouse(1100, 700);
    const g = await app.geometry('pet');
    const magenta = ([r, gr, b]) => r > 230 && gr < 30 && b > 230;
    const shot = join(ARTIFACTS, 'install-installed-program.png');
    const drawn = await waitFor(async () => {
      await x11.screenshot(shot);
      const px = await x11.region(shot, g.x, g.y, g.width, g.height);
      let covered = 0;
      for (let y = 0; y < g.height; y += 4) for (let x = 0; x < g.width; x += 4) if (!magenta(px.at(x, y))) covered++;
      return covered > 100 ? px : null;
    }, { timeout: 15000, interval: 500, what: 'the jellyfish to be drawn' });
    for (const [x, y] of [[2, 2], [g.width - 3, 2], [2, g.height - 3], [g.width - 3, g.height - 3]]) {
      assert.ok(magenta(drawn.at(x, y)), `corner ${x},${y} shows the backdrop: ${drawn.at(x, y)}`);
    }
  } finally {
    under.close();
    await app.close();
  }
});

test('the Debian package holds the installed files and depends on what the program links and needs', async (t) => {
  const out = join(root, 'package');
  mkdirSync(out);
  await run('cpack', ['-G', 'DEB', '--config', join(BUILD, 'CPackConfig.cmake'), '-B', out]);
  const debs = readdirSync(out).filter((f) => f.endsWith('.deb'));
  assert.equal(debs.length, 1, `one package: ${debs}`);
  const deb = join(out, debs[0]);
  const arch = (await run('dpkg', ['--print-architecture'])).trim();
  assert.equal(debs[0], `${PACKAGE}_${VERSION}-1_${arch}.deb`);

  const listing = await run('dpkg-deb', ['--contents', deb]);
  t.diagnostic(`contents of ${debs[0]}:`);
  for (const line of listing.trim().split('\n')) t.diagnostic(line);
  const field = async (name) => (await run('dpkg-deb', ['--field', deb, name])).trim();
  const depends = await field('Depends');
  t.diagnostic(`Depends: ${depends}`);
  t.diagnostic(`Recommends: ${await field('Recommends')}`);
  assert.equal(await field('Package'), PACKAGE);
  assert.equal(await field('Version'), `${VERSION}-1`);
  assert.match(await field('Maintainer'), /^.+ <[^@\s]+@[^@\s]+>$/);

  // Every file the package installs is one of the application's, under /usr.
  const packaged = listing.split('\n').filter((l) => l && !l.startsWith('d')).map((l) => l.replace(/^.* \.\//, '/')).sort();
  assert.deepEqual(packaged, expectedFiles('/usr', join('share', 'doc', PACKAGE)));

  // Every library the executable links comes with a versioned dependency on its package, as
  // dpkg-shlibdeps computes it; the rest is what linking does not show.
  const alternatives = depends.split(/,\s*/).map((d) => d.split(/\s*\|\s*/).map((a) => /^([^\s(]+)/.exec(a)[1]));
  const versioned = new Map(depends.split(/,\s*/).map((d) => [/^([^\s(]+)/.exec(d)[1], /\(>= [^)]+\)/.test(d)]));
  const needed = [...(await noRunPath(installedBin)).matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
  assert.ok(needed.includes('libwebkit2gtk-4.1.so.0'), `links WebKitGTK: ${needed}`);
  const resolved = await run('ldd', [installedBin]);
  for (const soname of needed) {
    const path = resolved.split('\n').map((l) => l.trim().split(' ')).find(([name, arrow]) => name === soname && arrow === '=>')?.[2];
    assert.ok(path, `${soname} resolves`);
    const owner = (await run('dpkg', ['--search', realpathSync(path)]).catch(() => run('dpkg', ['--search', path])))
      .split('\n')[0].split(':')[0];
    assert.ok(versioned.has(owner), `${soname} (${owner}) is a dependency: ${depends}`);
  }
  assert.equal(versioned.get('libwebkit2gtk-4.1-0'), true, 'with the version that the program needs');
  for (const need of [['fonts-noto-cjk', 'fonts-wqy-microhei'], ['default-dbus-session-bus', 'dbus-session-bus']]) {
    assert.ok(alternatives.some((alt) => need.every((n) => alt.includes(n))), `${need.join(' | ')} in ${depends}`);
  }

  // The packaged files pass the same validators, start the program by its packaged path, and
  // name nothing of our folders (the program is stripped of its build paths).
  const unpacked = join(root, 'unpacked');
  await run('dpkg-deb', ['--extract', deb, unpacked]);
  await validators(join(unpacked, 'usr'), join(unpacked, `usr/share/applications/${IDENTIFIER}.desktop`),
    join(unpacked, `usr/share/metainfo/${IDENTIFIER}.metainfo.xml`));
  assert.equal(desktopKeys(join(unpacked, `usr/share/applications/${IDENTIFIER}.desktop`)).Exec, `/usr/bin/${PACKAGE}`);
  assert.deepEqual(filesNamingOurFolders(unpacked), []);
  await noRunPath(join(unpacked, 'usr/bin', PACKAGE));
});

test('the uninstall target removes what the install put in', async () => {
  await run('cmake', ['--build', BUILD, '--target', 'uninstall']);
  assert.deepEqual(filesUnder(PREFIX), []);
  assert.equal(existsSync(join(PREFIX, 'share', 'doc', PACKAGE)), false);
  // Running it again has nothing left to remove and says so.
  assert.match(await run('cmake', ['--build', BUILD, '--target', 'uninstall']), /Already gone/);
});
