// Settings in the desktop window: a switch changed and saved at once, the update section of
// this build, and the language: the interface follows the session's language, so the program
// is started again on the same folders in the other language, and the window, the settings
// dialog and the remembered switch all show in it. A message raised from the dialog is drawn
// above it and leaves its buttons clear.
import assert from 'node:assert/strict';
import {mkdir, readFile, symlink} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {eventually, expectEventually, openDesktop} from './harness.mjs';

const WORDS = {
  en: {settings: 'Settings', notify: 'Notify when a device is connected', updates: 'Updates',
    unavailable: 'Updates are not available in this build.', card: 'Download from device'},
  pt: {settings: 'Configurações', notify: 'Avisar quando um aparelho for conectado', updates: 'Atualizações',
    unavailable: 'As atualizações não estão disponíveis nesta versão do aplicativo.', card: 'Baixar do aparelho'},
};

async function openSettings(app, words) {
  await app.click('button', {text: words.settings});
  await app.waitFor('dialog[open]', {text: words.settings, contains: true});
}

test('a switch is saved, the update section shows, and the window follows the language on the next start', async (t) => {
  const english = await openDesktop(t, {language: 'en'});
  const {dirs} = english;
  assert.equal(await english.evaluate(() => document.documentElement.lang), 'en');
  await english.waitFor('.home-cards .action-card', {text: new RegExp(WORDS.en.card)});
  await openSettings(english, WORDS.en);
  await expectEventually(() => english.labelledChecked(WORDS.en.notify), true);
  await english.clickLabelled(WORDS.en.notify);
  await expectEventually(() => english.labelledChecked(WORDS.en.notify), false);
  await expectEventually(async () => JSON.parse(await readFile(path.join(dirs.appConfig, 'settings.json'), 'utf8')).notifyOnDeviceConnect, false);
  await english.waitFor('dialog[open] h2, dialog[open] h3', {text: WORDS.en.updates});
  await english.waitFor('dialog[open] *', {text: WORDS.en.unavailable});
  assert.deepEqual(english.pageErrors(), []);
  await english.stop();

  const portuguese = await openDesktop(t, {language: 'pt', dirs});
  assert.equal(await portuguese.evaluate(() => document.documentElement.lang), 'pt-BR');
  await portuguese.waitFor('.home-cards .action-card', {text: new RegExp(WORDS.pt.card)});
  await openSettings(portuguese, WORDS.pt);
  await expectEventually(() => portuguese.labelledChecked(WORDS.pt.notify), false);
  await portuguese.waitFor('dialog[open] h2, dialog[open] h3', {text: WORDS.pt.updates});
  await portuguese.waitFor('dialog[open] *', {text: WORDS.pt.unavailable});
  assert.deepEqual(portuguese.pageErrors(), []);
});

// Runs in the page: where the newest message stands, as a text ("on top" when it lies in the
// window and nothing is drawn over it).
function messageOnTop() {
  const notes = document.querySelectorAll('.toast:not(.is-leaving)');
  const note = notes[notes.length - 1];
  if (!note) return 'no message';
  const r = note.getBoundingClientRect();
  if (r.width === 0 || r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) {
    return `outside the window: ${JSON.stringify(r)}`;
  }
  // The messages let clicks through to what lies below them: for the moment of this look they
  // take the pointer, so that what is drawn on top answers it.
  const host = note.parentElement;
  host.style.pointerEvents = 'auto';
  try {
    for (const [x, y] of [[r.left + 6, r.top + 6], [r.left + r.width / 2, r.top + r.height / 2], [r.right - 6, r.bottom - 6]]) {
      const hit = document.elementFromPoint(x, y);
      if (!hit || !note.contains(hit)) return `under ${hit ? `${hit.tagName.toLowerCase()}.${hit.className}` : 'nothing'}`;
    }
  } finally {
    host.style.pointerEvents = '';
  }
  return 'on top';
}

// Runs in the page: the buttons of the dialog on top that a message covers (each button is
// checked where a click lands on it, the messages taking the pointer for the moment of the look).
function buttonsCovered() {
  const dialogs = document.querySelectorAll('dialog[open]');
  const dialog = dialogs[dialogs.length - 1];
  const host = document.querySelector('.toasts');
  if (!dialog || !host) return [];
  host.style.pointerEvents = 'auto';
  try {
    return Array.from(dialog.querySelectorAll('.dialog-footer button')).filter((b) => {
      const r = b.getBoundingClientRect();
      return [[r.left + 4, r.top + 4], [r.left + r.width / 2, r.top + r.height / 2], [r.right - 4, r.bottom - 4]].some(([x, y]) => {
        const hit = document.elementFromPoint(x, y);
        return !hit || !b.contains(hit);
      });
    }).map((b) => b.textContent.trim());
  } finally {
    host.style.pointerEvents = '';
  }
}

for (const language of ['en', 'pt']) test(`${language}: a message raised in the settings dialog (no program opens the activity log) is drawn above it, clear of its buttons`, async (t) => {
  const words = {en: {log: 'Open the activity log', close: 'Close'}, pt: {log: 'Abrir o registro de atividades', close: 'Fechar'}}[language];
  // No program is registered for any file (the system's data folders hold only the settings
  // schemas and the file types): opening the log fails and says so.
  const app = await openDesktop(t, {
    language,
    prepare: async (dirs) => {
      await mkdir(path.join(dirs.root, 'share'));
      for (const kept of ['glib-2.0', 'mime']) await symlink(path.join('/usr/share', kept), path.join(dirs.root, 'share', kept));
    },
    env: (dirs) => ({XDG_DATA_DIRS: path.join(dirs.root, 'share')}),
  });
  await app.waitFor('.home-cards .action-card', {text: new RegExp(WORDS[language].card)});
  for (const size of [{width: 640, height: 480}, {width: 900, height: 640}]) {
    await app.resize(size);
    await openSettings(app, WORDS[language]);
    await app.click('dialog[open] button', {text: words.log});
    await eventually(async () => (await app.evaluate(messageOnTop)) === 'on top', {
      what: `the message above the dialog at ${size.width} by ${size.height}`,
    }).catch(async (e) => {
      throw new Error(`${e.message}; the message: ${await app.evaluate(messageOnTop)}`);
    });
    // While it shows, the dialog's own buttons stay in view and take their clicks.
    assert.deepEqual(await app.evaluate(buttonsCovered), [], `at ${size.width} by ${size.height}`);
    assert.equal(await app.count('dialog[open]'), 1);
    await app.click('dialog[open] .dialog-footer button', {text: words.close});
    await app.waitGone('dialog[open]');
  }
  assert.deepEqual(app.pageErrors(), []);
});
