// The rename review's list of the files that will be renamed, in the desktop window: twins a
// few rows apart (another file between them, long names alike but for a word far from their
// end, names that part in two places) each read apart from every row drawn with them, their
// extension kept, at the smallest window and a wide one, in both languages; and a message raised
// while the list is open leaves its buttons clear.
import assert from 'node:assert/strict';
import path from 'node:path';
import {test} from 'node:test';

import {makeFolder} from './fixtures.mjs';
import {eventually, expectEventually, openDesktop} from './harness.mjs';
import {nameReadingFaults, textFaults} from './text-fit.mjs';

const WORDS = {
  en: {rename: /Batch rename files in a folder/, renames: 'Will be renamed', done: 'Done'},
  pt: {rename: /Renomear arquivos de uma pasta/, renames: 'Serão renomeados', done: 'Concluir'},
};
const coast = (k) => `Holiday photos from the long summer trip along the Atlantic coast, part ${k}, day at the lighthouse.jpg`;
const long = (k) => `Viagem ${'muito longa pela costa '.repeat(9)}dia ${k} no farol.jpg`;
const trip = (year, season) => `Holiday ${year} in Portugal with the whole family ${season} final.jpg`;
const NAMES = [
  coast(1), 'IMG_0001.jpg', coast(2), long(1), 'IMG_0002.jpg', 'IMG_0003.jpg', 'IMG_0004.jpg', 'IMG_0005.jpg', 'IMG_0006.jpg',
  long(2), trip(2023, 'summer'), trip(2024, 'summer'), trip(2023, 'winter'), trip(2024, 'winter'),
];

for (const language of ['en', 'pt']) {
  test(`${language}: the files that will be renamed read apart from every row in view`, async (t) => {
    const words = WORDS[language];
    const two = (n) => String(n).padStart(2, '0');
    const app = await openDesktop(t, {
      language,
      size: {width: 900, height: 640},
      prepare: (dirs) => makeFolder(path.join(dirs.home, 'Trip'), Object.fromEntries(NAMES.map((n, i) => [n, `2024:03:05 14:${two(i)}:15`]))),
    });
    await app.answerNextDialog(path.join(app.dirs.home, 'Trip'));
    await app.click('.home-cards .action-card', {text: words.rename});
    await app.click('.summary-row', {text: words.renames, contains: true});
    await app.waitFor('dialog[open] tbody .file-name');
    for (const size of [{width: 640, height: 480}, {width: 900, height: 640}, {width: 1366, height: 740}]) {
      await app.resize(size);
      await expectEventually(() => app.evaluate(textFaults), []);
      let read = [];
      await expectEventually(async () => {
        const rows = await app.evaluate(textFaults, {rows: 'dialog[open] tbody .file-name'});
        read = rows.map((row) => row.read);
        return nameReadingFaults(read, rows.map((row) => row.whole), {fewest: 5});
      }, [], {timeout: 10000}).catch((e) => {
        throw new Error(`${e.message}; at ${size.width} by ${size.height} the rows read ${JSON.stringify(read)}`);
      });
    }

    // A message while the list is open: its buttons stay in view and take their clicks.
    await app.resize({width: 640, height: 480});
    await app.evaluate(() => import('/js/ui.js').then((ui) => ui.toast('A message long enough to take two lines of the notice at the smallest window size', 'error', 6000)));
    await app.waitFor('.toast');
    await eventually(() => app.evaluate(() => {
      const note = document.querySelector('.toast').getBoundingClientRect();
      return Array.from(document.querySelectorAll('dialog[open] .dialog-footer button')).every((b) => {
        const r = b.getBoundingClientRect();
        return r.bottom <= note.top || r.top >= note.bottom || r.right <= note.left || r.left >= note.right;
      });
    }), {what: 'the message clear of the dialog\'s buttons'});
    await app.click('dialog[open] .dialog-footer button', {text: words.done});
    await app.waitGone('dialog[open]');
    assert.deepEqual(app.pageErrors(), []);
  });
}
