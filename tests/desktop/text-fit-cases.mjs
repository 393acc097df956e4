// Every text whole and readable in the window at 640 by 480 and at 900 by 640, in both
// languages: the home screen with a phone connected, the phone's list, the arrival screen with a
// folder too long for its line, the rename of what arrived (review and result), the locked
// phone, no phone at all, and the USB access check that those two screens offer. Each text box
// is measured against its card, button, row or header (text-fit.mjs); a screenshot of each
// screen at each size is kept in the artifacts folder.
//
// The tests are defined here in groups, each run by a small text-fit-*.test.mjs file of its own
// (one CTest entry each), so that no entry walks so many windows that it nears its time limit on
// a busy machine.
import assert from 'node:assert/strict';
import {mkdir} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {makeFolder, makePhoneFolder} from './fixtures.mjs';
import {eventually, expectEventually, openDesktop} from './harness.mjs';
import {nameReadingFaults, textFaults} from './text-fit.mjs';

const SIZES = [{width: 640, height: 480}, {width: 900, height: 640}];
const ARTIFACTS = process.env.QVX_DESKTOP_ARTIFACTS || '';
// A folder name long enough that no window shows the destination whole.
const LONG = 'Fotos da viagem de fim de ano com a familia inteira';

const WORDS = {
  en: {pickDest: 'Select destination folder…', usb: 'Check USB access', usbTitle: 'USB access', close: 'Close',
    notFound: 'No device found', locked: /connected but locked$/, rename: /^Rename/, apply: 'Apply', size: 'Size',
    applyAnyway: 'Apply anyway', file: 'File', date: 'Date', drive: /external drive/, chooseFolder: 'Choose a folder…',
    noThumbnails: 'This device provides no thumbnails — use the eye to view the file.'},
  pt: {pickDest: 'Escolher a pasta de destino…', usb: 'Verificar o acesso USB', usbTitle: 'Acesso USB',
    close: 'Fechar', notFound: 'Nenhum aparelho foi encontrado', locked: /conectado mas bloqueado$/, rename: /^Renomear/,
    size: 'Tamanho', apply: 'Aplicar', applyAnyway: 'Aplicar mesmo assim', file: 'Arquivo', date: 'Data', drive: /drive externo/,
    chooseFolder: 'Escolher uma pasta…', noThumbnails: 'Este aparelho não fornece miniaturas — use o olho para ver o arquivo.'},
};

// The screen shown now, at each size: no text cut, overlapped or drawn over.
async function fitsAtEverySize(app, name) {
  for (const size of SIZES) {
    await app.resize(size);
    const faults = await expectEventually(() => app.evaluate(textFaults), [], {timeout: 10000}).catch(async (e) => {
      await keep(app, `${name}-${size.width}x${size.height}-failed`);
      throw e;
    });
    assert.deepEqual(faults, []);
    await keep(app, `${name}-${size.width}x${size.height}`);
  }
}

async function keep(app, name) {
  if (!ARTIFACTS) return;
  await mkdir(ARTIFACTS, {recursive: true});
  await app.screenshot(path.join(ARTIFACTS, `text-fit-${name}.png`));
}

// The USB access check: offered on the screen, and its dialog opens and fits too.
async function offersUsbCheck(app, words, name) {
  await app.click('button', {text: words.usb});
  await app.waitFor('dialog[open] h2, dialog[open] h1', {text: words.usbTitle});
  await fitsAtEverySize(app, `${name}-usb`);
  await app.click('dialog[open] button', {text: words.close});
  await app.waitGone('dialog[open]');
}

// An iPhone connected: the home screen, its list, the arrival screen and the rename.
export function phoneScreens(language) {
  const words = WORDS[language];

  test(`${language}: an iPhone connected: the home screen, its list, the arrival screen and the rename`, async (t) => {
    const app = await openDesktop(t, {
      language,
      size: SIZES[0],
      settings: {applyMode: 'rename'},
      prepare: async (dirs) => {
        await makePhoneFolder(path.join(dirs.home, 'phone'), 'DCIM/100APPLE', 12);
        await mkdir(path.join(dirs.home, LONG, LONG, 'Destino'), {recursive: true});
      },
      mockDevice: (dirs) => path.join(dirs.home, 'phone'),
      env: {QVX_MOCK_DEVICE_KIND: 'iphone'},
    });
    const dest = path.join(app.dirs.home, LONG, LONG, 'Destino');

    await app.waitFor('.home-cards .card-sub.is-live');
    await fitsAtEverySize(app, `${language}-home`);

    await app.click('.home-cards .action-card.is-primary');
    await eventually(async () => (await app.count('.vt-row')) >= 5, {what: 'the list rows'});
    await app.waitGone('.read-status .spinner');
    await app.answerNextDialog(dest);
    await app.click('button', {text: words.pickDest});
    await app.waitFor('.dest-path', {text: 'Destino', contains: true});
    await fitsAtEverySize(app, `${language}-list`);
    // Sorted by size, the size header carries the sort mark beside its word.
    await app.click('.th-sort', {text: words.size});
    await app.waitFor('th[aria-sort=descending] .th-sort, th[aria-sort=ascending] .th-sort', {text: words.size});
    await fitsAtEverySize(app, `${language}-list-by-size`);

    await app.click('.vt-row input[type=checkbox]');
    await app.click('.dest-start');
    await app.waitFor('.arrival-folder');
    await fitsAtEverySize(app, `${language}-arrival`);
    // The folder line keeps the end of the path, the folder's own name.
    assert.match((await app.texts('.arrival-folder'))[0], /Destino$/);

    // The rename of what arrived: its review and its result.
    await app.click('.panel .actions button', {text: words.rename});
    await app.waitFor('.summary-row');
    await fitsAtEverySize(app, `${language}-review`);
    await app.click('button', {text: words.apply});
    await app.click('dialog[open] button', {text: words.applyAnyway});
    await app.waitFor('.done-head');
    await fitsAtEverySize(app, `${language}-renamed`);
    assert.deepEqual(app.pageErrors(), []);
  });
}

// The locked phone and no phone at all, each with the USB access check it offers.
export function noticeScreens(language) {
  const words = WORDS[language];

  test(`${language}: a locked phone offers the USB access check`, async (t) => {
    const app = await openDesktop(t, {
      language,
      prepare: (dirs) => makePhoneFolder(path.join(dirs.home, 'phone'), 'DCIM/Camera', 2),
      mockDevice: (dirs) => path.join(dirs.home, 'phone'),
      env: {QVX_MOCK_DEVICE_FAULT: 'locked'},
    });
    await app.click('.home-cards .action-card.is-primary');
    await app.waitFor('h1', {text: words.locked});
    await fitsAtEverySize(app, `${language}-locked`);
    await offersUsbCheck(app, words, `${language}-locked`);
    assert.deepEqual(app.pageErrors(), []);
  });

  test(`${language}: "No device found" offers the USB access check`, async (t) => {
    // No mock and no port drivers: the search ends, after its 12 seconds, with no device.
    const app = await openDesktop(t, {language});
    await app.click('.home-cards .action-card.is-primary');
    await app.waitFor('h1', {text: words.notFound});
    await fitsAtEverySize(app, `${language}-not-found`);
    await offersUsbCheck(app, words, `${language}-not-found`);
    assert.deepEqual(app.pageErrors(), []);
  });
}

// A phone whose files have no thumbnails (the mock device gives none for HEIC photos and clips):
// the note that says so joins the toolbar beside the type chips, one line in the room the
// buttons leave (so neither the chips nor the list move). Its whole text is the tooltip of all
// that is drawn of it, its icon too, and it shows its first word in the smallest window and its
// first two in the default one.
export function noThumbnailsNote(language) {
  const words = WORDS[language];

  test(`${language}: the note that a phone gives no thumbnails is readable at every size`, async (t) => {
    const files = {};
    for (let i = 0; i < 8; i += 1) files[`DCIM/Camera/IMG_${1000 + i}.HEIC`] = `not a real photo ${i}`;
    for (let i = 0; i < 2; i += 1) files[`DCIM/Camera/VID_${1000 + i}.mp4`] = `not a real clip ${i}`;
    const app = await openDesktop(t, {
      language,
      size: SIZES[0],
      prepare: (dirs) => makeFolder(path.join(dirs.home, 'phone'), files),
      mockDevice: (dirs) => path.join(dirs.home, 'phone'),
    });
    await app.click('.home-cards .action-card.is-primary');
    await app.waitFor('.toolbar-status', {text: words.noThumbnails});
    await app.waitFor('.filter-row .chip');
    const [first, second] = words.noThumbnails.split(' ');
    for (const [size, drawn] of [[SIZES[0], new RegExp(`^${first} `)], [SIZES[1], new RegExp(`^${first} ${second}`)]]) {
      await app.resize(size);
      let read = '';
      await eventually(async () => {
        [read] = await app.evaluate(textFaults, {names: '.toolbar-status'});
        return drawn.test(read);
      }, {what: `the note drawn at ${size.width} by ${size.height}`}).catch(async (e) => {
        await keep(app, `${language}-no-thumbnails-${size.width}x${size.height}-failed`);
        throw new Error(`${e.message}; the note reads "${read}"`);
      });
      // The tooltip is the whole note wherever the pointer rests on it, its icon too.
      const tips = await app.evaluate(() => {
        const status = document.querySelector('.toolbar-status');
        const tipAt = (el) => {
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          const holder = hit && hit.closest('[title]');
          return holder && status.contains(holder) ? holder.title : null;
        };
        return [tipAt(status.querySelector('.icon')), tipAt(status.querySelector('span'))];
      });
      assert.deepEqual(tips, [words.noThumbnails, words.noThumbnails]);
      await expectEventually(() => app.evaluate(textFaults), []);
      await keep(app, `${language}-no-thumbnails-${size.width}x${size.height}`);
    }
    assert.deepEqual(app.pageErrors(), []);
  });
}

// The same names on a phone and on a drive: the two lists order them alike, by the interface
// language's rules (accents and case set aside, numbers by value), and names that differ only
// near their end, or only far from it (screenshots and a messaging app's media, alike at both
// ends), still read differently once cut, their extension kept.
const ORDERED = ['Ábaco.jpg', 'abelha.jpg', 'ação.jpg', 'Érica.jpg', 'IMG_9.jpg', 'IMG_10.jpg', 'Zebra.jpg'];
const CHAT = Array.from({length: 12}, (_, i) => `IMG-2024-WA000${String(i + 1).padStart(2, '0')}.jpg`);
const two = (n) => String(n).padStart(2, '0');
const SHOTS = Array.from({length: 12}, (_, i) => `Screenshot_2024-03-05-10-15-${two(20 + i)}-123_com.whatsapp.jpg`);
const SENT = Array.from({length: 8}, (_, i) => `IMG_20240305_1015${two(20 + i)}_com.messenger.android_sent.jpg`);
// Cameras that name a shot after its time and add a mode: twins that differ by a digit deep in
// a long number, or only by a suffix before the extension.
const CAMERA = [
  'IMG_20240320_123456.jpg', 'IMG_20240320_123456_HDR.jpg', 'IMG_20240320_123457.jpg', 'PXL_20240320_123456789.jpg',
  'PXL_20240320_123456789.MP.jpg', 'PXL_20240320_123456790.MP.jpg', 'PXL_20240320_123456791.MP.jpg',
  'PXL_20240320_123456792.NIGHT.jpg',
];
// Names that read as other names when cut without a mark, short names that fit with room to
// spare, emoji, right-to-left names alike at their end, and names that differ in the middle.
const SHORT = ['x.jpg', 'y.jpg', '\u00e9.jpg', '\u{1F600}.jpg', '\u{1F603}.jpg'];
const CASES = [
  ...SHORT,
  'Screenshot_20240305-101556(1).jpg', 'IMG-20240305-WA0001.jpg', 'IMG_20240305_101556_PORTRAIT.jpg',
  'Foto da igreja na hora da ora\u00e7\u00e3o.jpg', '\u0635\u0648\u0631\u0629 \u0627\u0644\u0639\u0627\u0626\u0644\u0629 \u0641\u064a \u0627\u0644\u062d\u062f\u064a\u0642\u0629_01.jpg',
  '\u05ea\u05de\u05d5\u05e0\u05d4 \u05e9\u05dc \u05d4\u05de\u05e9\u05e4\u05d7\u05d4 \u05d1\u05d2\u05d9\u05e0\u05d4_01.jpg',
  'Casamento 2024 (Anna) vers\u00e3o final.jpg', 'Casamento 2024 (Anna) vers\u00e3o final edit.jpg',
  'Casamento 2024 (Bert) vers\u00e3o final.jpg',
];
// A trip's photos: twins a row apart in name order and further apart in date order (in the
// order of this list, which their times follow), names that differ only at their start or only
// in an emoji, names written as a Mac writes them, each accent a mark of its own after its
// letter, and twins that part in two places.
const H = 'Holiday in Portugal with the whole family (Anna) summer 2024';
const F = 'Fotos de f\u00e9rias na praia com a fam\u00edlia inteira';
const TRIP = [
  `${H} final.jpg`, 'A Holiday in Portugal summer 2024.jpg', `${F} e amigos.jpg`, 'Festa \u{1F389} 2024.jpg',
  `${H} final version.jpg`, 'B Holiday in Portugal summer 2024.jpg', `${F} e primos.jpg`, 'Festa \u{1F38A} 2024.jpg',
  `${H} final edit.jpg`, `${F}.jpg`, 'Lanc\u0327amento da colec\u0327a\u0303o de vera\u0303o.jpg',
  'Lanc\u0327amento da colec\u0327a\u0303o de inverno.jpg', 'Lanc\u0327amento.jpg',
  // Twins that part in two places far apart, a year and a season, and a family of joined emoji.
  ...[2023, 2024].flatMap((year) => ['summer', 'winter'].map((season) => `Holiday ${year} in Portugal with the whole family ${season} final.jpg`)),
  'Fam\u00edlia \u{1F468}\u200D\u{1F469}\u200D\u{1F467} na praia de Copacabana no fim de semana.jpg',
];
const SOURCE_FILES = Object.fromEntries([
  ...CASES.map((name, i) => [`Casos/${name}`, `2024:03:07 09:${two(i)}:00`]),
  ...ORDERED.map((name, i) => [`Nomes/${name}`, `2024:03:05 10:0${i}:00`]),
  ...CHAT.map((name, i) => [`WhatsApp/${name}`, `2024:03:06 11:${two(i)}:00`]),
  ...SHOTS.map((name, i) => [`Screenshots/${name}`, `2024:03:05 10:15:${two(20 + i)}`]),
  ...SENT.map((name, i) => [`Screenshots/${name}`, `2024:03:05 10:16:${two(20 + i)}`]),
  ...CAMERA.map((name, i) => [`Camera/${name}`, `2024:03:20 12:34:${two(50 + i)}`]),
  ...TRIP.map((name, i) => [`Viagem/${name}`, `2024:07:14 18:${two(i)}:00`]),
]);
const IN_FOLDER = {WhatsApp: CHAT, Screenshots: [...SHOTS, ...SENT], Camera: CAMERA, Casos: CASES, Viagem: TRIP};

// The list shown now: sorted by name, the rows of one folder in order; then how the rows of the
// chat folder read at the smallest size, and those of the screenshots and the cameras at both
// sizes.
async function readList(app, words) {
  await app.resize({width: 1280, height: 1000});
  await app.click('.tree-row', {text: 'Nomes', contains: true});
  await app.click('.th-sort', {text: words.file});
  await app.waitFor('th[aria-sort=ascending] .th-sort', {text: words.file});
  await expectEventually(async () => (await app.texts('.vt-row .file-name')).length, ORDERED.length);
  const order = await app.texts('.vt-row .file-name');
  const shown = [];
  for (const [folder, size, sort] of [
    ['WhatsApp', SIZES[0]], ['Screenshots', SIZES[0]], ['Screenshots', SIZES[1]], ['Camera', SIZES[0]], ['Camera', SIZES[1]],
    ['Casos', SIZES[0]], ['Casos', SIZES[1]], ['Viagem', SIZES[0]], ['Viagem', SIZES[1]],
    // Sorted by date, the trip's twins lie rows apart.
    ['Viagem', SIZES[1], words.date], ['Viagem', SIZES[0], words.date],
  ]) {
    if (sort && (await app.count('th[aria-sort=ascending] .th-sort', {text: sort})) === 0) {
      await app.resize(size);
      await app.click('.th-sort', {text: sort});
      await app.waitFor('th[aria-sort=ascending] .th-sort', {text: sort});
    }
    await app.click('.tree-row', {text: folder, contains: true});
    await app.resize(size);
    // The names whole (a piece of a name cut to nothing has no rendered text).
    await eventually(async () => {
      const names = await app.evaluate(() => Array.from(document.querySelectorAll('.vt-row .file-name'), (el) => el.textContent));
      // (A file system may give a name written as a Mac writes it in either form.)
      const inFolder = new Set(IN_FOLDER[folder].map((n) => n.normalize()));
      return names.length >= Math.min(4, IN_FOLDER[folder].length) && names.every((n) => inFolder.has(n.normalize()));
    }, {what: `the rows of ${folder}`});
    await expectEventually(() => app.evaluate(textFaults), []);
    // A row is fitted in the frame after its room is measured (until then the style sheet's own
    // cut shows), so the rows in view are read until they settle. A short name that fits is
    // shown whole, never as its extension alone.
    let read = [];
    await expectEventually(async () => {
      const rows = await app.evaluate(textFaults, {rows: '.vt-row .file-name'});
      read = rows.map((row) => row.read);
      return nameReadingFaults(read, rows.map((row) => row.whole), {shorts: SHORT, fewest: Math.min(4, IN_FOLDER[folder].length)});
    }, []);
    shown.push(read);
  }
  return {order, shown};
}

// The phone's list in one language, the drive's in another (each group has a CTest entry of
// its own: text-fit-names*.test.mjs).
export function namesAlike({phone: phoneLanguage, drive: driveLanguage, bareFonts = false}) {
  const faces = bareFonts ? ', with the fonts of a bare system' : '';
  test(`the phone's list (${phoneLanguage}) and the drive's list (${driveLanguage}) order names alike, and cut names still differ${faces}`, async (t) => {
    const phone = await openDesktop(t, {
      bareFonts,
      language: phoneLanguage,
      size: SIZES[1],
      prepare: (dirs) => makeFolder(path.join(dirs.home, 'phone'), SOURCE_FILES),
      mockDevice: (dirs) => path.join(dirs.home, 'phone'),
    });
    await phone.click('.home-cards .action-card.is-primary');
    await eventually(async () => (await phone.count('.vt-row')) >= 5, {what: 'the list rows'});
    await phone.waitGone('.read-status .spinner');
    const device = await readList(phone, WORDS[phoneLanguage]);
    await keep(phone, `${phoneLanguage}-phone-names`);
    assert.deepEqual(phone.pageErrors(), []);
    await phone.stop();

    const drive = await openDesktop(t, {
      bareFonts,
      language: driveLanguage,
      size: SIZES[1],
      prepare: (dirs) => makeFolder(path.join(dirs.home, 'Card'), SOURCE_FILES),
    });
    const words = WORDS[driveLanguage];
    await drive.click('.home-cards .action-card', {text: words.drive});
    await drive.answerNextDialog(path.join(drive.dirs.home, 'Card'));
    await drive.click('button', {text: words.chooseFolder});
    await drive.waitFor('h1, h2', {text: 'Card'});
    const fromDrive = await readList(drive, words);
    await keep(drive, `${driveLanguage}-drive-names`);
    assert.deepEqual(drive.pageErrors(), []);

    assert.deepEqual(device.order, ORDERED);
    assert.deepEqual(fromDrive.order, ORDERED);
    for (const shown of [...device.shown, ...fromDrive.shown]) {
      assert.ok(shown.length >= 4, `rows in view: ${shown}`);
      assert.equal(new Set(shown).size, shown.length, `rows that read alike: ${shown}`);
      for (const name of shown) assert.match(name, /\.jpg$/, name);
    }
  });
}
