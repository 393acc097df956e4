// The page's foundation modules, exercised inside the real page: text lookup and formatting,
// the device vocabulary, the bridge's memory of job events, dialogs, the thumbnail queue and
// the virtual table.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {eventually, expectEventually, openApp} from './harness.mjs';

test('texts, numbers, sizes, durations and paths in English', async (t) => {
  const {page} = await openApp(t);
  const r = await page.evaluate(async () => {
    const {t: tr} = await import('/js/i18n.js');
    const d = await import('/js/dom.js');
    const warnings = [];
    const warn = console.warn;
    console.warn = (...args) => warnings.push(args);
    const missing = tr('no.such.key');
    const shot = (s) => `Screenshot_2024-03-05-10-15-${s}-123_com.whatsapp.jpg`;
    console.warn = warn;
    return {
      files: tr('review.files', {n: 1234}),
      oneFile: tr('review.files', {n: 1}),
      noFile: tr('review.files', {n: 0}),
      counter: tr('list.counter', {a: 1, b: 2}),
      filesText: tr('review.files', {n: '1234'}),
      half: tr('review.xOfY', {a: 1}),
      bare: tr('review.xOfY'),
      literal: tr('review.example', {name: '{n}'}),
      missing,
      warnings,
      bytes: [null, 0, 999, 1000, 1499, 1500, 1234567, 2.5e9, 5e15, 999999, -5].map(d.formatBytes),
      durations: [3725, 200, 3605, 0, 59.6, 7200, -3, Infinity, null].map(d.formatDuration),
      dates: [d.formatDateTime(0), d.formatDateTime('not a date'), d.formatDate(null), d.formatDateTimeShort('')],
      // Where a name cut to fit splits: the kept end holds the extension and the last digits.
      cuts: ['IMG-2024-WA00090.jpg', 'IMG_00001.HEIC', 'photo (12).jpg', 'Érica na praia.jpg', 'a.jpg', 'README',
        'IMG_20240101_120000000000000000.jpg', 'x😀😀😀😀😀😀😀.png'].map((n) => [n.slice(0, d.nameCutAt(n)), n.slice(d.nameCutAt(n))]),
      cutText: d.nameText('IMG-2024-WA00090.jpg', {near: ['IMG-2024-WA00091.jpg']}).textContent,
      shotText: d.nameText(shot(31), {near: [shot(32)]}).textContent,
      joined: [d.joinPath('E:\\Fotos\\', '2024/a.jpg'), d.joinPath('/home/a/', '2024/a.jpg'), d.joinPath('/x', '')],
      names: [d.baseName('E:\\'), d.baseName('/a/b/'), d.baseName('//'), d.baseName('')],
      cls: d.h('div', {class: ['btn', null, false, '', 'x'], disabled: false, attrs: {draggable: 'false'}}).outerHTML,
      kids: d.h('p', null, [[['a', true], false], null, 0, 'b']).textContent,
    };
  });
  assert.equal(r.files, '1,234 files');
  assert.deepEqual([r.oneFile, r.noFile, r.counter], ['1 file', '0 files', '1 file in the current filter — 2 selected']);
  assert.equal(r.filesText, '1234 files');
  assert.equal(r.half, '1 of {b}');
  assert.equal(r.bare, '{a} of {b}');
  assert.equal(r.literal, 'Example: {n}');
  assert.equal(r.missing, 'no.such.key');
  assert.deepEqual(r.warnings, [['i18n: chave ausente', 'no.such.key']]);
  assert.deepEqual(r.bytes, [
    '—', '0 bytes', '999 bytes', '1 KB', '1 KB', '2 KB', '1.2 MB', '2.5 GB', '5,000 TB', '1,000 KB', '0 bytes',
  ]);
  assert.deepEqual(r.durations, ['1 h 2 min', '3 min 20 s', '1 h 5 s', '0 s', '1 min', '2 h', '0 s', null, null]);
  assert.deepEqual(r.dates, ['—', '—', '—', '—']);
  assert.deepEqual(r.cuts, [
    ['IMG-2024-WA', '00090.jpg'], ['IMG_', '00001.HEIC'], ['photo (', '12).jpg'], ['Érica na', ' praia.jpg'],
    ['a.jpg', ''], ['README', ''], ['IMG_20240101_120000', '000000000000.jpg'], ['x😀😀😀😀', '😀😀😀.png'],
  ]);
  assert.equal(r.cutText, 'IMG-2024-WA00090.jpg');
  assert.equal(r.shotText, 'Screenshot_2024-03-05-10-15-31-123_com.whatsapp.jpg');
  assert.deepEqual(r.joined, ['E:\\Fotos\\2024\\a.jpg', '/home/a/2024/a.jpg', '/x']);
  assert.deepEqual(r.names, ['E:', 'b', '//', '']);
  assert.equal(r.cls, '<div class="btn x" draggable="false"></div>');
  assert.equal(r.kids, 'a0b');
});

test('a name cut to fit keeps every place where it parts from the rows drawn with it, in whole letters, with its extension', async (t) => {
  const {page} = await openApp(t);
  const r = await page.evaluate(async () => {
    const {nameLayout} = await import('/js/name-layout.js');
    const {fitName} = await import('/js/name-fit.js');
    const seg = new Intl.Segmenter(undefined, {granularity: 'grapheme'});
    const letters = (text) => Array.from(seg.segment(text)).length;
    // How each name of `names` reads in `room` pixels, each letter 8 wide, laid out against all
    // of them, and the runs it is drawn in.
    const fit = (names, room) => names.map((n) => fitName(nameLayout(n, names), room, (text) => 8 * letters(text)));
    const read = (names, room) => fit(names, room).map((runs) => runs.map((run, i) => (i % 2 ? '\u2026' : run)).join(''));
    const two = (n) => String(n).padStart(2, '0');
    const trip = (year, season) => `Holiday ${year} in Portugal with the whole family ${season} final.jpg`;
    const coast = (k) => `Holiday photos from the long summer trip along the Atlantic coast, part ${k}, day at the lighthouse.jpg`;
    const sets = {
      // Two places far apart: the year and the season.
      trip: [trip(2023, 'summer'), trip(2024, 'summer'), trip(2023, 'winter'), trip(2024, 'winter')],
      // Twins rows apart, another name between them.
      coast: [coast(1), 'IMG_0001.jpg', 'IMG_0002.jpg', coast(2)],
      shots: Array.from({length: 12}, (_, i) => `Screenshot_2024-03-05-10-15-${two(20 + i)}-123_com.whatsapp.jpg`),
      chat: Array.from({length: 12}, (_, i) => `IMG-2024-WA000${two(i + 1)}.jpg`),
      camera: ['IMG_20240320_123456.jpg', 'IMG_20240320_123456_HDR.jpg', 'IMG_20240320_123457.jpg', 'PXL_20240320_123456789.jpg',
        'PXL_20240320_123456789.MP.jpg', 'PXL_20240320_123456790.MP.jpg', 'PXL_20240320_123456791.MP.jpg',
        'PXL_20240320_123456792.NIGHT.jpg', 'IMG_1234.jpg', 'IMG_1234.png'],
      starts: ['A Holiday in Portugal summer 2024.jpg', 'B Holiday in Portugal summer 2024.jpg'],
      // Names as a Mac writes them (each accent a mark after its letter), emoji, joined emoji.
      marks: ['Lanc\u0327amento do vera\u0303o.jpg', 'Lanxc\u0327amento do vera\u0303o.jpg', 'Mar\u0327o 2024.jpg', 'Marc\u0327o 2024.jpg',
        'Visita a\u0300 Franc\u0327a com a fami\u0301lia.jpg', 'Visita a Franc\u0327a com a fami\u0301lia.jpg'],
      emoji: ['Festa \u{1F389} 2024.jpg', 'Festa \u{1F38A} 2024.jpg', 'Festa \u{1F44D}\u{1F3FD} 2024.jpg',
        'Fa \u{1F468}\u200D\u{1F469}\u200D\u{1F467} family 2024.jpg', 'Fa \u{1F468}\u200D\u{1F469}\u200D\u{1F466} family 2024.jpg'],
    };
    const rooms = [96, 160, 240, 320, 480];
    const out = {};
    for (const [key, names] of Object.entries(sets)) out[key] = rooms.map((room) => ({room, read: read(names, room), runs: fit(names, room)}));
    return {out, whole: read(['x.jpg', 'IMG_0001.jpg'], 200), tiny: read(sets.trip, 8)};
  });
  for (const [key, byRoom] of Object.entries(r.out)) {
    for (const {room, read, runs} of byRoom) {
      const what = `${key} at ${room}: ${JSON.stringify(read)}`;
      // Each row reads apart from every other, keeps its extension, fits its room.
      assert.equal(new Set(read).size, read.length, `rows that read alike, ${what}`);
      for (const name of read) assert.match(name, /\.(jpg|png)$/, what);
      for (const name of read) assert.ok(Array.from(new Intl.Segmenter(undefined, {granularity: 'grapheme'}).segment(name)).length * 8 <= room, what);
      // Never cut inside a letter: no run starts with a mark or a joiner of the letter before it.
      for (const row of runs) assert.ok(row.every((run, i) => i === 0 || !/^[\p{M}\u200d\ufe0f\u{1F3FB}-\u{1F3FF}]/u.test(run)), `${what}: ${JSON.stringify(row)}`);
    }
  }
  const at = (key, room) => r.out[key].find((x) => x.room === room).read;
  // The year and the season both show, with a mark between them, not only the furthest place.
  for (const room of [160, 240, 320]) {
    for (const [k, [year, season]] of [[2023, 'summer'], [2024, 'summer'], [2023, 'winter'], [2024, 'winter']].entries()) {
      assert.match(at('trip', room)[k], new RegExp(`${year}.*\u2026.*${season}.*\\.jpg$`), `${room}: ${at('trip', room)[k]}`);
    }
  }
  // Twins rows apart show their part number, whatever lies between them.
  assert.match(at('coast', 320)[0], /part 1|1, day/);
  assert.match(at('coast', 320)[3], /part 2|2, day/);
  // The start where the start is what differs; an emoji where an emoji is.
  assert.deepEqual(at('starts', 96).map((n) => n[0]), ['A', 'B']);
  assert.match(at('emoji', 160)[0], /\u{1F389}/u);
  // A name that fits is whole; a room too small for any letter still shows the mark and the
  // extension.
  assert.deepEqual(r.whole, ['x.jpg', 'IMG_0001.jpg']);
  for (const name of r.tiny) assert.equal(name, '\u2026.jpg');
});

test('rows in view read apart first: the rows drawn out of view only get the room left', async (t) => {
  const {page} = await openApp(t);
  const r = await page.evaluate(async () => {
    const {nameLayout} = await import('/js/name-layout.js');
    const {fitAmong} = await import('/js/name-fit.js');
    const seg = new Intl.Segmenter(undefined, {granularity: 'grapheme'});
    // Letters of a fractional width, as a monospaced face draws them at 13 px.
    const widthOf = (text) => 7.8 * Array.from(seg.segment(text)).length;
    const H = 'Holiday in Portugal with the whole family (Anna) summer 2024';
    const names = [
      ...[2023, 2024].flatMap((year) => ['summer', 'winter'].map((season) => `Holiday ${year} in Portugal with the whole family ${season} final.jpg`)),
      'Holiday 2023 summer final.jpg', 'Holiday 2024 winter final.jpg', `${H} final.jpg`, `${H} final version.jpg`, `${H} final edit.jpg`,
    ].sort();
    const out = [];
    for (const room of [78, 84, 100, 112, 120, 160]) {
      for (let first = 0; first + 5 <= names.length; first += 1) {
        const view = names.slice(first, first + 5);
        const far = names.filter((n) => !view.includes(n));
        const read = view.map((n) => fitAmong(nameLayout(n, view, far), room, widthOf, 'mono')
          .map((run, i) => (i % 2 ? '\u2026' : run)).join(''));
        out.push({room, first, read});
      }
    }
    return out;
  });
  for (const {room, first, read} of r) {
    const what = `at ${room} from row ${first}: ${JSON.stringify(read)}`;
    assert.equal(new Set(read).size, read.length, `rows in view that read alike ${what}`);
    for (const name of read) assert.match(name, /\.jpg$/, what);
    for (const name of read) assert.ok(7.8 * Array.from(new Intl.Segmenter(undefined, {granularity: 'grapheme'}).segment(name)).length <= room, what);
  }
});

test('Portuguese texts and numbers, and sub-folders by the local date', async (t) => {
  const {page} = await openApp(t, {language: 'pt', timezoneId: 'Asia/Tokyo'});
  const r = await page.evaluate(async () => {
    const {t: tr, getLang} = await import('/js/i18n.js');
    const {formatBytes} = await import('/js/dom.js');
    const v = await import('/js/vocab.js');
    return {
      lang: getLang(),
      files: tr('review.files', {n: 1234}),
      oneFile: tr('review.files', {n: 1}),
      noFile: tr('review.files', {n: 0}),
      counter: tr('list.counter', {a: 1, b: 2}),
      size: formatBytes(1234567),
      late: v.organizationSubfolder('2024-03-05T23:30:00Z', 'byDay'),
      month: v.organizationSubfolder('2024-03-05T12:00:00Z', 'byMonthDay'),
      none: [v.organizationSubfolder('', 'byDay'), v.organizationSubfolder('x', 'byDay'), v.organizationSubfolder('2024-03-05T12:00:00Z', 'none')],
      warning: v.heicWarning(true),
      labels: v.ORGANIZATIONS.map(v.organizationLabel).slice(0, 2),
    };
  });
  assert.equal(r.lang, 'pt-BR');
  assert.equal(r.files, '1.234 arquivos');
  assert.deepEqual([r.oneFile, r.noFile, r.counter], ['1 arquivo', '0 arquivos', '1 arquivo no filtro atual — 2 selecionados']);
  assert.equal(r.size, '1,2 MB');
  assert.equal(r.late, '2024-03-06');
  assert.equal(r.month, '2024-03/05');
  assert.deepEqual(r.none, ['', '', '']);
  assert.match(r.warning, /^Atenção: o JPG guarda só a foto principal\..* O HEIC original é apagado depois da conversão/);
  assert.deepEqual(r.labels, ['Tudo na pasta escolhida', 'Uma pasta por dia (AAAA-MM-DD)']);
});

test('after an undo, what cannot come back is told by its cause, and the same-second row names the plan\'s suffixes', async (t) => {
  for (const [language, want] of [
    ['en', {
      both: '1 came back from the subfolder · 1 deleted to resolve duplicates do not come back · ' +
          '2 HEIC original(s) deleted after conversion do not come back (their JPGs stay).',
      heicOnly: '2 HEIC original(s) deleted after conversion do not come back (their JPGs stay).',
      suffixed: /_1, _2, _3…$/,
    }],
    ['pt', {
      both: '1 voltaram da subpasta · 1 apagado(s) por duplicidade não voltam · ' +
          '2 HEIC original(is) apagado(s) após a conversão não voltam (os JPG ficam).',
      heicOnly: '2 HEIC original(is) apagado(s) após a conversão não voltam (os JPG ficam).',
      suffixed: /_1, _2, _3…$/,
    }],
  ]) {
    const {page} = await openApp(t, {language});
    const r = await page.evaluate(async () => {
      const {t: tr} = await import('/js/i18n.js');
      const {applyStage} = await import('/js/screens/folder-apply.js');
      const note = (undo) => applyStage.statusNote.call({undo});
      return {
        both: note({renamesUndone: 8, movedBack: 1, unrecoverable: 3, convertedOriginals: 2, errors: []}),
        heicOnly: note({renamesUndone: 8, movedBack: 0, unrecoverable: 2, convertedOriginals: 2, errors: []}),
        suffixed: tr('review.cat.suffixed.detail'),
      };
    });
    assert.deepEqual(r.both, {text: want.both, warning: true}, language);
    assert.deepEqual(r.heicOnly, {text: want.heicOnly, warning: true}, language);
    assert.match(r.suffixed, want.suffixed, language);
  }
});

test('the device vocabulary never tells an Android owner about iCloud', async (t) => {
  const {page} = await openApp(t);
  const r = await page.evaluate(async () => {
    const {vocab, guessKind} = await import('/js/vocab.js');
    const iphone = {kind: 'iphone'};
    const android = {kind: 'android'};
    return {
      iphone: vocab('iphone'),
      named: vocab('android', 'Pixel 8'),
      unknown: JSON.stringify(vocab('unknown')) === JSON.stringify(vocab('android')),
      guesses: [
        guessKind({devices: [iphone, iphone], chargeOnly: []}),
        guessKind({devices: [], chargeOnly: [android]}),
        guessKind({devices: [iphone], chargeOnly: [android, android]}),
        guessKind(undefined),
      ],
    };
  });
  assert.equal(r.iphone.noun, 'iPhone');
  assert.equal(r.iphone.subject, 'iPhone');
  assert.equal(r.iphone.mentionsICloud, true);
  assert.equal(r.named.subject, 'Pixel 8');
  assert.equal(r.named.noun, 'device');
  assert.equal(r.named.mentionsICloud, false);
  assert.doesNotMatch(r.named.unlockHint, /Trust/);
  assert.ok(r.unknown);
  assert.deepEqual(r.guesses, ['unknown', 'android', 'iphone', 'unknown']);
});

test('a late subscriber replays the last 16 job payloads but no catalogue event', async (t) => {
  const {page, emit} = await openApp(t);
  for (let i = 1; i <= 17; i += 1) await emit('qvx://scan-done', {jobId: i, cancelled: false, error: null, review: null});
  await emit('qvx://catalog-done', {generation: 3, status: 'complete'});
  // A round trip after the last event: everything sent before has reached the page.
  await page.evaluate(() => window.qvxHost.invoke('qvx_app_info', {}));
  const r = await page.evaluate(async () => {
    const {on} = await import('/js/bridge.js');
    const scans = [];
    const catalogs = [];
    on('qvx://scan-done', (p) => scans.push(p.jobId));
    on('qvx://catalog-done', (p) => catalogs.push(p.generation));
    let stopAt3 = [];
    const off = on('qvx://scan-done', (p) => {
      stopAt3.push(p.jobId);
      if (p.jobId === 3) off();
    });
    await Promise.resolve();
    await new Promise((resolve) => setTimeout(resolve, 0));
    return {scans, catalogs, stopAt3};
  });
  assert.deepEqual(r.scans, [2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17]);
  assert.deepEqual(r.catalogs, []);
  assert.deepEqual(r.stopAt3, [2, 3]);
});

test('dialogs: a destructive confirmation starts on Cancel, Esc answers no, a fixed dialog ignores Esc', async (t) => {
  const {page} = await openApp(t);
  await page.evaluate(async () => {
    const ui = await import('/js/ui.js');
    window.__answers = [];
    ui.confirmDialog({title: 'Delete?', message: 'Sure', confirmLabel: 'Delete', destructive: true})
      .then((v) => window.__answers.push(v));
  });
  await expectEventually(() => page.evaluate(() => document.activeElement.textContent), 'Cancel');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__answers.length === 1);
  await page.evaluate(async () => {
    const ui = await import('/js/ui.js');
    ui.confirmDialog({title: 'Go?', message: 'Sure', confirmLabel: 'Go'}).then((v) => window.__answers.push(v));
  });
  await expectEventually(() => page.evaluate(() => document.activeElement.textContent), 'Go');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.__answers.length === 2);
  await expectEventually(() => page.evaluate(() => window.__answers), [false, false]);

  const closes = await page.evaluate(async () => {
    const ui = await import('/js/ui.js');
    let closed = 0;
    const d = ui.openDialog({title: 'Fixed', dismissible: false, buttons: [{label: 'Keep', onClick: () => false}, {label: 'OK', variant: 'accent', value: 7}], onClose: () => (closed += 1)});
    d.el.dispatchEvent(new Event('cancel', {cancelable: true}));
    d.footer.querySelector('button').click();
    await new Promise((r) => setTimeout(r, 0));
    const stillOpen = d.el.isConnected;
    d.footer.querySelectorAll('button')[1].click();
    const value = await d.result;
    d.close(9);
    return {stillOpen, value, closed, gone: !d.el.isConnected};
  });
  assert.deepEqual(closes, {stillOpen: true, value: 7, closed: 1, gone: true});
});

test('the thumbnail queue fetches a key once and asks again while the device is busy', async (t) => {
  const {page} = await openApp(t);
  const r = await page.evaluate(async () => {
    const {thumbLoader} = await import('/js/ui.js');
    const calls = [];
    let busyLeft = 2;
    const loader = thumbLoader(
      (key) => {
        calls.push(key);
        if (key === 'busy' && busyLeft-- > 0) return Promise.reject({code: 'busy'});
        if (key === 'bad') return Promise.reject({code: 'deviceError'});
        return Promise.resolve(key === 'none' ? null : `data:${key}`);
      },
      {retryMs: 5},
    );
    const got = (key) => new Promise((resolve) => loader.request(key, resolve));
    const [a1, a2, busy, bad, none] = await Promise.all([got('a'), got('a'), got('busy'), got('bad'), got('none')]);
    let syncCalled = false;
    loader.request('a', () => (syncCalled = true));
    const calledBeforeReturn = syncCalled;
    await Promise.resolve();
    return {a1, a2, busy, bad, none, calls, calledBeforeReturn, stats: loader.stats()};
  });
  assert.equal(r.a1, 'data:a');
  assert.equal(r.a2, 'data:a');
  assert.equal(r.busy, 'data:busy');
  assert.equal(r.bad, null);
  assert.equal(r.none, null);
  assert.equal(r.calls.filter((k) => k === 'a').length, 1);
  assert.equal(r.calls.filter((k) => k === 'busy').length, 3);
  assert.equal(r.calledBeforeReturn, false);
  assert.deepEqual(r.stats, {ok: 2, miss: 2});
});

test('the virtual table keeps only the rows in view and moves its mark by keyboard', async (t) => {
  const {page} = await openApp(t);
  await page.evaluate(async () => {
    const {VirtualTable} = await import('/js/ui.js');
    const {h} = await import('/js/dom.js');
    const box = h('div', {class: 'test-box'});
    document.body.replaceChildren(box);
    window.__keys = [];
    const table = new VirtualTable({
      columns: [{key: 'name', label: 'Name'}],
      renderRow: (item) => [item.name],
      onRowKey: (key, item) => window.__keys.push([key, item.name]),
      caption: 'Files',
    });
    box.appendChild(table.el);
    table.el.style.height = '500px';
    table.setItems(Array.from({length: 1000}, (_, i) => ({name: `file ${i}`})));
    window.__table = table;
  });
  // Only the rows in view (and a few around them) are in the document.
  await eventually(async () => {
    const rows = await page.locator('tr.vt-row').count();
    return rows > 10 && rows < 30;
  }, {what: 'between 10 and 30 rows in the document'});
  await expectEventually(() => page.locator('table.vtable').getAttribute('aria-rowcount'), '1001');

  await page.locator('.vtable-scroll').focus();
  await page.keyboard.press('ArrowDown');
  await expectEventually(() => page.evaluate(() => window.__table.focusIndex), 0);
  await page.keyboard.press('PageDown');
  await expectEventually(() => page.evaluate(() => window.__table.focusIndex), 9);
  await page.keyboard.press('End');
  await expectEventually(() => page.evaluate(() => window.__table.focusIndex), 999);
  await page.locator('tr.vt-row[data-index="999"]').waitFor();
  await page.keyboard.press(' ');
  await expectEventually(() => page.evaluate(() => window.__keys), [[' ', 'file 999']]);
  // A shorter list moves the mark to its last item.
  await page.evaluate(() => window.__table.setItems([{name: 'only'}]));
  await expectEventually(() => page.evaluate(() => window.__table.focusIndex), 0);
});

test('a device list read between two quick clicks never unticks the second box', async (t) => {
  const {page} = await openApp(t);
  await page.evaluate(async () => {
    const {RemoteFileBrowser} = await import('/js/screens/remote-file-browser.js');
    const names = ['IMG_1000.jpg', 'IMG_1001.jpg', 'IMG_1002.jpg'];
    // The backend's rows as they are when asked; while `held`, their answers wait for the test.
    const chosen = new Set();
    const held = (window.__held = {on: false, answers: []});
    const snapshot = () => ({
      generation: 1,
      total: names.length,
      items: names.map((name) => ({id: name, name, size: 1000, selected: chosen.has(name)})),
      selection: {count: chosen.size, visible: names.length, visibleSelected: chosen.size},
    });
    const fb = new RemoteFileBrowser({
      caption: 'Files',
      dateOf: () => null,
      fetchView: async () => ({generation: 1, total: names.length, kinds: []}),
      thumbFetch: async () => null,
      preview: async () => null,
      rows: () => {
        const answer = snapshot();
        if (!held.on) return Promise.resolve(answer);
        return new Promise((resolve) => held.answers.push(() => resolve(answer)));
      },
      select: async (args) => {
        for (const id of args.ids || []) args.on === false ? chosen.delete(id) : chosen.add(id);
        return {generation: 1, selection: snapshot().selection};
      },
      selectedIds: async () => ({ids: [...chosen]}),
      lookup: async () => [],
      accept: (generation) => generation === 1,
      hideFilters: () => false,
    });
    document.body.replaceChildren(fb.el);
    fb.el.style.height = '400px';
    fb.refresh();
    window.__boxes = () => names.map((name) => document.querySelector(`input[aria-label="Select ${name}"]`)?.checked);
  });
  await page.getByRole('checkbox', {name: 'Select IMG_1001.jpg'}).waitFor();
  await page.evaluate(() => (window.__held.on = true));
  await page.getByRole('checkbox', {name: 'Select IMG_1000.jpg'}).check();
  await page.getByRole('checkbox', {name: 'Select IMG_1001.jpg'}).check();
  // The read asked after the first click, which does not know the second, is answered last.
  const states = await page.evaluate(async () => {
    const {answers} = window.__held;
    if (answers.length !== 2) return `two reads held, not ${answers.length}`;
    answers.shift()();
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
    return window.__boxes();
  });
  assert.deepEqual(states, [true, true, false]);
  // The rows read once every click was answered show both.
  await page.evaluate(() => {
    window.__held.on = false;
    for (const answer of window.__held.answers.splice(0)) answer();
  });
  await expectEventually(() => page.evaluate(() => window.__boxes()), [true, true, false]);
});

test('navigation: transient screens stay off the stack, going back home abandons the flow', async (t) => {
  const {page} = await openApp(t);
  const r = await page.evaluate(async () => {
    const nav = await import('/js/nav.js');
    const {h} = await import('/js/dom.js');
    const log = [];
    const screen = (name, extra = {}) => ({
      name,
      mount(root) {
        root.appendChild(h('h2', {text: name}));
        log.push(`mount ${name}`);
      },
      unmount() {
        log.push(`unmount ${name}`);
      },
      ...extra,
    });
    const a = screen('a', {layout: 'fill'});
    const working = screen('working', {transient: true});
    const b = screen('b');
    nav.onExit(() => log.push('exit hook'));
    nav.show(a);
    const fillClass = document.getElementById('main').className;
    const brandHidden = document.querySelector('.appbar').classList.contains('is-home');
    nav.show(working);
    nav.show(b);
    const focused = document.activeElement.textContent;
    nav.back();
    const afterBack = nav.currentScreen().name;
    nav.back();
    const scrollClass = document.getElementById('main').className;
    return {
      log,
      fillClass,
      brandHidden,
      focused,
      afterBack,
      scrollClass,
      home: nav.currentScreen().isHome === true,
      canGoBack: nav.canGoBack(),
      brandHiddenAtHome: document.querySelector('.appbar').classList.contains('is-home'),
    };
  });
  assert.equal(r.fillClass, 'main main-fill');
  assert.equal(r.scrollClass, 'main main-scroll');
  assert.equal(r.brandHidden, false);
  assert.equal(r.focused, 'b');
  assert.equal(r.afterBack, 'a');
  assert.equal(r.home, true);
  assert.equal(r.canGoBack, false);
  assert.equal(r.brandHiddenAtHome, true);
  assert.deepEqual(r.log, [
    'mount a', 'unmount a', 'mount working', 'unmount working', 'mount b', 'unmount b', 'mount a',
    'exit hook', 'unmount a',
  ]);
});

test('Alt+Left goes back, but not on the home screen nor while a dialog is open', async (t) => {
  const {page} = await openApp(t);
  await page.keyboard.press('Alt+ArrowLeft');
  assert.equal(await page.evaluate(async () => (await import('/js/nav.js')).currentScreen().isHome), true);
  await page.evaluate(async () => {
    const nav = await import('/js/nav.js');
    const {h} = await import('/js/dom.js');
    nav.show({mount: (root) => root.appendChild(h('h1', {text: 'Step'}))});
    const ui = await import('/js/ui.js');
    window.__dialog = ui.openDialog({title: 'Open', buttons: [{label: 'OK', variant: 'accent'}]});
  });
  await page.keyboard.press('Alt+ArrowLeft');
  await expectEventually(() => page.locator('main h1').textContent(), 'Step');
  await page.evaluate(() => window.__dialog.close());
  await page.keyboard.press('Alt+ArrowLeft');
  await page.locator('main .home').waitFor();
});

// The page may draw a name wider than the canvas measures it (a joined emoji shaped otherwise,
// here a letter spacing the canvas knows nothing of): what is drawn is cut again until it fits
// its box, its extension whole, never cut a second time by the engine's own "…".
test('a name drawn wider than measured is cut again to fit its box, its extension kept', async (t) => {
  const {page} = await openApp(t);
  await page.evaluate(async () => {
    const {nameText} = await import('/js/dom.js');
    const box = document.createElement('div');
    box.id = 'name-box';
    box.style.cssText = 'position: fixed; left: 10px; top: 10px; width: 220px';
    for (const spacing of ['0px', '3px']) {
      const el = nameText('Fam\u00edlia \u{1F468}\u200D\u{1F469}\u200D\u{1F467} na praia de Copacabana no fim de semana.jpg', {cls: 'file-name mono'});
      el.style.letterSpacing = spacing;
      box.appendChild(el);
    }
    document.body.appendChild(box);
  });
  await expectEventually(() => page.evaluate(() => Array.from(document.querySelectorAll('#name-box .name-cut'), (el) => {
    const runs = Array.from(el.children);
    const rects = runs.flatMap((run) => Array.from(run.getClientRects()));
    const width = Math.max(...rects.map((r) => r.right)) - Math.min(...rects.map((r) => r.left));
    return {cut: el.classList.contains('is-cut'), fits: width <= el.clientWidth + 0.5, ext: runs[runs.length - 1].textContent.endsWith('.jpg')};
  })), [{cut: true, fits: true, ext: true}, {cut: true, fits: true, ext: true}]);
});

test('a path fitted to its room settles at every width, its mark changing no size', async (t) => {
  const {page} = await openApp(t);
  const r = await page.evaluate(async () => {
    const d = await import('/js/dom.js');
    const errors = [];
    window.addEventListener('error', (e) => errors.push(e.message));
    // As in the destination bar: the path shares a shrinking row with the free space line.
    const row = d.h('div', {class: 'dest-row'},
      d.h('span', {class: 'dest-path'}, d.icon('folder', 14), d.pathText('/home/ana/Fotos da viagem/2024/Destino')),
      d.h('span', {class: 'space-line', text: '1.2 GB selected — 38 GB free on the destination disk'}));
    document.getElementById('main').replaceChildren(row);
    // The mark follows a frame after the size is seen.
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const wrong = [];
    for (let width = 120; width <= 640; width += 3) {
      row.style.width = `${width}px`;
      await frame();
      const path = row.querySelector('.path-start');
      const cut = path.querySelector('bdi').getBoundingClientRect().width > path.querySelector('.path-clip').clientWidth + 0.5;
      if (cut !== path.classList.contains('is-cut')) wrong.push(width);
    }
    await frame();
    return {errors, wrong, cutSome: row.querySelector('.path-start').classList.contains('is-cut')};
  });
  assert.deepEqual(r.errors, []);
  assert.deepEqual(r.wrong, []);
  assert.equal(r.cutSome, false);
});
