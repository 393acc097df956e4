// The folder rename flow through the real page and backend: a temporary folder of generated
// photos is picked, scanned, reviewed, renamed in place or as copies, and undone or finalised,
// and the files on disk are checked at each step.
import assert from 'node:assert/strict';
import {readFile, utimes, writeFile} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {boxesOf, colourOf, eventually, expectEventually, openApp, roleColour} from './harness.mjs';
import {jpegWithDate, listTree, makeFolder} from './photo-fixtures.mjs';

const ENGLISH = {card: 'Batch rename files in a folder', heading: 'Selected folder:'};
const PORTUGUESE = {card: 'Renomear arquivos de uma pasta', heading: 'Pasta selecionada:'};

// Starts the flow from the home card on `folder` and waits for the review screen.
async function startOn(app, folder, words = ENGLISH) {
  await app.answerNextDialog(folder);
  await app.page.getByRole('button', {name: new RegExp(words.card)}).click();
  await app.page.getByRole('heading', {name: words.heading}).waitFor();
}

// Waits until the application was asked to open `want` with the system.
function openedPath(app, want) {
  return eventually(async () => (await app.journal()).opened.some(([, p]) => p === want),
      {what: `${want} to be opened`});
}

// The error code of asking for the review now (null when there is a review).
function reviewError(page) {
  return page.evaluate(() => window.qvxHost.invoke('qvx_review_get', {}).then(() => null, (e) => e.code));
}

function row(page, label) {
  return page.locator('.summary-row', {hasText: label});
}

test('renames a folder in place, renames an undated file by hand and undoes the rename', async (t) => {
  let folder;
  const app = await openApp(t, {
    language: 'en',
    prepare: async (dirs) => {
      folder = path.join(dirs.home, 'Trip');
      await makeFolder(folder, {
        'IMG_0001.jpg': '2024:03:05 14:30:15',
        'IMG_0002.jpg': '2024:03:05 14:30:15',
        'IMG_0003.jpg': '2023:12:24 09:00:00',
        'notes.txt': 'packing list',
        'lost.jpg': {link: 'nowhere/lost.jpg'},
      });
    },
  });
  const {page} = app;
  await startOn(app, folder);
  await expectEventually(() => page.locator('.filter-row .chip').allTextContents(),
      ['Photos and videos (3)', 'Documents (1)']);
  await expectEventually(() => row(page, 'Will be renamed').locator('.summary-count').textContent(), '3');
  await expectEventually(() => row(page, 'With a numeric suffix').locator('.summary-count').textContent(), '2');
  await expectEventually(() => row(page, 'No date').locator('.summary-count').textContent(), '1');

  // Untick one file in the renames list; the review counts it out when the dialog closes.
  await row(page, 'Will be renamed').click();
  const dialog = page.getByRole('dialog', {name: 'Will be renamed'});
  await dialog.getByRole('checkbox', {name: 'IMG_0003.jpg'}).uncheck();
  await dialog.locator('.counter', {hasText: '2 of 3 selected'}).waitFor();
  await dialog.getByRole('button', {name: 'Done'}).click();
  await row(page, 'Will be renamed').locator('.summary-count', {hasText: '2 of 3'}).waitFor();
  await expectEventually(() => row(page, 'Outside the chosen types').locator('.summary-count').textContent(), '2');

  // The prefix is cleaned by the backend after a pause in typing.
  const prefix = page.getByLabel('Prefix (optional)');
  await prefix.fill('Trip!');
  await page.locator('.prefix .example', {hasText: 'Example: Trip_20260720_143015.jpg'}).waitFor();
  await expectEventually(() => prefix.inputValue(), 'Trip');
  // The hint that the prefix was altered is painted in the warning colour, not a description's.
  await page.locator('.prefix .field-desc.text-warning').waitFor();
  const warningColour = await roleColour(page, '--aviso');
  await expectEventually(() => colourOf(page.locator('.prefix .field-desc')), warningColour);

  await page.getByRole('button', {name: 'Apply', exact: true}).click();
  const mode = page.getByRole('dialog', {name: 'How should the rename be applied?'});
  await mode.getByText('2 file(s) will get the new name.', {exact: false}).waitFor();
  await mode.getByRole('button', {name: 'Continue'}).click();
  const confirm = page.getByRole('dialog', {name: 'Irreversible action'});
  // A small dialog's footer: two columns of the same width, one button each.
  await confirm.getByRole('button', {name: 'Apply anyway'}).waitFor();
  const [left, right] = (await boxesOf(confirm.locator('.dialog-footer > .btn'))).sort((a, b) => a.x - b.x);
  assert.ok(Math.abs(left.width - right.width) < 1, `${left.width} beside ${right.width}`);
  assert.ok(right.x >= left.x + left.width, 'the buttons overlap');
  await confirm.getByRole('button', {name: 'Apply anyway'}).click();
  await page.getByRole('heading', {name: 'Getting everything ready…'}).waitFor();
  await page.getByRole('heading', {name: 'Rename complete'}).waitFor();
  assert.deepEqual(await listTree(folder), ['IMG_0003.jpg', 'Trip_20240305_143015_1.jpg',
    'Trip_20240305_143015_2.jpg', '_rename_log.csv', 'lost.jpg', 'notes.txt']);

  // The renamed list is read-only: no check boxes, old and new names.
  await row(page, 'Renamed').click();
  const renamed = page.getByRole('dialog', {name: 'Renamed'});
  await renamed.locator('.counter', {hasText: '2 files'}).waitFor();
  await expectEventually(() => renamed.getByRole('checkbox').count(), 0);
  await renamed.locator('.file-new', {hasText: '→ Trip_20240305_143015_1.jpg'}).waitFor();
  await page.keyboard.press('Escape');
  await renamed.waitFor({state: 'detached'});

  // The undated file gets a name by hand; the row's count drops.
  await row(page, 'No date').click();
  const ignored = page.getByRole('dialog', {name: 'No date — rename by hand'});
  const field = ignored.getByLabel('New name for lost.jpg');
  const applyHand = ignored.getByRole('button', {name: 'Apply'});
  await field.fill('  lost.jpg ');
  await expectEventually(() => applyHand.isDisabled(), true);
  // A redraw of the list (here from a smaller window) keeps the caret of the field being typed in.
  await field.fill('lost.jpg');
  await field.press('Home');
  await page.setViewportSize({width: 700, height: 600});
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await page.keyboard.type('x');
  await expectEventually(() => field.inputValue(), 'xlost.jpg');
  await page.setViewportSize({width: 900, height: 640});
  await field.fill('found.jpg');
  await applyHand.click();
  await ignored.waitFor({state: 'detached'});
  await page.locator('.toast', {hasText: '1 file(s) renamed by hand.'}).waitFor();
  await row(page, 'No date').locator('.summary-count', {hasText: '0'}).waitFor();

  await page.getByRole('button', {name: 'Undo the rename…'}).click();
  await page.getByRole('dialog', {name: 'Undo the rename?'}).getByRole('button', {name: 'Undo'}).click();
  // The result now says what the undo did, not that a rename completed.
  await page.getByRole('heading', {name: 'Undone: 2 file(s) went back to their original names'}).waitFor();
  await expectEventually(() => page.locator('.done-head .text-success, .status-note').count(), 0);
  await expectEventually(() => page.evaluate(() => document.activeElement.tagName), 'H1');
  await expectEventually(() => page.getByRole('button', {name: 'Undo the rename…'}).isDisabled(), true);
  await expectEventually(() => page.getByRole('button', {name: 'Clean up the log and originals…'}).isDisabled(), true);
  const after = await listTree(folder);
  assert.deepEqual(after.filter((n) => n !== '_rename_log.csv'),
      ['IMG_0001.jpg', 'IMG_0002.jpg', 'IMG_0003.jpg', 'found.jpg', 'notes.txt']);

  // Leaving the flow resets the backend's rename state.
  await page.getByRole('button', {name: 'Back to start'}).click();
  await page.locator('.home').waitFor();
  await eventually(async () => (await reviewError(page)) === 'noScan', {what: 'the rename state reset'});
  assert.deepEqual(app.consoleErrors, []);
});

test('applies as copies first, in Portuguese, and keeps the copies', async (t) => {
  let folder;
  const app = await openApp(t, {
    language: 'pt',
    settings: {applyMode: 'copy'},
    prepare: async (dirs) => {
      folder = path.join(dirs.home, 'Ferias');
      await makeFolder(folder, {
        'IMG_0042.jpg': '2024:07:01 10:00:00',
        'IMG_E0042.jpg': '2024:07:01 10:00:00',
        'IMG_0050.jpg': '2024:07:02 08:15:00',
      });
    },
  });
  const {page} = app;
  await startOn(app, folder, PORTUGUESE);
  await expectEventually(() => row(page, 'Serão renomeados').locator('.summary-count').textContent(), '2');
  await row(page, 'Originais de Live Photo e edições')
      .locator('.summary-detail', {hasText: '_originais_livephoto'}).waitFor();

  // The preference "copy" opens the dialog on copy, with the space the copies need.
  await page.getByRole('button', {name: 'Aplicar', exact: true}).click();
  const mode = page.getByRole('dialog', {name: 'Como aplicar a renomeação?'});
  await expectEventually(() => mode.getByRole('radio', {name: /Copiar primeiro/}).isChecked(), true);
  await mode.locator('.storage-line', {hasText: 'As cópias vão ocupar'}).waitFor();
  await mode.getByRole('button', {name: 'Continuar'}).click();

  // No duplicates screen and no confirmation: the copies are made at once.
  await page.getByRole('heading', {name: 'Cópias prontas para conferir'}).waitFor();
  // The run's own hidden record names the copies while they wait for the decision.
  assert.deepEqual(await listTree(folder), ['.qvx-run', 'IMG_0042.jpg', 'IMG_0050.jpg', 'IMG_E0042.jpg',
    '_rename_log.csv', 'renomeados/', 'renomeados/20240701_100000.jpg',
    'renomeados/20240702_081500.jpg']);
  await page.locator('.status-note', {hasText: "As cópias ficam em 'renomeados/'"}).waitFor();
  // Before the decision there is no way back to the start, only quitting.
  await expectEventually(() => page.getByRole('button', {name: 'Voltar ao início'}).count(), 0);
  await page.getByRole('button', {name: 'Sair', exact: true}).waitFor();

  await row(page, 'Copiados para renomeados/').click();
  const copied = page.getByRole('dialog', {name: 'Copiados com o nome novo'});
  await copied.locator('.file-new', {hasText: '→ renomeados/20240701_100000.jpg'}).waitFor();
  await copied.getByRole('button', {name: 'Concluir'}).click();

  await page.getByRole('button', {name: 'Abrir renomeados/'}).click();
  await openedPath(app, path.join(folder, 'renomeados'));

  await page.getByRole('button', {name: 'Ficar com as cópias…'}).click();
  const sure = page.getByRole('dialog', {name: 'Ficar só com as cópias?'});
  // A destructive confirmation starts on its cancel button.
  await expectEventually(() => sure.getByRole('button', {name: 'Cancelar'}).evaluate((b) => b === document.activeElement), true);
  await sure.getByRole('button', {name: 'Apagar os originais'}).click();
  await page.getByRole('heading', {name: 'Renomeação concluída'}).waitFor();
  await page.locator('.status-note', {hasText: 'Concluído: 2 original(is) apagado(s)'}).waitFor();
  assert.deepEqual(await listTree(folder), ['20240701_100000.jpg', '20240702_081500.jpg',
    '_originais_livephoto/', '_originais_livephoto/IMG_0042.jpg', '_rename_log.csv']);
  await page.getByRole('button', {name: 'Voltar ao início'}).waitFor();
});

test('the review follows the type filter, starts each scan with every file ticked and brings stamped files back', async (t) => {
  let folder;
  const app = await openApp(t, {
    language: 'en',
    settings: {applyMode: 'rename'},
    prepare: async (dirs) => {
      folder = path.join(dirs.home, 'Mixed');
      await makeFolder(folder, {
        'a.jpg': '2024:01:02 03:04:05',
        'b.jpg': '2024:01:02 03:04:06',
        'memo.pdf': '%PDF-1.4',
      });
    },
  });
  const {page} = app;
  await startOn(app, folder);
  const chips = page.locator('.filter-row .chip');
  await expectEventually(() => chips.allTextContents(), ['Photos and videos (2)', 'Documents (1)']);

  // Untick b.jpg with the keyboard (Space on the focused row).
  await row(page, 'Will be renamed').click();
  const dialog = page.getByRole('dialog', {name: 'Will be renamed'});
  await dialog.locator('tr.vt-row', {hasText: 'b.jpg'}).click();
  await page.keyboard.press(' ');
  await dialog.locator('.counter', {hasText: '1 of 2 selected'}).waitFor();
  await dialog.getByRole('button', {name: 'Done'}).click();
  await row(page, 'Will be renamed').locator('.summary-count', {hasText: '1 of 2'}).waitFor();

  // Adding the documents rescans: every file is ticked again.
  await chips.filter({hasText: 'Documents'}).click();
  await row(page, 'Will be renamed').locator('.summary-count', {hasText: /^3$/}).waitFor();
  await expectEventually(() => chips.filter({hasText: 'Documents'}).getAttribute('aria-pressed'), 'true');

  // Turning photos off leaves the document; the last chip that is on stays on.
  await chips.filter({hasText: 'Photos and videos'}).click();
  await row(page, 'Will be renamed').locator('.summary-count', {hasText: /^1$/}).waitFor();
  await chips.filter({hasText: 'Documents'}).click();
  await row(page, 'Will be renamed').locator('.summary-count', {hasText: /^1$/}).waitFor();
  await expectEventually(() => chips.filter({hasText: 'Documents'}).getAttribute('aria-pressed'), 'true');
  await chips.filter({hasText: 'Photos and videos'}).click();
  await row(page, 'Will be renamed').locator('.summary-count', {hasText: /^3$/}).waitFor();

  // The apply preference "rename" skips the mode dialog.
  await page.getByRole('button', {name: 'Apply', exact: true}).click();
  await page.getByRole('dialog', {name: 'Irreversible action'}).getByRole('button', {name: 'Apply anyway'}).click();
  await page.getByRole('heading', {name: 'Rename complete'}).waitFor();
  const renamed = (await listTree(folder)).filter((n) => n !== '_rename_log.csv');
  assert.equal(renamed.length, 3);
  assert.ok(renamed.includes('20240102_030405.jpg'));
  await page.getByRole('button', {name: 'Back to start'}).click();

  // A second run leaves the stamped files out until the switch brings them back.
  await startOn(app, folder);
  await page.getByText('Nothing to rename').waitFor();
  await page.getByText('The 3 file(s) in this folder were renamed by the app before.').waitFor();
  const include = page.getByRole('switch', {name: 'Include the 3 file(s) the app has already renamed'});
  await include.check();
  // A new flow starts from photos and videos again: the document is out of scope.
  await page.getByText('The 1 file(s) in this folder are outside the types selected above.').waitFor();
  await chips.filter({hasText: 'Documents'}).click();
  await page.getByText('The 3 file(s) in this folder already carry the name the rename would give').waitFor();
  await expectEventually(() => include.isChecked(), true);
  await page.getByRole('button', {name: 'Open the folder'}).click();
  await openedPath(app, folder);
});

test('a batch handed over after a transfer renames only its files into date subfolders and asks before leaving', async (t) => {
  let folder;
  const app = await openApp(t, {
    language: 'en',
    settings: {applyMode: 'rename', folderOrganization: 'byYear'},
    prepare: async (dirs) => {
      folder = path.join(dirs.home, 'Downloads');
      await makeFolder(folder, {
        'old.jpg': '2020:05:05 05:05:05',
        'new1.jpg': '2024:03:05 14:30:15',
        'new2.jpg': '2023:12:24 09:00:00',
      });
    },
  });
  const {page} = app;
  await page.evaluate(async (dir) => {
    const {openScreen} = await import('/js/nav.js');
    openScreen('folder', {folder: dir, onlyFiles: ['new1.jpg', 'new2.jpg'], alreadyConverted: [],
      kinds: ['photo', 'video'], organizationDecided: false, fromArrival: true});
  }, folder);
  await page.getByRole('heading', {name: 'Selected folder:'}).waitFor();
  await expectEventually(() => row(page, 'Will be renamed').locator('.summary-count').textContent(), '2');
  await page.locator('.org-note', {hasText: 'one folder per year (yyyy)'}).waitFor();

  // Cancel asks first for a batch that just arrived; staying keeps the review.
  await page.getByRole('button', {name: 'Cancel', exact: true}).click();
  const leave = page.getByRole('dialog', {name: 'Back to start?'});
  await leave.getByText('The 2 file(s) already downloaded stay where they are').waitFor();
  await leave.getByRole('button', {name: 'Stay here'}).click();
  await leave.waitFor({state: 'detached'});

  await page.getByRole('button', {name: 'Apply', exact: true}).click();
  await page.getByRole('dialog', {name: 'Irreversible action'}).getByRole('button', {name: 'Apply anyway'}).click();
  await page.getByRole('heading', {name: 'Rename complete'}).waitFor();
  assert.deepEqual(await listTree(folder), ['2023/', '2023/20231224_090000.jpg', '2024/',
    '2024/20240305_143015.jpg', '_rename_log.csv', 'old.jpg']);
});

test('the category list filters, ticks in bulk, undoes, brings unticked files back and reverts a refused change', async (t) => {
  let folder;
  const app = await openApp(t, {
    language: 'en',
    prepare: async (dirs) => {
      folder = path.join(dirs.home, 'Four');
      await makeFolder(folder, {
        'p1.jpg': '2024:01:01 10:00:01',
        'p2.jpg': '2024:01:01 10:00:02',
        'p3.jpg': '2024:01:01 10:00:03',
        'p4.jpg': '2024:01:01 10:00:04',
      });
    },
  });
  const {page} = app;
  await startOn(app, folder);
  await row(page, 'Will be renamed').click();
  const dialog = page.getByRole('dialog', {name: 'Will be renamed'});
  const counter = dialog.locator('.counter');
  const undo = dialog.getByRole('button', {name: 'Undo'});
  await expectEventually(() => undo.isDisabled(), true);

  // "Deselect all" with a filter unticks only the matching rows; the counter counts all rows.
  await dialog.getByRole('searchbox', {name: 'Filter by name'}).fill('p1');
  await dialog.locator('tr.vt-row').filter({hasText: 'p2.jpg'}).waitFor({state: 'detached'});
  await dialog.getByRole('button', {name: 'Deselect all'}).click();
  await counter.filter({hasText: '3 of 4 selected'}).waitFor();
  await dialog.getByRole('searchbox', {name: 'Filter by name'}).fill('');
  await dialog.locator('tr.vt-row').filter({hasText: 'p2.jpg'}).waitFor();
  await dialog.getByRole('checkbox', {name: 'p2.jpg'}).uncheck();
  await counter.filter({hasText: '2 of 4 selected'}).waitFor();
  await undo.click();
  await counter.filter({hasText: '4 of 4 selected'}).waitFor();
  await expectEventually(() => undo.isDisabled(), true);
  await dialog.getByRole('checkbox', {name: 'p3.jpg'}).uncheck();
  await counter.filter({hasText: '3 of 4 selected'}).waitFor();
  await dialog.getByRole('button', {name: 'Done'}).click();

  // The unticked file waits in the out-of-scope list, first, to be ticked back.
  const outside = row(page, 'Outside the chosen types');
  await outside.locator('.summary-detail', {hasText: 'includes 1 unchecked during review'}).waitFor();
  await outside.click();
  const back = page.getByRole('dialog', {name: 'Outside the chosen types'});
  await back.getByText('Files unchecked during review show up here too').waitFor();
  await back.locator('.file-folder', {hasText: 'unchecked from: Will be renamed — tick to bring it back'}).waitFor();
  await back.getByRole('checkbox', {name: 'p3.jpg'}).check();
  await back.locator('.counter', {hasText: '1 of 1 selected'}).waitFor();
  await back.getByRole('button', {name: 'Done'}).click();
  await row(page, 'Will be renamed').locator('.summary-count', {hasText: /^4$/}).waitFor();

  // A mark the backend refuses (its rename state is gone) goes back and says why.
  await row(page, 'Will be renamed').click();
  await dialog.getByRole('checkbox', {name: 'p1.jpg'}).waitFor();
  await app.invoke('qvx_rename_reset');
  await dialog.getByRole('checkbox', {name: 'p1.jpg'}).click();
  await page.locator('.toast-error', {hasText: 'No folder has been scanned yet.'}).waitFor();
  await expectEventually(() => dialog.getByRole('checkbox', {name: 'p1.jpg'}).isChecked(), true);
  await counter.filter({hasText: '4 of 4 selected'}).waitFor();
});

test('a new photo whose name is taken by an earlier rename is resolved on the duplicates screen', async (t) => {
  let folder;
  let empty;
  const app = await openApp(t, {
    language: 'en',
    prepare: async (dirs) => {
      folder = path.join(dirs.home, 'Camera');
      empty = path.join(dirs.home, 'Empty');
      await makeFolder(folder, {'first.jpg': '2024:03:05 14:30:15'});
      await makeFolder(empty, {});
    },
  });
  const {page} = app;

  // An empty folder has nothing to rename; the review can change to another folder.
  await startOn(app, empty);
  await page.getByText('The folder has no files — nothing to rename here.').waitFor();
  await app.answerNextDialog(folder);
  await page.getByRole('button', {name: 'Change folder…'}).click();
  await row(page, 'Will be renamed').locator('.summary-count', {hasText: /^1$/}).waitFor();
  await page.locator('.folder-head', {hasText: folder}).waitFor();

  // The settings link of the apply-mode dialog applies nothing and opens the Rename tab.
  await page.getByRole('button', {name: 'Apply', exact: true}).click();
  const mode = page.getByRole('dialog', {name: 'How should the rename be applied?'});
  await mode.getByRole('button', {name: 'Settings'}).click();
  await mode.waitFor({state: 'detached'});
  await page.getByRole('tab', {name: 'Rename'}).and(page.locator('[aria-selected="true"]')).waitFor();
  await page.keyboard.press('Escape');
  assert.deepEqual(await listTree(folder), ['first.jpg']);

  await page.getByRole('button', {name: 'Apply', exact: true}).click();
  await mode.getByRole('button', {name: 'Continue'}).click();
  await page.getByRole('dialog', {name: 'Irreversible action'}).getByRole('button', {name: 'Apply anyway'}).click();
  await page.getByRole('heading', {name: 'Rename complete'}).waitFor();
  await page.getByRole('button', {name: 'Back to start'}).click();

  // A photo of the same second arrives; the stamped file stays out and its name is taken.
  const second = Buffer.concat([jpegWithDate('2024:03:05 14:30:15'), Buffer.from('second')]);
  await writeFile(path.join(folder, 'second.jpg'), second);
  await startOn(app, folder);
  await page.getByRole('button', {name: 'Apply', exact: true}).click();
  await mode.getByRole('button', {name: 'Continue'}).click();
  await page.getByRole('heading', {name: 'Duplicate names found'}).waitFor();
  await page.getByText('After renaming, these files collide with files already in the folder.').waitFor();
  const choice = page.getByLabel('What to do with second.jpg → 20240305_143015.jpg');
  await choice.selectOption('keepIncoming');
  await page.getByText('1 file(s) will be permanently deleted by these choices.').waitFor();

  // Back from the confirmation stays on the duplicates screen; confirming applies the choice.
  await page.getByRole('button', {name: 'Continue'}).click();
  const confirm = page.getByRole('dialog', {name: 'Irreversible action'});
  await confirm.getByRole('button', {name: 'Cancel'}).click();
  await page.getByRole('heading', {name: 'Duplicate names found'}).waitFor();
  await page.getByRole('button', {name: 'Continue'}).click();
  await confirm.getByRole('button', {name: 'Apply anyway'}).click();
  await page.getByRole('heading', {name: 'Rename complete'}).waitFor();
  assert.deepEqual((await listTree(folder)).filter((n) => n !== '_rename_log.csv'), ['20240305_143015.jpg']);
  assert.deepEqual(await readFile(path.join(folder, '20240305_143015.jpg')), second);
});

test('an undo that brings set-aside originals back notes only that, under the title that says the rest', async (t) => {
  let folder;
  const app = await openApp(t, {
    language: 'en',
    settings: {applyMode: 'rename'},
    prepare: async (dirs) => {
      folder = path.join(dirs.home, 'Edits');
      await makeFolder(folder, {
        'IMG_0042.jpg': '2024:07:01 10:00:00',
        'IMG_E0042.jpg': '2024:07:01 10:00:00',
        'IMG_0050.jpg': '2024:07:02 08:15:00',
      });
    },
  });
  const {page} = app;
  await startOn(app, folder);
  await page.getByRole('button', {name: 'Apply', exact: true}).click();
  await page.getByRole('dialog', {name: 'Irreversible action'}).getByRole('button', {name: 'Apply anyway'}).click();
  await page.getByRole('heading', {name: 'Rename complete'}).waitFor();
  await page.getByRole('button', {name: 'Undo the rename…'}).click();
  await page.getByRole('dialog', {name: 'Undo the rename?'}).getByRole('button', {name: 'Undo'}).click();
  await page.getByRole('heading', {name: /^Undone: \d file\(s\) went back to their original names$/}).waitFor();
  await expectEventually(() => page.locator('.status-note').textContent(), '1 came back from the subfolder.');
  assert.deepEqual(await listTree(folder), ['IMG_0042.jpg', 'IMG_0050.jpg', 'IMG_E0042.jpg', '_rename_log.csv']);
});

test('an undo brings back a photo that took the name an undated file gave up', async (t) => {
  let folder;
  const dated = jpegWithDate('2024:03:02 11:30:01');
  const undated = Buffer.from('an undated photo');
  const app = await openApp(t, {
    language: 'en',
    settings: {applyMode: 'rename'},
    prepare: async (dirs) => {
      folder = path.join(dirs.home, 'Viagem');
      await makeFolder(folder, {'IMG_0002.jpg': dated, 'Viagem_20240302_113001.jpg': undated});
      const modified = new Date(2023, 6, 2, 12, 0, 0);
      await utimes(path.join(folder, 'Viagem_20240302_113001.jpg'), modified, modified);
    },
  });
  const {page} = app;
  await startOn(app, folder);
  const prefix = page.getByLabel('Prefix (optional)');
  await prefix.fill('Viagem');
  await page.locator('.prefix .example', {hasText: 'Example: Viagem_'}).waitFor();
  await page.getByRole('button', {name: 'Apply', exact: true}).click();
  await page.getByRole('dialog', {name: 'Irreversible action'}).getByRole('button', {name: 'Apply anyway'}).click();
  await page.getByRole('heading', {name: 'Rename complete'}).waitFor();
  assert.deepEqual(await readFile(path.join(folder, 'Viagem_20240302_113001.jpg')), dated);
  assert.deepEqual(await readFile(path.join(folder, 'Viagem_20230702_120000.jpg')), undated);

  await page.getByRole('button', {name: 'Undo the rename…'}).click();
  await page.getByRole('dialog', {name: 'Undo the rename?'}).getByRole('button', {name: 'Undo'}).click();
  await page.getByRole('heading', {name: 'Undone: 2 file(s) went back to their original names'}).waitFor();
  assert.deepEqual((await listTree(folder)).filter((n) => n !== '_rename_log.csv'),
      ['IMG_0002.jpg', 'Viagem_20240302_113001.jpg']);
  assert.deepEqual(await readFile(path.join(folder, 'IMG_0002.jpg')), dated);
  assert.deepEqual(await readFile(path.join(folder, 'Viagem_20240302_113001.jpg')), undated);
});
