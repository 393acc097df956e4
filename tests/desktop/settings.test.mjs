// Settings in the desktop window: a switch changed and saved at once, the update section of
// this build, and the language: the interface follows the session's language, so the program
// is started again on the same folders in the other language, and the window, the settings
// dialog and the remembered switch all show in it.
import assert from 'node:assert/strict';
import {readFile} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {expectEventually, openDesktop} from './harness.mjs';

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
