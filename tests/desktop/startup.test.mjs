// Start-up of the shipped program: something other than a socket at the single-instance
// socket's name (a folder, here with a file in it) is set aside and the window starts; a start
// that fails says so on standard error in the interface's language.
import assert from 'node:assert/strict';
import {execFile} from 'node:child_process';
import {mkdir, mkdtemp, readFile, rm, writeFile} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {APP_BIN, openDesktop} from './harness.mjs';

const SOCKET = 'com.quonderavelix.windows.sock';

test('a folder at the single-instance socket name is set aside and the window starts', async (t) => {
  const app = await openDesktop(t, {
    prepare: async (dirs) => {
      await mkdir(path.join(dirs.runtime, SOCKET));
      await writeFile(path.join(dirs.runtime, SOCKET, 'keep.txt'), 'not ours');
    },
  });
  await app.waitFor('.home-cards .action-card', {text: /Download from device/});
  assert.equal(await readFile(path.join(app.dirs.runtime, `${SOCKET}.corrompido`, 'keep.txt'), 'utf8'), 'not ours');
  assert.deepEqual(app.pageErrors(), []);
});

// Runs the program without a display, so that it cannot start.
async function startWithoutDisplay(t, language) {
  const root = await mkdtemp(path.join(process.env.QVX_DESKTOP_SCRATCH || '/tmp', 'qvx-start-'));
  t.after(() => rm(root, {recursive: true, force: true}));
  const env = {PATH: process.env.PATH, LANG: 'C.UTF-8', HOME: root, XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_STATE_HOME: path.join(root, 'state'), XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_RUNTIME_DIR: path.join(root, 'runtime'), LANGUAGE: language};
  return new Promise((resolve) => {
    execFile(APP_BIN, [], {env, timeout: 120000}, (error, stdout, stderr) =>
      resolve({code: error ? error.code : 0, stderr}));
  });
}

test('the start-failure line is in the interface language', async (t) => {
  const cases = [
    {language: 'en', line: 'Quonderavelix failed to start: cannot open the display (is DISPLAY set?)'},
    {language: 'pt_BR', line: 'falha ao iniciar o Quonderavelix: cannot open the display (is DISPLAY set?)'},
  ];
  for (const c of cases) {
    const {code, stderr} = await startWithoutDisplay(t, c.language);
    assert.equal(code, 1, stderr);
    assert.ok(stderr.split('\n').includes(c.line), `${c.language}: ${stderr}`);
  }
});
