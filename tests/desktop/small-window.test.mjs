// The desktop window at its smallest, 640 by 480, in both languages: the device list and the
// drive list keep five rows in view with deleting switched on and its warning in view, nothing
// pushes the screen sideways, and the rename review keeps its five rows in view. A screenshot of each screen is kept in the artifacts folder for a person to look at.
// On a desktop whose text is scaled (1.25, 1.5), the window grows with the scale as far as the
// screen lets it, so that the device list keeps its folder column beside five rows and more.
import assert from 'node:assert/strict';
import {mkdir} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {makeFolder, makePhoneFolder} from './fixtures.mjs';
import {eventually, expectEventually, openDesktop} from './harness.mjs';

const SMALL = {width: 640, height: 480};
const FIVE_ROWS = 34 + 5 * 44;
const ARTIFACTS = process.env.QVX_DESKTOP_ARTIFACTS || '';

const WORDS = {
  en: {device: 'Download from device', drive: 'Download from an external drive', rename: 'Batch rename files in a folder',
    pickDest: 'Select destination folder…', pickFolder: 'Choose a folder…', back: 'Back',
    deleteDevice: 'Delete from the device after a successful download',
    deleteDrive: 'Delete from the drive after a successful copy', apply: 'Apply'},
  pt: {device: 'Baixar do aparelho', drive: 'Baixar de um drive externo', rename: 'Renomear arquivos de uma pasta',
    pickDest: 'Escolher a pasta de destino…', pickFolder: 'Escolher uma pasta…', back: 'Voltar',
    deleteDevice: 'Excluir do aparelho após baixar com sucesso',
    deleteDrive: 'Excluir do drive após copiar com sucesso', apply: 'Aplicar'},
};

// Whether the element's box lies wholly inside the window.
async function inView(app, selector, options) {
  const [box] = await app.boxes(selector, options);
  return Boolean(box && box.height > 0 && box.y >= 0 && box.y + box.height <= SMALL.height &&
    box.x >= 0 && box.x + box.width <= SMALL.width);
}

// How far the page or its main area scrolls sideways (0: not at all).
function sideways(app) {
  return app.evaluate(() => {
    const main = document.getElementById('main');
    const widest = [main, ...main.querySelectorAll('.screen')].map((el) => el.scrollWidth - el.clientWidth);
    return Math.max(document.documentElement.scrollWidth - window.innerWidth, ...widest);
  });
}

async function listHeight(app) {
  const [box] = await app.boxes('.file-browser .vtable-scroll');
  return box ? box.height : 0;
}

// Back, screen by screen, to the home screen.
async function backHome(app, words) {
  await eventually(async () => {
    if ((await app.count('.home-cards')) > 0) return true;
    const [back] = await app.findAll('button', {text: words.back});
    if (back) await app.session.click(back).catch(() => {});
    return false;
  }, {what: 'the home screen'});
}

async function keep(app, name) {
  if (!ARTIFACTS) return;
  await mkdir(ARTIFACTS, {recursive: true});
  await app.screenshot(path.join(ARTIFACTS, `small-window-${name}.png`));
}

// The screen's list keeps five rows, the warning that comes with deleting is in view, and
// nothing is wider than the window.
async function listHolds(app, warning) {
  await app.waitFor('.text-warning', {text: warning, contains: true});
  await eventually(() => inView(app, '.text-warning', {text: warning, contains: true}), {what: 'the warning in the window'});
  await eventually(async () => (await listHeight(app)) >= FIVE_ROWS, {what: 'five rows of the list'});
  await expectEventually(() => sideways(app), 0);
}

for (const language of ['en', 'pt']) {
  const words = WORDS[language];
  test(`${language}: device, drive and rename screens at 640 by 480`, async (t) => {
    const card = {};
    for (let i = 0; i < 30; i += 1) card[`DCIM/IMG_${1000 + i}.jpg`] = '2024:03:05 14:30:15';
    const app = await openDesktop(t, {
      language,
      size: SMALL,
      prepare: async (dirs) => {
        await makePhoneFolder(path.join(dirs.home, 'phone'), 'DCIM/Camera', 30);
        await makeFolder(path.join(dirs.home, 'Card'), card);
        await makeFolder(path.join(dirs.home, 'Dest'), {});
      },
      mockDevice: (dirs) => path.join(dirs.home, 'phone'),
    });
    const {home} = app.dirs;
    assert.deepEqual(await app.viewport(), SMALL);

    // The device list with deleting on.
    await app.click('.home-cards .action-card', {text: new RegExp(words.device)});
    await eventually(async () => (await app.count('.vt-row')) >= 5, {what: 'the list rows'});
    await app.waitGone('.read-status .spinner');
    await app.answerNextDialog(path.join(home, 'Dest'));
    await app.click('button', {text: words.pickDest});
    await app.waitFor('.dest-path', {text: 'Dest', contains: true});
    // Everything selected, and the bar settled (its start enabled once the free space is known)
    // before the switch is clicked.
    await app.click('.list-toolbar .btn');
    await eventually(() => app.evaluate(() => {
      const start = document.querySelector('.dest-start');
      return Boolean(start && !start.disabled);
    }), {what: 'the download to be ready'});
    await app.clickLabelled(words.deleteDevice);
    await expectEventually(() => app.labelledChecked(words.deleteDevice), true);
    const deviceWarning = language === 'en' ? 'each file is removed from the device' : 'o arquivo sai do aparelho';
    await listHolds(app, deviceWarning).catch(async (e) => {
      await keep(app, `${language}-device-failed`);
      throw e;
    });
    await keep(app, `${language}-device`);
    await backHome(app, words);

    // The drive list with deleting on.
    await app.click('.home-cards .action-card', {text: new RegExp(words.drive)});
    await app.answerNextDialog(path.join(home, 'Card'));
    await app.click('button', {text: words.pickFolder});
    await app.waitFor('h1, h2', {text: 'Card'});
    await eventually(async () => (await app.count('.vt-row')) >= 5, {what: 'the list rows'});
    await app.clickLabelled(words.deleteDrive);
    await expectEventually(() => app.labelledChecked(words.deleteDrive), true);
    const driveWarning = language === 'en' ? 'It does not go to the Trash' : 'não vai para a Lixeira';
    await listHolds(app, driveWarning);
    await keep(app, `${language}-drive`);
    await backHome(app, words);

    // The rename review: its five rows in view, nothing sideways, and its Apply button there.
    await app.answerNextDialog(path.join(home, 'Card', 'DCIM'));
    await app.click('.home-cards .action-card', {text: new RegExp(words.rename)});
    await expectEventually(() => app.count('.summary-row'), 5);
    await eventually(async () => {
      const rows = await app.boxes('.summary-row');
      return rows.every((r) => r.y >= 0 && r.y + r.height <= SMALL.height && r.x + r.width <= SMALL.width);
    }, {what: 'the review rows in the window'});
    await expectEventually(() => sideways(app), 0);
    await app.find('button', {text: words.apply});
    await keep(app, `${language}-rename`);
    assert.deepEqual(app.pageErrors(), []);
  });
}

for (const scale of [1.25, 1.5]) {
  test(`at a desktop text scale of ${scale}, the window grows and the device list keeps its rows`, async (t) => {
    const app = await openDesktop(t, {
      language: 'pt',
      prepare: (dirs) => makePhoneFolder(path.join(dirs.home, 'phone'), 'DCIM/Camera', 30),
      mockDevice: (dirs) => path.join(dirs.home, 'phone'),
      // The desktop's text scale, as the toolkit takes it from the session.
      env: {GDK_DPI_SCALE: String(scale)},
    });
    // The page at the window's own size (900 by 640) or as much of it as the screen (1280 by
    // 1024) holds, not the window's pixels divided by the scale.
    const page = await app.viewport();
    assert.ok(page.width >= Math.min(900, Math.floor(1280 / scale)) - 2 && page.height >= 640 - 2, `the page: ${JSON.stringify(page)}`);
    // (WebDriver's pointer does not follow the page's scale: the card is pressed from the page.)
    await app.find('.home-cards .action-card.is-primary .card-sub.is-live');
    await app.evaluate(() => document.querySelector('.home-cards .action-card.is-primary').click());
    await eventually(async () => (await app.count('.vt-row')) >= 5, {what: 'the list rows'});
    await app.waitGone('.read-status .spinner');
    // The folders beside the list, and five rows of it in view.
    await eventually(async () => {
      const [tree] = await app.boxes('.file-browser .folder-panel');
      const [list] = await app.boxes('.file-browser .vtable-scroll');
      return Boolean(tree && list && tree.x + tree.width <= list.x && list.height >= FIVE_ROWS);
    }, {what: 'the folder column beside five rows of the list'});
    // (A page of 853⅓ pixels rounds its width one way and its scroll width the other.)
    await eventually(async () => (await sideways(app)) <= 1, {what: 'nothing wider than the window'});
    await keep(app, `scale-${scale}`);
    assert.deepEqual(app.pageErrors(), []);
  });
}
