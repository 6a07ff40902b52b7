// A page's errors reach the host's log under its window's label: an error thrown in the panel's
// page and in the pet's, an unhandled rejection and a console.error, with the token the panel
// stored in the keyring in every one of them. The token never reaches the log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp } from './lib/app.mjs';
import { waitFor } from './lib/proc.mjs';

test('page errors are in the log with the window label, the token never', async () => {
  const token = `tok-${crypto.randomUUID()}`;
  const app = await launchApp();
  try {
    const panel = await app.page('panel');
    const pet = await app.page('pet');
    // The panel stores the token as it does after a sign-in, then meets three failures.
    const stored = await panel.call('facility', 'credentials.set', { name: 'tidewisp_token', secret: token });
    assert.equal(stored.ok, true, stored.error);
    // An uncaught error as the engine reports it. The pages' policy admits no script but their own,
    // and an error of a script the automation runs is muted to "Script error.", so the test raises
    // the engine's error event itself, carrying a real Error, as a throw in a page script would.
    const throwInPage = (page, error) =>
      page.eval((text) => {
        const [name, message] = JSON.parse(text);
        const error = new globalThis[name](message);
        window.dispatchEvent(new ErrorEvent('error', { error, message: `${name}: ${message}`, filename: `${location.origin}/assets/page.js`, lineno: 1, colno: 1 }));
      }, error);
    await throwInPage(panel, JSON.stringify(['Error', `e2e thrown in the panel, token ${token}`]));
    await panel.eval((t) => {
      Promise.reject(new Error(`e2e rejected in the panel with {"token":"${t}"}`));
      console.error('e2e console.error in the panel', { token: t });
    }, token);
    // The pet's page never saw the token: the host's own scrubbing must catch it there.
    await throwInPage(pet, JSON.stringify(['TypeError', `e2e thrown in the pet, Authorization: Bearer ${token}`]));

    const log = () => app.stderr;
    await waitFor(() => /page "pet": uncaught .*TypeError: e2e thrown in the pet/.test(log()), { what: "the pet's error in the log" });
    await waitFor(() => /page "panel": unhandled rejection: Error: e2e rejected in the panel/.test(log()), { what: "the panel's rejection in the log" });
    assert.match(log(), /page "panel": uncaught \(tidewisp:\/\/[^)]*\/assets\/page\.js:1:1\): Error: e2e thrown in the panel, token \[redacted\]/);
    assert.match(log(), /page "panel": console\.error: e2e console\.error in the panel \{"token":"\[redacted\]"\}/);
    assert.match(log(), /page "pet": uncaught .*Authorization: \[redacted\] \[redacted\]/);
    assert.equal(log().includes(token), false, 'the token is not in the log');
    assert.equal(log().includes(token.slice(4)), false, 'nor any of it');
  } finally {
    await app.close();
  }
});
