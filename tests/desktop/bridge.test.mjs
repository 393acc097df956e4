// The GTK host's bridge as the page meets it, where it could differ from the browser tests'
// HTTP host: a failed command rejects with {code, message} and a refused call with a text, an
// event the backend sends before a reply arrives before it, a cancelled folder dialog answers
// null, and the window commands: hidden by the page, shown again by a second launch, which
// ends with 0.
import assert from 'node:assert/strict';
import {execFile} from 'node:child_process';
import {test} from 'node:test';

import {APP_BIN, display, expectEventually, openDesktop} from './harness.mjs';

test('replies, event order, a cancelled dialog and the window commands through the GTK bridge', async (t) => {
  const app = await openDesktop(t);

  // A command that fails: an object with its code; a call the host refuses: a text.
  const failed = await app.invoke('qvx_review_get');
  assert.equal(failed.error.code, 'noScan');
  assert.equal(typeof failed.error.message, 'string');
  assert.deepEqual(await app.invoke('qvx_no_such_command'), {error: 'Command qvx_no_such_command not found'});

  // The settings-changed event reaches the page before the answer of the call that caused it.
  const order = await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const seen = [];
    window.qvxHost.listen('qvx://settings-changed', () => seen.push('event')).then(async (off) => {
      const settings = await window.qvxHost.invoke('qvx_settings_get');
      await window.qvxHost.invoke('qvx_settings_set', {settings});
      seen.push('reply');
      off();
      done(seen);
    });`);
  assert.deepEqual(order, ['event', 'reply']);

  // The folder dialog cancelled (an empty answer line): null.
  await app.answerNextDialog(null);
  assert.equal(await app.invoke('qvx_pick_folder', {title: 'Pick'}), null);
  await app.answerNextDialog(app.dirs.home);
  assert.equal(await app.invoke('qvx_pick_folder', {title: 'Pick'}), app.dirs.home);

  // Hidden by the page; a second launch hands over, ends with 0 and shows the window again.
  assert.equal(await app.evaluate(() => document.visibilityState), 'visible');
  await app.invoke('qvx_window_hide');
  await expectEventually(() => app.evaluate(() => document.visibilityState), 'hidden');
  const env = {...app.env, DISPLAY: await display()};
  const code = await new Promise((resolve) =>
    execFile(APP_BIN, [], {env, timeout: 60000}, (error) => resolve(error ? error.code : 0)));
  assert.equal(code, 0);
  await expectEventually(() => app.evaluate(() => document.visibilityState), 'visible');
  assert.deepEqual(app.pageErrors(), []);
});
