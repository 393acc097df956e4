// The phone's list in the window with hundreds of files: a folder or a type picked while the list
// is scrolled to its end redraws it whole, and the counter and the warning about files selected
// in other folders agree with the backend's selection; its notice of the files it leaves out
// speaks the interface's language.
import assert from 'node:assert/strict';
import path from 'node:path';
import {test} from 'node:test';

import {makeFolder} from './fixtures.mjs';
import {expectEventually, openDesktop} from './harness.mjs';
import {CLIPS, PICTURES, TOTAL, redrawnWhole, scrollToEnd, sourceFiles} from './lists.mjs';

test("en: the phone's list filtered at its end, and its notice of unlisted files in English", async (t) => {
  const app = await openDesktop(t, {
    language: 'en',
    prepare: (dirs) => makeFolder(path.join(dirs.home, 'phone'), {...sourceFiles(), 'Download/README': 'no extension', 'Download/cache.dat': 'x'}),
    mockDevice: (dirs) => path.join(dirs.home, 'phone'),
  });
  await app.click('.home-cards .action-card', {text: /Download from device/});
  // The list is drawn with its read's spinner: only then does the spinner's absence say the read ended.
  await app.waitFor('.list-head');
  await app.waitGone('.read-status .spinner');
  await app.click('button.select-all');
  const all = `${TOTAL} files in the current filter — ${TOTAL} selected`;
  await expectEventually(async () => (await app.texts('.list-counter'))[0], all);
  // The files the list leaves out, one of them without an extension, are named in English.
  await app.waitFor('.notice-line', {text: '2 files on the device are not listed (no extension, dat)', contains: true});
  assert.equal(await app.evaluate(() => document.body.textContent.includes('sem extensão')), false);

  await scrollToEnd(app, TOTAL);
  await app.click('.tree-row', {text: 'Pictures', contains: true});
  await redrawnWhole(app, {rows: PICTURES, names: /^PIC_/, counter: `${PICTURES} files in the current filter — ${TOTAL} selected`,
    outside: `${TOTAL - PICTURES} selected in other folders will also be downloaded.`});

  await app.click('.tree-row', {text: /^All folders/});
  await redrawnWhole(app, {rows: TOTAL, names: /^(IMG|PIC|CLIP)_/, counter: all});
  await scrollToEnd(app, TOTAL);
  await app.click('.chip[data-kind=photo]');
  await redrawnWhole(app, {rows: CLIPS, names: /^CLIP_/, counter: `${CLIPS} files in the current filter — ${CLIPS} selected`});
});
