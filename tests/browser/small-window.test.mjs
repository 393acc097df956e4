// The smallest window (640 by 480): file lists keep five rows with every notice open and the
// delete switch on, a warning that comes with a destructive choice is in view when the choice
// is made, long folders are cut rather than pushing the screen sideways, and the duplicates
// screen counts the files its choices really delete.
import assert from 'node:assert/strict';
import {mkdir, readdir, writeFile} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {makePhone, openDeviceFlow, photos, waitReadDone} from './device-helpers.mjs';
import {boxesOf, eventually, expectEventually, openApp} from './harness.mjs';
import {makeFolder} from './photo-fixtures.mjs';
import {nameReadingFaults, textFaults} from '../desktop/text-fit.mjs';

const SMALL = {width: 640, height: 480};
const FIVE_ROWS = 34 + 5 * 44;
const LONG = 'A folder with a very long name that no window this small can show whole';

// The table's height, which must hold its header and five rows.
async function listHeight(page) {
  const [box] = await boxesOf(page.locator('.file-browser .vtable-scroll'));
  return box ? box.height : 0;
}

// Whether the element is wholly inside the window, and not under the element `cover` finds.
async function inView(page, locator, cover) {
  const [box] = await boxesOf(locator);
  if (!box || box.height === 0) return false;
  if (box.y < 0 || box.y + box.height > SMALL.height || box.x < 0 || box.x + box.width > SMALL.width) return false;
  if (!cover) return true;
  const [over] = await boxesOf(page.locator(cover));
  return !over || box.y + box.height <= over.y || box.y >= over.y + over.height;
}

// Nothing on the screen is wider than the window: neither the page nor its main area scrolls
// sideways.
function sideways(page) {
  return page.evaluate(() => {
    const main = document.getElementById('main');
    const widest = [main, ...main.querySelectorAll('.screen')].map((el) => el.scrollWidth - el.clientWidth);
    return Math.max(document.documentElement.scrollWidth - window.innerWidth, ...widest);
  });
}

for (const kind of ['android', 'iphone']) {
  test(`${kind}: the list keeps five rows with every notice open and deleting on, the warning in view`, async (t) => {
    const phone = await makePhone(t, photos('DCIM/100APPLE', 30));
    let dest;
    const {page, answerNextDialog} = await openApp(t, {
      language: 'pt',
      viewport: SMALL,
      mockDevice: phone,
      env: {QVX_MOCK_DEVICE_KIND: kind},
      prepare: async (dirs) => {
        dest = path.join(dirs.home, LONG, LONG, 'Destino');
        await mkdir(dest, {recursive: true});
      },
    });
    await openDeviceFlow(page);
    await waitReadDone(page);
    // An iPhone's camera-roll notice comes with the list's view, which may follow the read.
    if (kind === 'iphone') await page.locator('.notice-details summary').first().waitFor();
    for (const summary of await page.locator('.notice-details summary').all()) await summary.click();
    await expectEventually(() => page.locator('.notice-details:not([open])').count(), 0);
    await answerNextDialog(dest);
    await page.getByRole('button', {name: 'Escolher a pasta de destino…'}).click();
    await page.locator('.dest-path', {hasText: 'Destino'}).waitFor();
    await page.locator('.list-toolbar .btn').first().click();

    await page.getByRole('switch').first().check();
    const warning = page.locator('.list-bottom .field-desc.text-warning');
    await warning.waitFor();
    await eventually(() => inView(page, warning), {what: 'the deletion warning in the window'});
    await eventually(async () => (await listHeight(page)) >= FIVE_ROWS, {what: 'five rows of the list'});
    assert.ok((await listHeight(page)) >= FIVE_ROWS);
    // The start, once enabled, acts on files the list can show.
    await expectEventually(() => page.locator('.dest-start').isEnabled(), true);
    await expectEventually(() => sideways(page), 0);
    // The long destination is cut at its start and whole in the tooltip.
    await expectEventually(() => page.locator('.dest-path .path-start').getAttribute('title'), dest);
  });
}

test('drive: the list keeps five rows with deleting on, the warning in view', async (t) => {
  let source;
  const card = {};
  for (let i = 0; i < 30; i += 1) card[`DCIM/IMG_${1000 + i}.jpg`] = '2024:03:05 14:30:15';
  const app = await openApp(t, {
    language: 'en',
    viewport: SMALL,
    prepare: async (dirs) => {
      source = path.join(dirs.home, LONG, 'Card');
      await makeFolder(source, card);
    },
  });
  const {page} = app;
  await page.getByRole('button', {name: /Download from an external drive/}).click();
  await app.answerNextDialog(source);
  await page.getByRole('button', {name: 'Choose a folder…'}).click();
  await page.getByRole('heading', {name: 'Card'}).waitFor();
  await page.getByRole('switch', {name: 'Delete from the drive after a successful copy'}).check();
  const warning = page.getByText('It does not go to the Trash', {exact: false});
  await warning.waitFor();
  await eventually(() => inView(page, warning), {what: 'the deletion warning in the window'});
  await eventually(async () => (await listHeight(page)) >= FIVE_ROWS, {what: 'five rows of the list'});
  await expectEventually(() => sideways(page), 0);
});

test('drive: a name the destination cannot hold is listed before the copy, which goes on and fails it alone', async (t) => {
  let source;
  let dest;
  const long = `${'x'.repeat(200)}.jpg`;
  const app = await openApp(t, {
    language: 'en',
    viewport: SMALL,
    prepare: async (dirs) => {
      source = path.join(dirs.home, 'Card');
      await makeFolder(source, {'short.jpg': '2024:03:05 14:30:15', [long]: '2024:03:06 09:00:00'});
      // Deep enough that the long name's path is over the system's 4095 bytes and the short
      // one's, temporary included, is not.
      dest = dirs.home;
      while (dest.length < 3960) dest = path.join(dest, 'd'.repeat(Math.min(200, 3960 - dest.length)));
      await mkdir(dest, {recursive: true});
    },
  });
  const {page} = app;
  await page.getByRole('button', {name: /Download from an external drive/}).click();
  await app.answerNextDialog(source);
  await page.getByRole('button', {name: 'Choose a folder…'}).click();
  await page.getByRole('heading', {name: 'Card'}).waitFor();
  await page.locator('.list-meta', {hasText: '2 selected'}).waitFor();
  await app.answerNextDialog(dest);
  await page.getByRole('button', {name: 'Select destination folder'}).click();
  await page.getByRole('button', {name: 'Download 2 files'}).click();

  // Before anything is copied: the file, its path cut at the start and whole in the tooltip,
  // and the reason.
  await page.getByRole('heading', {name: 'Some files cannot be saved at the destination'}).waitFor();
  const row = page.locator('.limits-screen .vt-row');
  await expectEventually(() => row.count(), 1);
  await expectEventually(() => row.locator('.path-start').getAttribute('title'), path.join(dest, long));
  await row.getByText('path too long for the system (over 4095 bytes)').waitFor();
  const [table] = await boxesOf(page.locator('.limits-screen .vtable-scroll'));
  assert.ok(table.height >= 34 + 5 * 46, `the list shows five rows (${table.height} px)`);
  const go = page.getByRole('button', {name: 'Continue anyway'});
  await eventually(() => inView(page, go), {what: 'the button that goes on in the window'});
  await expectEventually(() => sideways(page), 0);

  // Going on copies the other file and fails this one with the same reason.
  await go.click();
  await page.getByRole('heading', {name: 'Download finished with errors'}).waitFor();
  await expectEventually(() => page.locator('.error-details li').allTextContents(),
      [`${long}: path too long for the system (over 4095 bytes)`]);
  assert.deepEqual(await readdir(dest), ['short.jpg']);
  // The list is no way back from the arrival screen.
  await page.getByRole('button', {name: 'Back', exact: true}).click();
  await page.getByRole('heading', {name: 'Card'}).waitFor();
});

test('duplicates: "Keep new" twice on one target deletes one file, and the warning shows above the buttons', async (t) => {
  const {page} = await openApp(t, {language: 'en', viewport: SMALL});
  await page.evaluate(async () => {
    const {duplicatesScreen} = await import('/js/screens/transfer.js');
    const {show} = await import('/js/nav.js');
    const rows = [
      {key: 'DCIM/100/IMG_1.jpg', source: 'DCIM/100/IMG_1.jpg', name: 'IMG_1.jpg', existingPath: '/d/IMG_1.jpg'},
      {key: 'DCIM/101/IMG_1.jpg', source: 'DCIM/101/IMG_1.jpg', name: 'IMG_1.jpg', existingPath: '/d/IMG_1.jpg'},
      {key: 'DCIM/100/IMG_2.jpg', source: 'DCIM/100/IMG_2.jpg', name: 'IMG_2.jpg', existingPath: '/d/IMG_2.jpg'},
    ];
    show(duplicatesScreen({
      intro: 'These files from the drive have the same names as files already in the destination folder.',
      rules: '"Keep existing" does not copy the file and deletes nothing. "Keep new" deletes the file already in the folder.',
      newLabel: 'New (drive)',
      rows,
      deletes: (r) => r === 'keepIncoming',
      onContinue: () => {},
    }));
  });
  await page.getByRole('heading', {name: 'Duplicate names found'}).waitFor();
  // The two rows aimed at one target say where each new file comes from.
  await expectEventually(() => page.locator('.vt-row .file-folder').allTextContents(),
      ['DCIM/100/IMG_1.jpg', 'DCIM/101/IMG_1.jpg', 'DCIM/100/IMG_2.jpg']);

  await page.getByRole('combobox', {name: 'What to do with IMG_1.jpg'}).first().selectOption('keepIncoming');
  const warning = page.locator('.dup-warning .infobar-warning');
  await warning.getByText('1 file(s) will be permanently deleted', {exact: false}).waitFor();
  await eventually(() => inView(page, warning, '.dup-actions'), {what: 'the warning above the action row'});
  await page.getByRole('combobox', {name: 'What to do with IMG_1.jpg'}).nth(1).selectOption('keepIncoming');
  await page.getByText('Now: 0 keep existing · 2 keep new · 1 keep both').waitFor();
  await warning.getByText('1 file(s) will be permanently deleted', {exact: false}).waitFor();

  await page.locator('.bulk-bar').getByRole('button', {name: 'Keep new'}).click();
  await warning.getByText('2 file(s) will be permanently deleted', {exact: false}).waitFor();
  await eventually(() => inView(page, warning, '.dup-actions'), {what: 'the warning above the action row'});
  await expectEventually(() => sideways(page), 0);

  // A message leaves "Continue", the buttons beside it and the rows' choices clear.
  await page.evaluate(() => import('/js/ui.js').then((ui) => {
    ui.toast('The destination could not be read: a message long enough to take two lines here', 'error', 60000);
  }));
  await expectEventually(() => page.evaluate(() => {
    const notes = Array.from(document.querySelectorAll('.toast'), (n) => n.getBoundingClientRect());
    const meets = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
      Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
    // What shows of a control: its box within the boxes around it that clip (the list, the
    // screen that scrolls in a low window).
    const seen = (el) => {
      let r = el.getBoundingClientRect();
      for (let box = el.parentElement; box && box !== document.body; box = box.parentElement) {
        const cs = getComputedStyle(box);
        if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
        const b = box.getBoundingClientRect();
        r = {left: Math.max(r.left, b.left), right: Math.min(r.right, b.right), top: Math.max(r.top, b.top), bottom: Math.min(r.bottom, b.bottom)};
      }
      return r;
    };
    return Array.from(document.querySelectorAll('.dup-actions button, .dup-screen select'))
      .filter((el) => {
        const r = seen(el);
        return r.bottom - r.top > 0.5 && r.right - r.left > 0.5 && notes.some((n) => meets(n, r));
      })
      .map((el) => el.textContent.trim().slice(0, 30) || el.getAttribute('aria-label'));
  }), []);
});

// Names that read alike once cut unless the part where they differ stays: screenshots alike at
// both ends, names that differ in the middle or at their end only, emoji and right-to-left names.
const MIDDLE = ['Anna', 'Bert', 'Carl', 'Dora', 'Emil', 'Fred'].map((who) => `Casamento 2024 (${who}) versão final.jpg`);
const ALIKE = [
  Array.from({length: 8}, (_, i) => `Screenshot_2024-03-05-10-15-${20 + i}-123_com.whatsapp.jpg`),
  ['Casamento 2024 (Anna) versão final edit.jpg', ...MIDDLE],
  ['x.jpg', 'y.jpg', 'é.jpg', '😀.jpg', '😃.jpg', 'صورة العائلة في الحديقة_01.jpg', 'תמונה של המשפחה בגינה_01.jpg',
    'Foto da igreja na hora da oração.jpg'],
  // Twins rows apart, parting in two places far apart (a year and a season) or in one far from
  // either end.
  ['Holiday 2023 in Portugal with the whole family summer final.jpg', 'IMG_0001.jpg',
    'Holiday 2024 in Portugal with the whole family summer final.jpg', 'IMG_0002.jpg',
    'Holiday 2023 in Portugal with the whole family winter final.jpg', 'IMG_0003.jpg',
    'Holiday 2024 in Portugal with the whole family winter final.jpg',
    ...[1, 2].map((k) => `Holiday photos from the long summer trip along the Atlantic coast, part ${k}, day at the lighthouse.jpg`)],
];

// How the rows' names read now: every one apart from the others, with its extension, and a short
// name whole.
async function namesReadApart(page, names) {
  await expectEventually(() => page.evaluate(textFaults), []);
  // A row is fitted in the frame after its room is measured; until then the style sheet's own cut
  // shows, which keeps only the start. So the rows are read until they settle, and a fault is
  // told by the last reading.
  await expectEventually(async () => {
    const shown = await page.evaluate(textFaults, {names});
    const whole = await page.evaluate((sel) => Array.from(document.querySelectorAll(sel), (el) => el.textContent), names);
    return nameReadingFaults(shown, whole, {shorts: ['x.jpg', 'é.jpg', '😀.jpg']});
  }, []);
}

test('duplicates: names alike but where they differ read apart once cut, by name and by source', async (t) => {
  const {page} = await openApp(t, {language: 'en', viewport: SMALL});
  for (const names of ALIKE) {
    await page.evaluate(async (list) => {
      const {duplicatesScreen} = await import('/js/screens/transfer.js');
      const {show} = await import('/js/nav.js');
      const rows = list.map((name) => {
        const source = `Pictures/Screenshots/${name}`;
        return {key: source, source, name, existingPath: `/d/${name}`};
      });
      show(duplicatesScreen({intro: '', rules: '', newLabel: 'New (drive)', rows, deletes: () => false, onContinue: () => {}}));
    }, names);
    await page.getByRole('heading', {name: 'Duplicate names found'}).waitFor();
    await page.locator('.vt-row .file-source', {hasText: names[0]}).waitFor();
    for (const size of [SMALL, {width: 900, height: 640}]) {
      await page.setViewportSize(size);
      await namesReadApart(page, '.vt-row .file-name');
      await namesReadApart(page, '.vt-row .file-source');
    }
    await page.setViewportSize(SMALL);
  }
});

// The rename's "Will be renamed" list in both languages: names alike but in the middle read
// apart at both sizes, and the list closed by Escape or by its button gives the focus back to
// the row that opened it.
for (const [language, words] of [
  ['en', {card: /Batch rename files in a folder/, heading: 'Selected folder:', renames: 'Will be renamed', done: 'Done'}],
  ['pt', {card: /Renomear arquivos de uma pasta/, heading: 'Pasta selecionada:', renames: 'Serão renomeados', done: 'Concluir'}],
]) {
  test(`${language}: the rename list's names read apart, and closing it gives the focus back to its row`, async (t) => {
    let folder;
    const app = await openApp(t, {
      language,
      viewport: SMALL,
      prepare: async (dirs) => {
        folder = path.join(dirs.home, 'Casamento');
        await makeFolder(folder, Object.fromEntries(ALIKE[1].map((name, i) => [name, `2024:03:05 10:0${i}:00`])));
      },
    });
    const {page} = app;
    await app.answerNextDialog(folder);
    await page.getByRole('button', {name: words.card}).click();
    await page.getByRole('heading', {name: words.heading}).waitFor();
    const opener = page.locator('.summary-row', {hasText: words.renames});
    await opener.locator('.summary-count', {hasText: String(ALIKE[1].length)}).waitFor();
    for (const close of ['Escape', words.done]) {
      await opener.focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', {name: words.renames});
      await dialog.locator('.vt-row .file-name').first().waitFor();
      for (const size of [SMALL, {width: 900, height: 640}]) {
        await page.setViewportSize(size);
        await namesReadApart(page, 'dialog .vt-row .file-name');
      }
      await page.setViewportSize(SMALL);
      if (close === 'Escape') await page.keyboard.press('Escape');
      else await dialog.getByRole('button', {name: close}).click();
      await dialog.waitFor({state: 'detached'});
      await expectEventually(() => page.evaluate(() => {
        const el = document.activeElement;
        return el && el.classList.contains('summary-row') ? el.querySelector('.summary-texts').textContent : el && el.tagName;
      }), words.renames);
    }
  });
}

test('pt: the note that a phone gives no thumbnails moves neither the chips nor the list', async (t) => {
  const phone = await makePhone(t, {...photos('DCIM', 8), 'DCIM/clip.mp4': 5000});
  const {page} = await openApp(t, {language: 'pt', viewport: SMALL, env: {QVX_GPHOTO_DIRECTORY_DEVICE: phone}});
  await openDeviceFlow(page);
  await waitReadDone(page);
  const note = page.locator('.toolbar-status', {hasText: 'Este aparelho não fornece miniaturas'});
  await note.waitFor();
  const places = () => boxesOf(page.locator('.filter-row .chip, .file-browser .vtable-scroll'));
  // The chips come with the read's counts, maybe a moment after the note.
  const withNote = await eventually(async () => {
    const boxes = await places();
    return boxes.length === 3 ? boxes : null;
  }, {what: 'the chips and the list'});
  // The note's whole text is its tooltip, since the row may show only its start.
  assert.equal(await note.locator('span[title]').getAttribute('title'),
      'Este aparelho não fornece miniaturas — use o olho para ver o arquivo.');
  // The same screen without the note: every chip and the list in the same place.
  await page.evaluate(() => document.querySelector('.toolbar-status').replaceChildren());
  assert.deepEqual(await places(), withNote);
  await expectEventually(() => page.evaluate(textFaults), []);
});

test('arrival and rename result: a long folder is cut at its start, never wider than the window', async (t) => {
  let folder;
  const app = await openApp(t, {
    language: 'pt',
    viewport: SMALL,
    settings: {applyMode: 'rename'},
    prepare: async (dirs) => {
      folder = path.join(dirs.home, LONG, LONG, 'Viagem');
      await makeFolder(folder, {'IMG_0001.jpg': '2024:03:05 14:30:15', 'IMG_0002.jpg': '2024:03:06 09:00:00'});
      await writeFile(path.join(folder, 'nota.txt'), 'x');
    },
  });
  const {page} = app;
  await page.evaluate(async (destination) => {
    const {arrivalScreen} = await import('/js/screens/transfer.js');
    const {show} = await import('/js/nav.js');
    show(arrivalScreen({destination, savedFiles: ['IMG_0001.jpg'], errors: [], notes: []}));
  }, folder);
  await page.locator('.arrival-counts').waitFor();
  await expectEventually(() => page.locator('.arrival-folder .path-start').getAttribute('title'), folder);
  await eventually(() => inView(page, page.locator('.arrival-folder')), {what: 'the folder line inside the window'});
  await expectEventually(() => sideways(page), 0);

  await page.getByRole('button', {name: /Renomear/}).first().click();
  await page.getByRole('heading', {name: 'Pasta selecionada:'}).waitFor();
  await expectEventually(() => sideways(page), 0);
  // The list of a category keeps five rows inside its dialog; the dialog's body scrolls.
  await page.locator('.summary-row.is-clickable').first().click();
  const list = page.locator('dialog[open] .dialog-list .vtable-scroll');
  await list.locator('.vt-row').first().waitFor();
  const rowHeight = await list.locator('.vt-row').first().evaluate((r) => r.getBoundingClientRect().height);
  await eventually(async () => (await boxesOf(list))[0].height >= 34 + 5 * rowHeight, {what: 'five rows in the dialog'});
  await page.keyboard.press('Escape');
  await page.locator('dialog[open]').waitFor({state: 'detached'});
  await page.getByRole('button', {name: 'Aplicar', exact: true}).click();
  await page.getByRole('dialog').getByRole('button', {name: 'Aplicar mesmo assim'}).click();
  await page.locator('.done-head .path-start').waitFor();
  await expectEventually(() => page.locator('.done-head .path-start').getAttribute('title'), folder);
  await eventually(() => inView(page, page.locator('.done-head .path-start')), {what: 'the folder line inside the window'});
  await expectEventually(() => sideways(page), 0);
});

test('home and every device phase fit the window sideways, in both languages', async (t) => {
  const state = (phase, extra = {}) => ({phase, devices: [], chargeOnly: [], current: null, capabilities: null, error: null, ...extra});
  const iphone = [{vendorId: 1452, productId: 4776, kind: 'iphone', vendorName: 'Apple'}];
  const current = {id: 'a1', name: LONG, manufacturer: null, kind: 'android', usbVendorId: 6353, usbProductId: 1, historyKey: 'k'};
  for (const language of ['en', 'pt']) {
    const app = await openApp(t, {language, viewport: SMALL});
    const {page} = app;
    await expectEventually(() => sideways(page), 0);
    await openDeviceFlow(page);
    for (const s of [
      state('searching', {chargeOnly: iphone}),
      state('notFound'),
      state('chargeOnly', {chargeOnly: [{vendorId: 6353, productId: 1, kind: 'android', vendorName: 'Google'}]}),
      state('driverMissing', {chargeOnly: iphone}),
      state('connecting', {current}),
      state('accessDenied', {current, error: {code: 'deviceAccessDenied', message: `${LONG} ${LONG}`}}),
      state('error', {error: {code: 'x', message: `/media/card/${'DCIM_100CANON_'.repeat(12)}/IMG_0001.JPG`}}),
    ]) {
      await app.emit('qvx://device-state', s);
      await page.locator('#main h1').first().waitFor();
      await expectEventually(() => sideways(page), 0);
    }
    // The progress screen's file line is cut at its start, inside the window.
    await page.evaluate(async () => {
      const {progressScreen} = await import('/js/screens/transfer.js');
      const {show} = await import('/js/nav.js');
      show(progressScreen({jobId: 42, title: 'Downloading', progressEvent: 'qvx://download-progress',
        doneEvent: 'qvx://download-done', verb: 'download', onDone: () => {}}));
    });
    const file = `DCIM/${LONG}/${LONG}/IMG_0001.HEIC`;
    await app.emit('qvx://download-progress', {jobId: 42, filesDone: 1, filesTotal: 3, bytesDone: 5, bytesTotal: 9, current: file});
    await expectEventually(() => page.locator('.progress-current').getAttribute('title'), file);
    await eventually(() => inView(page, page.locator('.progress-current')), {what: 'the file line inside the window'});
    await expectEventually(() => sideways(page), 0);
  }
});
