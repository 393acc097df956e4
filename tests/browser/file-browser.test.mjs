// The file browser in the real page: its module is loaded in the booted interface and mounted
// with a test host (the functions a flow passes in), so that selection, filters, sorting, the
// folder tree, thumbnails and the preview can be driven through the page.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {expectEventually, openApp} from './harness.mjs';

function item(id, folder, name, size, extra = {}) {
  return {id, name, folder, size, modified: null, created: null, kind: 'photo', known: false, listable: true, ...extra};
}

function view(extra = {}) {
  return {
    defaultKinds: ['photo', 'video'],
    countsByKind: {photo: 3, video: 1, audio: 0, document: 0, other: 0},
    inKinds: 4,
    tree: [],
    ...extra,
  };
}

// Mounts a FileBrowser as window.fb; the host's calls are recorded in window.fbCalls and the
// answers come from window.fbAnswers (views, thumbnails, previews).
async function mountBrowser(page, options = {}) {
  await page.evaluate(async (opts) => {
    const {FileBrowser} = await import('/js/screens/file-browser.js');
    window.fbCalls = {view: [], thumb: [], preview: []};
    window.fbAnswers = {view: null, thumb: null, preview: null};
    const fb = new FileBrowser({
      caption: 'Files',
      folderPanel: true,
      thumbNotice: opts.thumbNotice !== false,
      dateOf: (it) => it.modified,
      fetchView: (kinds, folder) => {
        window.fbCalls.view.push({kinds, folder});
        return Promise.resolve(window.fbAnswers.view);
      },
      thumbFetch: (it) => {
        window.fbCalls.thumb.push(it.id);
        return Promise.resolve(window.fbAnswers.thumb);
      },
      preview: (it) => {
        window.fbCalls.preview.push(it.id);
        return window.fbAnswers.preview || Promise.resolve(null);
      },
      onChange: () => {},
    });
    const host = document.createElement('div');
    host.className = 'screen screen-fill';
    host.id = 'fb-host';
    document.getElementById('main').replaceChildren(host);
    host.appendChild(fb.el);
    window.fb = fb;
  }, options);
}

// Gives the browser its items and the view of them, which is also the host's answer from now on.
function showItems(page, items, v) {
  return page.evaluate(
    ([list, answer]) => {
      window.fbAnswers.view = answer;
      window.fb.setItems(list);
      window.fb.setView(answer);
    },
    [items, v],
  );
}

function names(page) {
  return page.evaluate(() => window.fb.visible.map((it) => it.name));
}

test('folders, sorting and the selection', async (t) => {
  const {page} = await openApp(t, {language: 'en'});
  await mountBrowser(page);

  await page.evaluate(
    ([items, v]) => {
      window.fb.setItems(items);
      window.fb.setView(v);
    },
    [
      [
        item('1', 'a', 'z.jpg', 0, {modified: '2024-01-02T00:00:00Z'}),
        item('2', 'a/b', 'y.jpg', null, {modified: '2024-01-01T00:00:00Z'}),
        item('3', 'ab', 'x.jpg', 7),
        item('4', '', 'w.mp4', 7, {kind: 'video', modified: '2024-01-03T00:00:00Z'}),
      ],
      view({tree: [{path: 'a', name: 'a', fileCount: 2, bytes: 0, children: [{path: 'a/b', name: 'b', fileCount: 1, bytes: 0, children: []}]}, {path: 'ab', name: 'ab', fileCount: 1, bytes: 7, children: []}]}),
    ],
  );
  // Date ascending (the start): a missing date first.
  await expectEventually(() => names(page), ['x.jpg', 'y.jpg', 'z.jpg', 'w.mp4']);
  // Size ascending: unknown before zero bytes; equal sizes by name, also when descending.
  await page.locator('th .th-sort', {hasText: 'Size'}).click();
  await expectEventually(() => names(page), ['y.jpg', 'z.jpg', 'w.mp4', 'x.jpg']);
  await page.locator('th .th-sort', {hasText: 'Size'}).click();
  await expectEventually(() => names(page), ['w.mp4', 'x.jpg', 'z.jpg', 'y.jpg']);

  // Folder "a" holds a/b but not "ab".
  await page.locator('.tree-row[data-path="a"]').click();
  assert.deepEqual((await names(page)).sort(), ['y.jpg', 'z.jpg']);
  await page.getByRole('button', {name: 'Select all', exact: true}).click();
  await page.locator('.tree-row[data-path="ab"]').click();
  await expectEventually(() => page.evaluate(() => window.fb.selectedOutsideFolder()), 2);
  // "Deselect all" here leaves the other folder's selection alone.
  await page.getByRole('button', {name: 'Select all', exact: true}).click();
  await page.getByRole('button', {name: 'Deselect all'}).click();
  await expectEventually(() => page.evaluate(() => window.fb.selectedItems().map((it) => it.name).sort()), ['y.jpg', 'z.jpg']);
});

test('type chips: a touched filter keeps its kinds, and with every chip off nothing is listed or selected', async (t) => {
  const {page} = await openApp(t, {language: 'en'});
  await mountBrowser(page);
  await showItems(
    page,
    [item('1', '', 'a.jpg', 1), item('2', '', 'b.jpg', 1), item('3', '', 'c.jpg', 1), item('4', '', 'd.mp4', 1, {kind: 'video'})],
    view(),
  );
  await expectEventually(() => page.locator('.filter-row .chip').allTextContents(), ['Photos (3)', 'Videos (1)']);
  // The first view narrowed the untouched filter to its default kinds and asks again after a
  // pause; that request must have gone out before the test changes what the host answers.
  await page.waitForFunction(() => window.fbCalls.view.length >= 1);
  await page.getByRole('button', {name: 'Select all', exact: true}).click();

  // A filter change asks the host for a view of the chosen kinds (after a pause for more
  // clicks); the host's answer here suggests other kinds, which a touched filter ignores.
  // Each answer is the test's own view, so one that lands late changes nothing.
  await page.evaluate((v) => (window.fbAnswers.view = v), view({defaultKinds: ['video']}));
  await page.locator('.chip', {hasText: 'Videos'}).click();
  await expectEventually(() => names(page), ['a.jpg', 'b.jpg', 'c.jpg']);
  await expectEventually(() => page.locator('.chip', {hasText: 'Videos'}).getAttribute('aria-pressed'), 'false');
  await page.waitForFunction(
    () => window.fbCalls.view.some((c) => c.kinds && c.kinds.join() === 'photo') && window.fb.view === window.fbAnswers.view,
  );
  await expectEventually(() => names(page), ['a.jpg', 'b.jpg', 'c.jpg']);

  // With every chip off nothing is listed or selectable; a view with one kind hides the row.
  await page.evaluate((v) => (window.fbAnswers.view = v), view({countsByKind: {photo: 3}}));
  await page.locator('.chip', {hasText: 'Photos'}).click();
  await expectEventually(() => names(page), []);
  await expectEventually(() => page.locator('.head-check').isDisabled(), true);
  await expectEventually(() => page.evaluate(() => window.fb.selectedItems().length), 0);
  await page.waitForFunction(
    () => window.fbCalls.view.some((c) => c.kinds && c.kinds.length === 0) && window.fb.view === window.fbAnswers.view,
  );
  await page.locator('.filter-row').waitFor({state: 'hidden'});
});

test('a chip or a folder pressed while the view is drawn again still takes the click', async (t) => {
  const {page} = await openApp(t, {language: 'en'});
  await mountBrowser(page);
  const tree = [{path: 'a', name: 'a', fileCount: 2, bytes: 0, children: []}, {path: 'b', name: 'b', fileCount: 2, bytes: 0, children: []}];
  await showItems(
    page,
    [item('1', 'a', 'a.jpg', 1), item('2', 'a', 'b.jpg', 1), item('3', 'b', 'c.jpg', 1), item('4', 'b', 'd.mp4', 1, {kind: 'video'})],
    view({tree}),
  );
  await expectEventually(() => page.locator('.filter-row .chip').allTextContents(), ['Photos (3)', 'Videos (1)']);
  // The backend's answer arrives between the press and the release (on a busy machine it
  // often does), with new counts during a read: the press, on the chip's or the row's text,
  // must still be on what is released on.
  let more = 0;
  const pressRedrawRelease = async (locator) => {
    const box = await locator.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    more += 1;
    const grown = tree.map((node) => ({...node, fileCount: node.fileCount + more}));
    await page.evaluate((v) => window.fb.setView(v), view({tree: grown, countsByKind: {photo: 3, video: 1 + more}}));
    await page.mouse.up();
  };
  await pressRedrawRelease(page.locator('.chip > span', {hasText: 'Videos'}));
  await expectEventually(() => page.locator('.chip', {hasText: 'Videos'}).getAttribute('aria-pressed'), 'false');
  await expectEventually(() => names(page), ['a.jpg', 'b.jpg', 'c.jpg']);
  await pressRedrawRelease(page.locator('.tree-row[data-path="b"] .tree-count'));
  await expectEventually(() => names(page), ['c.jpg']);
  await expectEventually(() => page.locator('.tree-row[data-path="b"]').getAttribute('aria-selected'), 'true');
});

test('a preview opened from the keyboard gives the focus back to what opened it', async (t) => {
  const {page} = await openApp(t, {language: 'en'});
  await mountBrowser(page);
  await showItems(page, ['a', 'b', 'c'].map((n, i) => item(String(i + 1), '', `${n}.jpg`, 1)), view({countsByKind: {photo: 3}}));
  await page.locator('.vt-row', {hasText: 'c.jpg'}).waitFor();
  const cases = [
    {focus: () => page.getByRole('button', {name: 'Preview b.jpg'}).focus(), back: 'Preview b.jpg'},
    {focus: () => page.evaluate(() => document.querySelectorAll('tr.vt-row')[2].focus()), back: 'row 3'},
  ];
  for (const c of cases) {
    // The viewer takes a moment to be handed the file: the eyes are disabled meanwhile.
    await page.evaluate(() => {
      window.fbAnswers.preview = new Promise((resolve) => {
        window.finishPreview = resolve;
      });
    });
    await c.focus();
    await page.keyboard.press('Enter');
    await page.locator('.toolbar-status', {hasText: 'Preparing preview...'}).waitFor();
    await page.evaluate(() => window.finishPreview());
    await expectEventually(() => page.locator('.toolbar-status').textContent(), '');
    await expectEventually(() => page.evaluate(() => {
      const el = document.activeElement;
      return el.matches('tr.vt-row') ? `row ${el.getAttribute('aria-rowindex') - 1}` : el.getAttribute('aria-label');
    }), c.back);
  }
});

test('thumbnails wait while the browser is off screen and go on when it shows again', async (t) => {
  // What a screen covering the list (a copy's progress) must not do: decode pictures nobody
  // sees while the user waits for the copy.
  const {page} = await openApp(t, {language: 'en'});
  await mountBrowser(page);
  await page.evaluate(() => {
    window.heldThumbs = [];
    window.fb.opts.thumbFetch = (it) => {
      window.fbCalls.thumb.push(it.id);
      return new Promise((resolve) => window.heldThumbs.push(resolve));
    };
  });
  const ten = Array.from({length: 10}, (_, i) => item(String(i), '', `f${i}.jpg`, i));
  await page.evaluate((items) => window.fb.setItems(items), ten);
  // Three at a time.
  await expectEventually(() => page.evaluate(() => window.fbCalls.thumb.length), 3);

  // Another screen covers the list; the answers in flight still land, nothing new is asked.
  await page.evaluate(() => {
    const cover = document.createElement('section');
    cover.className = 'screen';
    document.getElementById('main').replaceChildren(cover);
    for (const resolve of window.heldThumbs.splice(0)) resolve(null);
  });
  await expectEventually(() => page.evaluate(() => window.fb.thumbs.stats().miss), 3);
  const whileCovered = await page.evaluate(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
    return window.fbCalls.thumb.length;
  });
  assert.equal(whileCovered, 3);

  // The list shows again: the rows that waited are asked for.
  await page.evaluate(() => document.getElementById('main').replaceChildren(window.fb.el));
  await expectEventually(() => page.evaluate(() => window.fbCalls.thumb.length), 6);
});

// The browser opened on `rows`, in a list a few rows high as in a window, every picture
// answered with one small PNG.
async function openTallList(t, rows) {
  const {page} = await openApp(t, {language: 'en'});
  await mountBrowser(page);
  const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
  await page.evaluate(([url, items]) => {
    const scroller = document.querySelector('.vtable-scroll');
    scroller.style.height = '300px';
    scroller.style.flex = 'none';
    window.fbAnswers.thumb = url;
    window.fb.setItems(items);
  }, [png, rows]);
  return page;
}

test('a row that leaves the view lets go of its picture; drawn again, it asks once more', async (t) => {
  const rows = Array.from({length: 300}, (_, i) => item(String(i), '', `f${String(i).padStart(3, '0')}.jpg`, i));
  const page = await openTallList(t, rows);
  await page.locator('.vt-row', {hasText: 'f000.jpg'}).locator('.thumb img').waitFor();
  assert.ok((await page.locator('.vt-row').count()) < 50);
  await page.evaluate(() => {
    window.firstImg = document.querySelector('.vt-row .thumb img');
    const el = document.querySelector('.vtable-scroll');
    el.scrollTop = el.scrollHeight;
  });
  await page.locator('.vt-row', {hasText: 'f299.jpg'}).locator('.thumb img').waitFor();
  const away = await page.evaluate(() => ({
    src: window.firstImg.hasAttribute('src'),
    cached: window.fb.thumbs.has('0'),
    stats: window.fb.thumbs.stats(),
    asked: window.fbCalls.thumb.filter((id) => id === '0').length,
  }));
  // Every answer still counts for the no-thumbnail notice.
  assert.equal(away.stats.miss, 0);
  assert.ok(away.stats.ok >= 2, JSON.stringify(away.stats));
  assert.deepEqual({src: away.src, cached: away.cached, asked: away.asked}, {src: false, cached: false, asked: 1});

  await page.evaluate(() => (document.querySelector('.vtable-scroll').scrollTop = 0));
  await page.locator('.vt-row', {hasText: 'f000.jpg'}).locator('.thumb img').waitFor();
  await expectEventually(() => page.evaluate(() => window.fbCalls.thumb.filter((id) => id === '0').length), 2);
  assert.equal(await page.evaluate(() => window.fb.thumbs.has('299')), false);
});

test('thumbnails on demand, the no-thumbnail notice after six empty answers, and one preview at a time', async (t) => {
  const {page} = await openApp(t, {language: 'en'});
  await mountBrowser(page);
  const five = [1, 2, 3, 4, 5].map((i) => item(String(i), '', `f${i}.jpg`, i));
  await page.evaluate((items) => window.fb.setItems(items), five);
  await page.waitForFunction(() => window.fb.thumbs.stats().miss === 5);
  await expectEventually(() => page.locator('.toolbar-status').textContent(), '');
  await expectEventually(() => page.locator('.thumb.is-miss').count(), 5);

  const six = [...five, {id: '6', name: 'f6.jpg', folder: '', size: 6, kind: 'photo', listable: true}];
  await page.evaluate((items) => window.fb.setItems(items), six);
  await page.locator('.toolbar-status', {hasText: 'This device provides no thumbnails — use the eye to view the file.'}).waitFor();

  // A picture for a new row is shown in its box.
  const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
  await page.evaluate(([url, items]) => {
    window.fbAnswers.thumb = url;
    window.fb.setItems([...items, {id: '7', name: 'f7.jpg', folder: '', size: 7, kind: 'photo', listable: true}]);
  }, [png, six]);
  await page.locator('.vt-row', {hasText: 'f7.jpg'}).locator('.thumb img').waitFor();

  // A preview in progress disables the eyes and ignores a second request.
  await page.evaluate(() => {
    window.fbAnswers.preview = new Promise((resolve, reject) => {
      window.finishPreview = reject;
    });
  });
  await page.getByRole('button', {name: 'Preview f1.jpg'}).click();
  await page.locator('.toolbar-status', {hasText: 'Preparing preview...'}).waitFor();
  await expectEventually(() => page.getByRole('button', {name: 'Preview f2.jpg'}).isDisabled(), true);
  await page.evaluate(() => window.fb.doPreview(window.fb.items.get('2')));
  await page.evaluate(() => window.finishPreview({code: 'busy', message: 'The device is still being read.'}));
  await page.locator('.toolbar-status .text-warning', {hasText: 'Wait for the list to finish loading.'}).waitFor();
  await expectEventually(() => page.evaluate(() => window.fbCalls.preview), ['1']);

  // Enter on the focused row previews it; a failure without text says the preview failed.
  await page.evaluate(() => {
    window.fbAnswers.preview = Promise.reject({code: '', message: ''});
  });
  await page.locator('.vt-row', {hasText: 'f3.jpg'}).locator('.file-name').click();
  await page.keyboard.press('Enter');
  await page.locator('.toolbar-status', {hasText: 'Could not prepare the preview.'}).waitFor();
  // Space toggles the focused row's selection.
  await page.keyboard.press(' ');
  await expectEventually(() => page.evaluate(() => window.fb.selectedItems().map((it) => it.id)), ['3']);
});

test('a long list builds rows only for what is in view, also after scrolling through it', async (t) => {
  const {page} = await openApp(t, {language: 'en'});
  await mountBrowser(page);
  await page.evaluate(() => {
    // A window's height for the list, as the device screen gives it.
    document.querySelector('#fb-host .vtable-scroll').style.height = '400px';
    const list = [];
    for (let i = 0; i < 5000; i += 1) list.push({id: `i${i}`, name: `IMG_${String(i).padStart(5, '0')}.JPG`, folder: 'DCIM',
      size: i, modified: null, created: null, kind: 'photo', known: false, listable: true});
    window.fb.setItems(list);
  });
  await expectEventually(() => page.evaluate(() => window.fb.visible.length), 5000);
  const bounded = async () => {
    const c = await page.evaluate(() => ({
      rows: document.querySelectorAll('#fb-host .vt-row').length,
      boxes: window.fb.boxes.size,
    }));
    return c.rows > 0 && c.rows < 100 && c.boxes <= c.rows;
  };
  await expectEventually(bounded, true);
  for (const at of [0.25, 0.5, 0.75, 1]) {
    await page.evaluate((f) => {
      const el = document.querySelector('#fb-host .vtable-scroll');
      el.scrollTop = el.scrollHeight * f;
    }, at);
    await page.locator('.vt-row', {hasText: at === 1 ? 'IMG_04999.JPG' : 'IMG_'}).first().waitFor();
    await expectEventually(bounded, true);
  }
});

test('rows given another file as the list scrolls and sorts show that file, its selection, picture, mark and focus', async (t) => {
  const rows = Array.from({length: 300}, (_, i) =>
    item(String(i), i % 2 ? 'DCIM' : '', `f${String(i).padStart(3, '0')}.jpg`, (i * 7919) % 300));
  const page = await openTallList(t, rows);
  // Every row in the document against the file at its index: name, folder, selection, picture
  // box, position for assistive technology, and the file its preview button names.
  const wrongRows = () =>
    page.evaluate(() => {
      const wrong = [];
      for (const tr of document.querySelectorAll('#fb-host tr.vt-row')) {
        const i = Number(tr.dataset.index);
        const it = window.fb.visible[i];
        const seen = {
          name: tr.querySelector('.file-name').textContent,
          folder: tr.querySelector('.file-folder')?.textContent ?? '',
          checked: tr.querySelector('.row-check').checked,
          box: window.fb.boxes.get(it.id) === tr.querySelector('.thumb'),
          rowindex: tr.getAttribute('aria-rowindex'),
          eye: tr.querySelector('.eye-btn').getAttribute('aria-label'),
        };
        const want = {name: it.name, folder: it.folder, checked: window.fb.selected.has(it.id), box: true,
          rowindex: String(i + 2), eye: `Preview ${it.name}`};
        if (JSON.stringify(seen) !== JSON.stringify(want)) wrong.push({i, seen, want});
      }
      return wrong;
    });
  const scrollTo = (f) =>
    page.evaluate((at) => {
      const el = document.querySelector('.vtable-scroll');
      el.scrollTop = (el.scrollHeight - el.clientHeight) * at;
    }, f);

  await page.locator('.vt-row', {hasText: 'f000.jpg'}).locator('.thumb img').waitFor();
  // A check box used in a row: the file the row shows is selected.
  await page.locator('.vt-row', {hasText: 'f003.jpg'}).locator('.row-check').check();
  await expectEventually(() => page.evaluate(() => [...window.fb.selected]), ['3']);
  for (const at of [0.5, 1, 0.2, 0]) {
    await scrollTo(at);
    await expectEventually(wrongRows, []);
  }
  await page.locator('.vt-row', {hasText: 'f003.jpg'}).locator('.thumb img').waitFor();

  // After a scroll the rows hold other files: their check boxes and preview buttons act on them.
  await scrollTo(1);
  await page.locator('.vt-row', {hasText: 'f298.jpg'}).locator('.row-check').check();
  await page.getByRole('button', {name: 'Preview f297.jpg'}).click();
  await expectEventually(() => page.evaluate(() => [[...window.fb.selected].sort(), window.fbCalls.preview]), [['298', '3'], ['297']]);

  // Another order: the same rows show other files.
  await scrollTo(0);
  await page.locator('th .th-sort', {hasText: 'Size'}).click();
  await expectEventually(() => page.evaluate(() => document.querySelector('#fb-host tr.vt-row .file-name').textContent),
    rows.slice().sort((a, b) => a.size - b.size || a.name.localeCompare(b.name))[0].name);
  await expectEventually(wrongRows, []);

  // The mark and the focus follow the keyboard through rows given other files; a double click
  // previews the file the row shows.
  await page.locator('#fb-host tr.vt-row[data-index="1"] .file-name').click();
  for (let i = 0; i < 3; i += 1) await page.keyboard.press('PageDown');
  const focus = () =>
    page.evaluate(() => {
      const active = document.activeElement;
      return {mark: window.fb.table.focusIndex, active: active?.matches('tr.vt-row') ? Number(active.dataset.index) : null,
        marked: [...document.querySelectorAll('#fb-host tr.vt-row.is-focused')].map((tr) => Number(tr.dataset.index))};
    });
  const moved = await focus();
  assert.ok(moved.mark > 10, JSON.stringify(moved));
  assert.deepEqual(moved, {mark: moved.mark, active: moved.mark, marked: [moved.mark]});
  await expectEventually(wrongRows, []);
  // The row in the middle of the list, well inside the view (a click never scrolls it).
  const middle = await page.evaluate(() => {
    const box = document.querySelector('#fb-host .vtable-scroll').getBoundingClientRect();
    const tr = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2).closest('tr.vt-row');
    return {index: Number(tr.dataset.index), id: window.fb.visible[Number(tr.dataset.index)].id};
  });
  await page.locator(`#fb-host tr.vt-row[data-index="${middle.index}"] .file-name`).dblclick();
  await expectEventually(() => page.evaluate(() => window.fbCalls.preview.at(-1)), middle.id);
});
