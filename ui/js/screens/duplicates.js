// "Duplicate names found": one row per incoming file whose name already exists at the target,
// each with the two thumbnails, what is known of both files, and a choice among keeping the
// existing file, keeping the new one or keeping both. The screen counts how many files the
// current choices would delete and warns when any would. The choices and the table live with the
// screen object, so coming Back to it shows them as they were left.

import {invoke} from '../bridge.js';
import {formatBytes, formatDateTimeShort, h, icon, namesBeside, nameText, replace} from '../dom.js';
import {t} from '../i18n.js';
import {VirtualTable, button, infoBar, setThumb, thumbBox, thumbLoader} from '../ui.js';
import {navButtons} from './flow-nav.js';

export const RESOLUTIONS = ['keepExisting', 'keepIncoming', 'keepBoth'];

function meta(size, modified) {
  const parts = [];
  if (size !== undefined && size !== null) parts.push(formatBytes(size));
  if (modified) parts.push(formatDateTimeShort(modified));
  return parts.join(' · ');
}

// Keeps the newest box drawn for each key and fetches each key once while its row is shown.
function thumbColumn(loader) {
  const boxes = new Map();
  const pending = new Set();
  return (key, size, modified) => {
    const box = thumbBox(icon('photo', 18), 'md');
    boxes.set(key, box);
    if (loader.has(key)) {
      setThumb(box, loader.get(key));
    } else if (!pending.has(key)) {
      pending.add(key);
      loader.request(key, (url) => {
        pending.delete(key);
        const latest = boxes.get(key);
        if (latest && latest.isConnected) setThumb(latest, url);
      });
    }
    const about = meta(size, modified);
    // One line under the thumbnail; the whole of it stays in the tooltip where a narrow column cuts it.
    return h('div', {class: 'dup-thumb'}, box, h('span', {class: 'tiny muted', title: about, text: about}));
  };
}

// {intro, rules, newLabel, rows, deletes(resolution), onContinue(Map key -> resolution),
//  initial}. A row: {key, name, existingPath, existingSize, existingModified, incomingSize,
//  incomingModified, incomingThumb(), resolution?, source?}; `source` is where the new file
//  comes from (its path on the device or drive).
export function duplicatesScreen({intro, rules, newLabel, rows, deletes, onContinue, initial = 'keepBoth'}) {
  const list = Array.isArray(rows) ? rows : [];
  const byKey = new Map(list.map((row) => [row.key, row]));
  const choice = new Map(list.map((row) => [row.key, row.resolution || initial]));
  const deleting = (r) => (typeof deletes === 'function' ? !!deletes(r) : false);

  const existing = thumbColumn(
    thumbLoader((path) => invoke('qvx_local_thumbnail', {path, size: 96}), {concurrency: 2}),
  );
  const incomingLoader = thumbLoader(
    (key) => {
      const row = byKey.get(key);
      return row && typeof row.incomingThumb === 'function' ? row.incomingThumb() : null;
    },
    {concurrency: 2},
  );
  const incoming = thumbColumn(incomingLoader);

  let table = null;
  let summaryEl = null;
  let warnEl = null;

  // The file a deleting choice removes: "Keep new" removes the file already at the target, so
  // two rows aimed at one target remove it once (the second new file then arrives under a
  // suffix); any other deleting choice removes that row's own new file.
  function doomed(key, r) {
    const row = byKey.get(key);
    return r === 'keepIncoming' && row && row.existingPath ? `existing:${row.existingPath}` : `new:${key}`;
  }

  function recount() {
    if (!summaryEl) return;
    const counts = {keepExisting: 0, keepIncoming: 0, keepBoth: 0};
    const deletedFiles = new Set();
    for (const [key, r] of choice) {
      if (Object.prototype.hasOwnProperty.call(counts, r)) counts[r] += 1;
      if (deleting(r)) deletedFiles.add(doomed(key, r));
    }
    const deleted = deletedFiles.size;
    summaryEl.textContent = t('dup.now', {a: counts.keepExisting, b: counts.keepIncoming, c: counts.keepBoth});
    if (deleted > 0) replace(warnEl, infoBar('warning', t('dup.deleteWarning', {n: deleted})));
    else replace(warnEl);
  }

  function choiceCell(row) {
    const current = choice.get(row.key);
    return h(
      'select',
      {
        class: 'select',
        'aria-label': t('dup.choiceFor', {name: row.name}),
        on: {
          change: (e) => {
            choice.set(row.key, e.target.value);
            recount();
          },
        },
      },
      RESOLUTIONS.map((r) => h('option', {value: r, text: t(`dup.${r}`), selected: r === current})),
    );
  }

  // The target's name, and under it where the new file comes from: rows aimed at one target
  // differ only there. Both are cut where they differ from the rows drawn with them.
  function nameCell(row, i) {
    const beside = (field) => namesBeside(list, table, i, (other) => (other[field] ? String(other[field]) : undefined));
    const name = nameText(row.name, {cls: 'file-name mono', title: row.existingPath || '', ...beside('name')});
    if (!row.source || row.source === row.name) return name;
    const source = nameText(row.source, {cls: 'file-folder file-source mono', ...beside('source')});
    return h('div', {class: 'file-texts'}, name, source);
  }

  function makeTable() {
    return new VirtualTable({
      caption: t('dup.title'),
      rowHeight: 76,
      cls: 'dup-table',
      columns: [
        {key: 'existing', label: t('dup.existing'), cls: 'col-thumbcol'},
        {key: 'incoming', label: newLabel, cls: 'col-thumbcol'},
        {key: 'name', label: t('list.col.file'), cls: 'col-name'},
        {key: 'choice', label: t('dup.choice'), cls: 'col-choice'},
      ],
      renderRow: (row, i) => [
        existing(row.existingPath, row.existingSize, row.existingModified),
        incoming(row.key, row.incomingSize, row.incomingModified),
        nameCell(row, i),
        choiceCell(row),
      ],
    });
  }

  function setAll(r) {
    for (const key of choice.keys()) choice.set(key, r);
    if (table) table.render();
    recount();
  }

  return {
    layout: 'fill',
    mount(root) {
      if (!table) {
        table = makeTable();
        table.setItems(list);
      }
      summaryEl = h('span', {class: 'muted small'});
      warnEl = h('div', {class: 'dup-warning'});
      root.appendChild(
        h(
          'section',
          {class: 'screen screen-fill dup-screen'},
          h('h1', {class: 'title', text: t('dup.title')}),
          h('p', {text: intro}),
          h('p', {class: 'small muted', text: rules}),
          h(
            'div',
            {class: 'bulk-bar'},
            h('strong', {text: t('dup.applyAll', {n: list.length})}),
            RESOLUTIONS.map((r) => button(t(`dup.${r}`), {size: 'sm', onClick: () => setAll(r)})),
            summaryEl,
          ),
          table.el,
          // The warning rides with the buttons at the foot of the window, so that it is in view
          // whichever row's choice made it appear.
          h(
            'div',
            {class: 'dup-foot'},
            warnEl,
            h(
              'div',
              {class: 'actions dup-actions'},
              navButtons(),
              h('span', {class: 'spacer'}),
              button(t('common.continue'), {variant: 'accent', onClick: () => onContinue(new Map(choice))}),
            ),
          ),
        ),
      );
      table.render();
      recount();
    },
    unmount() {
      summaryEl = null;
      warnEl = null;
    },
  };
}
