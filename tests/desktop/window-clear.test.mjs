// The smallest window reads clearly: the rows of a list in view read apart, whatever rows are
// drawn above and below the view; a message shown over a small dialog leaves its title, its
// question and its buttons readable; with no dialog, a message leaves the screen's buttons and
// the controls beside them clear.
import assert from 'node:assert/strict';
import {mkdir} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {makeFolder} from './fixtures.mjs';
import {eventually, openDesktop} from './harness.mjs';
import {textFaults} from './text-fit.mjs';

const SIZES = [{width: 640, height: 480}, {width: 700, height: 520}];
const H = 'Holiday in Portugal with the whole family (Anna) summer 2024';
// Twins that part in two places far apart (a year and a season), shorter ones that part from
// them by what they lack, and twins that part only near their end; some short names below them
// so that the list scrolls and rows are drawn out of view.
const NAMES = [
  ...[2023, 2024].flatMap((year) => ['summer', 'winter'].map((season) => `Holiday ${year} in Portugal with the whole family ${season} final.jpg`)),
  'Holiday 2023 summer final.jpg', 'Holiday 2024 winter final.jpg', `${H} final.jpg`, `${H} final version.jpg`, `${H} final edit.jpg`,
  ...Array.from({length: 8}, (_, i) => `IMG_${1000 + i}.jpg`),
];
const ARTIFACTS = process.env.QVX_DESKTOP_ARTIFACTS || '';
const MESSAGE = 'The folder could not be read: a message long enough to take two lines at the smallest size';
const two = (n) => String(n).padStart(2, '0');

// Runs in the page: what a message covers of `targets` (a selector), each as a line.
function coveredBy(targets) {
  const notes = Array.from(document.querySelectorAll('.toast')).map((n) => n.getBoundingClientRect());
  const meets = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
    Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
  // What shows of an element: its box within the boxes around it that clip (a list's rows
  // drawn below its view are not seen).
  const seen = (el) => {
    let r = el.getBoundingClientRect();
    r = {left: r.left, right: r.right, top: Math.max(0, r.top), bottom: Math.min(innerHeight, r.bottom)};
    for (let box = el.parentElement; box && box !== document.body; box = box.parentElement) {
      const cs = getComputedStyle(box);
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      const b = box.getBoundingClientRect();
      r = {left: Math.max(r.left, b.left), right: Math.min(r.right, b.right), top: Math.max(r.top, b.top), bottom: Math.min(r.bottom, b.bottom)};
    }
    return r;
  };
  const covered = [];
  for (const el of document.querySelectorAll(targets)) {
    if (el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    const r = seen(el);
    if (r.bottom - r.top < 1 || r.right - r.left < 1) continue;
    if (notes.some((n) => meets(n, r))) covered.push(`${el.tagName.toLowerCase()} '${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 40)}'`);
  }
  return notes.length === 0 ? ['no message'] : covered;
}

// Shows a message as the page's own code does and waits until it stands clear of `targets`; a
// screenshot of it is kept in the artifacts folder as `name`.
async function messageClearOf(app, targets, what, name) {
  await app.evaluate((text) => import('/js/ui.js').then((ui) => {
    ui.toast(text, 'error', 60000);
  }), MESSAGE);
  await app.waitFor('.toast');
  let last = [];
  await eventually(async () => {
    last = await app.evaluate(coveredBy, targets);
    return last.length === 0;
  }, {what: `the message clear of ${what}`, timeout: 10000}).catch((e) => {
    throw new Error(`${e.message}; it covers ${JSON.stringify(last)}`);
  });
  if (ARTIFACTS) {
    await mkdir(ARTIFACTS, {recursive: true});
    await app.screenshot(path.join(ARTIFACTS, `window-clear-${name}.png`));
  }
  // Gone, it leaves the screen its whole room again.
  await app.evaluate(() => document.querySelectorAll('.toast').forEach((n) => n.remove()));
  await app.waitGone('.toast');
}

const WORDS = {
  en: {drive: /external drive/, chooseFolder: 'Choose a folder…', file: 'File', sizes: SIZES},
  pt: {drive: /drive externo/, chooseFolder: 'Escolher uma pasta…', file: 'Arquivo', sizes: [SIZES[0]]},
};

for (const [language, words] of Object.entries(WORDS)) {
  const wide = words.sizes.map((s) => s.width).join(' and ');
  test(`${language}: the rows of the drive list in view read apart at ${wide} wide, and a message leaves its buttons clear`, async (t) => {
    const app = await openDesktop(t, {
      language,
      size: SIZES[0],
      prepare: (dirs) => makeFolder(path.join(dirs.home, 'Card'),
        Object.fromEntries(NAMES.map((n, i) => [`Viagem/${n}`, `2024:07:14 18:${two(i)}:00`]))),
    });
    await app.click('.home-cards .action-card', {text: words.drive});
    await app.answerNextDialog(path.join(app.dirs.home, 'Card'));
    await app.click('button', {text: words.chooseFolder});
    await app.waitFor('h1, h2', {text: 'Card'});
    await app.click('.th-sort', {text: words.file});
    await app.waitFor('th[aria-sort=ascending] .th-sort', {text: words.file});

    for (const size of words.sizes) {
      await app.resize(size);
      for (let first = 0; first < NAMES.length - 4; first += 1) {
        await app.evaluate((y) => {
          document.querySelector('.file-browser .vtable-scroll').scrollTop = y;
        }, first * 44);
        let rows = [];
        await eventually(async () => {
          rows = await app.evaluate(textFaults, {rows: '.vt-row .file-name'});
          const alike = rows.filter((a, i) => rows.some((b, j) => j !== i && a.read === b.read && a.whole !== b.whole));
          return rows.length >= 4 && alike.length === 0;
        }, {what: `rows in view that read apart at ${size.width} by ${size.height}, from row ${first}`, timeout: 10000}).catch((e) => {
          throw new Error(`${e.message}; the rows in view read ${JSON.stringify(rows.map((r) => r.read))}`);
        });
      }
      // The list's own buttons and the start button below it stay clear of a message.
      await messageClearOf(app, '.main button, .main select, .main input', `the list's controls at ${size.width} by ${size.height}`,
        `${language}-list-${size.width}x${size.height}`);
    }
    assert.deepEqual(app.pageErrors(), []);
  });
}

test('en: a message over the small confirmation leaves its question and buttons readable, and the review\'s Apply clear', async (t) => {
  const app = await openDesktop(t, {
    size: SIZES[0],
    prepare: (dirs) => makeFolder(path.join(dirs.home, 'Trip'), {
      'IMG_0001.jpg': '2024:03:05 14:30:15', 'IMG_0002.jpg': '2024:03:05 14:30:16', 'IMG_0003.jpg': '2023:12:24 09:00:00',
    }),
  });
  await app.answerNextDialog(path.join(app.dirs.home, 'Trip'));
  await app.click('.home-cards .action-card', {text: /Batch rename files in a folder/});
  await app.waitFor('h1, h2', {text: 'Selected folder:', contains: true});
  await app.waitFor('button', {text: 'Apply'});
  await messageClearOf(app, '.main button, .main select, .main input', 'the review\'s Apply and the controls beside it', 'review');

  await app.click('button', {text: 'Apply'});
  await app.waitFor('dialog[open]', {text: 'How should the rename be applied?', contains: true});
  await app.click('button', {text: 'Continue', within: 'dialog[open]'});
  await app.waitFor('dialog[open] button', {text: 'Apply anyway'});
  await messageClearOf(app, 'dialog[open] .dialog-title, dialog[open] .dialog-body, dialog[open] .dialog-footer button',
    'the confirmation\'s title, question and buttons', 'confirmation');
  await app.click('button', {text: 'Apply anyway', within: 'dialog[open]'});
  await app.waitFor('h1, h2', {text: 'Rename complete'});
  assert.deepEqual(app.pageErrors(), []);
});
