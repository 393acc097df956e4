// The drive's list in the window with hundreds of files: a folder, a type or a sort picked while
// the list is scrolled to its end redraws it whole, and the counter and the warning about files
// selected in other folders say what a copy takes; at the smallest window a row's preview
// button opens its file when clicked at its centre.
import assert from 'node:assert/strict';
import {access, chmod, mkdir, readFile, writeFile} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {makeFolder} from './fixtures.mjs';
import {eventually, expectEventually, openDesktop} from './harness.mjs';
import {CLIPS, PICTURES, TOTAL, redrawnWhole, scrollToEnd, sourceFiles} from './lists.mjs';

test('pt: the drive list filtered at its end, and its preview button at 640x480', async (t) => {
  const app = await openDesktop(t, {
    language: 'pt',
    prepare: async (dirs) => {
      await makeFolder(path.join(dirs.home, 'Cartao'), sourceFiles());
      // The desktop's viewer for photos: it notes the files it is asked to open.
      const viewer = path.join(dirs.home, 'viewer.sh');
      await writeFile(viewer, `#!/bin/sh\nprintf '%s\\n' "$@" >> "${path.join(dirs.home, 'opened.txt')}"\n`);
      await chmod(viewer, 0o755);
      await mkdir(path.join(dirs.data, 'applications'), {recursive: true});
      await writeFile(path.join(dirs.data, 'applications', 'qvx-test-viewer.desktop'),
        `[Desktop Entry]\nType=Application\nName=Viewer\nExec=${viewer} %f\nMimeType=image/jpeg;\n`);
      await mkdir(dirs.config, {recursive: true});
      await writeFile(path.join(dirs.config, 'mimeapps.list'), '[Default Applications]\nimage/jpeg=qvx-test-viewer.desktop\n');
    },
  });
  await app.click('.home-cards .action-card', {text: /drive externo/});
  await app.answerNextDialog(path.join(app.dirs.home, 'Cartao'));
  await app.click('button', {text: 'Escolher uma pasta…'});
  await app.waitFor('h1, h2', {text: 'Cartao'});
  // Every file of the drive starts selected.
  const all = `${TOTAL} arquivos no filtro atual — ${TOTAL} selecionados`;
  await expectEventually(async () => (await app.texts('.list-meta > span:first-child'))[0], all);

  // A folder picked at the end of the whole list.
  await scrollToEnd(app, TOTAL);
  await app.click('.tree-row', {text: 'Pictures', contains: true});
  await redrawnWhole(app, {rows: PICTURES, names: /^PIC_/, counter: `${PICTURES} arquivos no filtro atual — ${TOTAL} selecionados`,
    outside: `${TOTAL - PICTURES} selecionado(s) em outras pastas também serão baixados.`});

  // A type turned off at the end of the whole list, and a sort picked there.
  await app.click('.tree-row', {text: /^Todas as pastas/});
  await redrawnWhole(app, {rows: TOTAL, names: /^(IMG|PIC|CLIP)_/, counter: all});
  await scrollToEnd(app, TOTAL);
  await app.click('.chip[data-kind=photo]');
  await redrawnWhole(app, {rows: CLIPS, names: /^CLIP_/, counter: `${CLIPS} arquivos no filtro atual — ${CLIPS} selecionados`});
  await app.click('.chip[data-kind=photo]');
  await scrollToEnd(app, TOTAL);
  await app.click('.th-sort', {text: 'Tamanho'});
  await redrawnWhole(app, {rows: TOTAL, names: /^(IMG|PIC|CLIP)_/, counter: all});

  // At the smallest window the preview button of a row opens its file, clicked at its centre.
  await app.resize({width: 640, height: 480});
  await app.click('.tree-row', {text: 'Pictures', contains: true});
  await app.click('.th-sort', {text: 'Arquivo'});
  await app.waitFor('th[aria-sort=ascending] .th-sort', {text: 'Arquivo'});
  await app.evaluate(() => {
    document.querySelector('.file-browser .vtable-scroll').scrollTop = 0;
  });
  await app.waitFor('.vt-row[data-index="0"] .file-name', {text: 'PIC_1000.jpg'});
  await app.click('.vt-row[data-index="0"] .eye-btn');
  const opened = path.join(app.dirs.home, 'opened.txt');
  await eventually(() => access(opened).then(() => true, () => false), {what: 'the viewer to be started'});
  assert.deepEqual((await readFile(opened, 'utf8')).trim().split('\n'),
    [path.join(app.dirs.home, 'Cartao', 'Pictures', 'PIC_1000.jpg')]);
  assert.deepEqual(app.pageErrors(), []);
});
