// The two list dialogs of the folder rename flow: the files of one review category or result
// list (with check boxes whose changes go to the backend at once, or read-only), and the hand
// rename of the files the rename left alone because they carry no date.
import {invoke} from '../bridge.js';
import {debounce, h, kindIcon, namesBeside, nameText} from '../dom.js';
import {locale, t} from '../i18n.js';
import {button, openDialog, setThumb, thumbBox, thumbLoader, toastError, VirtualTable} from '../ui.js';

const KIND_EXTENSIONS = {
  photo: ['jpg', 'jpeg', 'heic', 'heif', 'png', 'gif', 'webp', 'dng', 'cr2', 'cr3', 'nef', 'arw',
    'orf', 'rw2', 'tif', 'tiff', 'bmp'],
  video: ['mov', 'mp4', 'm4v', 'avi', '3gp', 'mkv', 'mts'],
  audio: ['mp3', 'm4a', 'aac', 'wav', 'flac', 'ogg', 'opus', 'amr'],
  document: ['pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'txt', 'csv', 'odt', 'rtf',
    'pages', 'key', 'numbers'],
};
const KIND_OF_EXTENSION = new Map(
    Object.entries(KIND_EXTENSIONS).flatMap(([kind, exts]) => exts.map((e) => [e, kind])));

// The file kind a name suggests, only to pick the placeholder icon while a thumbnail loads; the
// backend classifies files for the rename itself.
export function guessKind(name) {
  const text = String(name || '');
  const dot = text.lastIndexOf('.');
  const ext = (dot >= 0 ? text.slice(dot + 1) : text).toLowerCase();
  return KIND_OF_EXTENSION.get(ext) || 'other';
}

// A folder joined with a '/'-separated relative name, in the folder's own separator.
function joinRel(folder, rel) {
  const sep = folder.includes('\\') ? '\\' : '/';
  const base = folder.endsWith('\\') || folder.endsWith('/') ? folder.slice(0, -1) : folder;
  return base + sep + rel.split('/').join(sep);
}

function lower(text) {
  return String(text || '').toLocaleLowerCase(locale());
}

// A thumbnail queue for one dialog: 72 px local thumbnails, three at a time. Requests of rows
// that scrolled out of view are dropped so a long list does not queue thousands of them.
function dialogThumbs() {
  const loader = thumbLoader((path) => invoke('qvx_local_thumbnail', {path, size: 72}),
      {concurrency: 3});
  const pending = new Set();
  return {
    loader,
    attach(box, path) {
      pending.add(path);
      loader.request(path, (url) => {
        pending.delete(path);
        if (box.isConnected) setThumb(box, url);
      });
    },
    keepOnly(paths) {
      const keep = new Set(paths);
      const gone = [...pending].filter((p) => !keep.has(p));
      for (const p of gone) pending.delete(p);
      if (gone.length) loader.forget(gone);
    },
  };
}

// The file list of one review category or result list. `o`: {title, explanation, rows,
// selectable, onToggle(names, checked) -> promise, onClose}. Rows are changed in place, so the
// caller's objects carry the new marks. Returns the dialog handle.
export function reviewListDialog(o) {
  const rows = o.rows || [];
  const selectable = !!o.selectable;
  const initial = new Map(rows.map((r) => [r.old, !!r.checked]));
  const thumbs = dialogThumbs();
  let query = '';
  let visible = rows;
  let undoBtn = null;

  const hasNew = rows.some((r) => r.new);
  const columns = [];
  if (selectable) columns.push({key: 'check', cls: 'col-check', ariaLabel: t('review.check')});
  columns.push({key: 'file', label: t('list.col.file'), cls: 'col-name'});

  // The names of the rows drawn with row `i` (those in view, then a few either side): a cut name
  // keeps where it parts from each of them, not only from the rows next to it.
  const beside = (field, i, mark = (name) => name) => {
    const {near, far} = namesBeside(visible, table, i, (other) => (other[field] ? String(other[field]) : undefined));
    return {near: near.map(mark), far: far.map(mark)};
  };
  const renderRow = (row, index, tr) => {
    if (row.togglable && !row.checked) tr.classList.add('is-unchecked');
    const cells = [];
    if (selectable) {
      cells.push(row.togglable ?
        h('input', {type: 'checkbox', class: 'row-check', checked: !!row.checked,
          'aria-label': row.old, on: {change: () => toggle([row], !row.checked)}}) :
        '');
    }
    const box = thumbBox(kindIcon(guessKind(row.old), 16), 'sm');
    if (row.path) thumbs.attach(box, row.path);
    cells.push(h('div', {class: 'file-cell'}, box,
        h('div', {class: 'file-texts'},
            nameText(row.old, {cls: 'file-name mono', ...beside('old', index)}),
            row.new ? nameText(`→ ${row.new}`, {cls: 'file-new mono', title: row.new,
              ...beside('new', index, (other) => `→ ${other}`)}) :
              null,
            row.note ? h('span', {class: 'file-folder', title: row.note, text: row.note}) : null)));
    return cells;
  };

  const table = new VirtualTable({
    columns,
    rowHeight: hasNew ? 58 : 46,
    caption: o.title,
    renderRow,
    onRowKey: (key, row) => {
      if (key === ' ' && selectable && row.togglable) toggle([row], !row.checked);
    },
    onRowsRendered: (drawn) => thumbs.keepOnly(drawn.filter((r) => r.path).map((r) => r.path)),
  });

  const counter = h('span', {class: 'counter small muted'});
  const checkAll = button(t('review.checkAll'), {size: 'sm',
    onClick: () => toggle(visible.filter((r) => r.togglable && !r.checked), true)});
  const uncheckAll = button(t('review.uncheckAll'), {size: 'sm',
    onClick: () => toggle(visible.filter((r) => r.togglable && r.checked), false)});
  const applyFilter = debounce((text) => {
    query = lower(text.trim());
    refresh();
  }, 120);
  const search = h('input', {type: 'search', class: 'input', placeholder: t('review.filter'),
    'aria-label': t('review.filter'), attrs: {spellcheck: 'false', autocomplete: 'off'},
    on: {input: (e) => applyFilter(e.target.value)}});

  function refresh() {
    visible = query ?
      rows.filter((r) => lower(r.old).includes(query) || (r.new && lower(r.new).includes(query))) :
      rows;
    table.setItems(visible);
    const togglable = rows.filter((r) => r.togglable);
    if (selectable && togglable.length) {
      counter.textContent = t('review.counter',
          {a: togglable.filter((r) => r.checked).length, b: togglable.length});
    } else {
      counter.textContent = rows.length === 1 ? t('review.oneFile') : t('review.files',
          {n: rows.length});
    }
    checkAll.disabled = !visible.some((r) => r.togglable && !r.checked);
    uncheckAll.disabled = !visible.some((r) => r.togglable && r.checked);
    if (undoBtn) {
      undoBtn.disabled = !togglable.some((r) => !!r.checked !== initial.get(r.old));
    }
  }

  // Marks change on screen first; a refused change puts the old marks back.
  async function toggle(list, mark) {
    if (!list.length) return;
    for (const r of list) r.checked = mark;
    refresh();
    try {
      await o.onToggle(list.map((r) => r.old), mark);
    } catch (e) {
      for (const r of list) r.checked = !mark;
      refresh();
      toastError(e);
    }
  }

  async function undo() {
    const changed = rows.filter((r) => r.togglable && !!r.checked !== initial.get(r.old));
    await toggle(changed.filter((r) => initial.get(r.old)), true);
    await toggle(changed.filter((r) => !initial.get(r.old)), false);
  }

  const buttons = [];
  if (selectable) {
    buttons.push({label: t('common.undo'), icon: 'undo',
      ref: (b) => {
        undoBtn = b;
        b.title = t('review.undoHelp');
        b.disabled = true;
      },
      onClick: () => {
        undo();
        return false;
      }});
  }
  buttons.push({label: t('common.done'), variant: 'accent', value: true});

  const toolbar = h('div', {class: 'dialog-toolbar'}, search,
      selectable ? [checkAll, uncheckAll] : null, h('span', {class: 'toolbar-spacer'}), counter);
  const dlg = openDialog({
    title: o.title,
    content: [
      o.explanation ? h('p', {class: 'muted', text: o.explanation}) : null,
      toolbar,
      h('div', {class: 'dialog-list'}, table.el),
    ].filter(Boolean),
    buttons,
    size: 'lg',
    cls: 'dialog-tall',
    onClose: () => {
      applyFilter.cancel();
      thumbs.loader.stop();
      table.destroy();
      if (o.onClose) o.onClose();
    },
  });
  requestAnimationFrame(refresh);
  return dlg;
}

// Hand rename of the undated files. {folder, names, onApplied(IgnoredRenameResult)}: one name
// field per file; Apply sends every edited field in one call. A partly failed attempt keeps the
// dialog open with the failures listed and the failed names still offered.
export function renameIgnoredDialog({folder, names, onApplied}) {
  let rows = [...(names || [])];
  const typed = new Map();
  const thumbs = dialogThumbs();
  let applyBtn = null;

  const edited = () => rows
      .map((name) => ({old: name, new: (typed.has(name) ? typed.get(name) : name).trim()}))
      .filter((p) => p.new !== '' && p.new !== p.old);
  const updateApply = () => {
    if (applyBtn) applyBtn.disabled = edited().length === 0;
  };

  // One field per name for the dialog's life: a redraw of the table (a scroll, a resize) moves
  // the same element into the new row, so the caret and selection of a field being typed in
  // survive it.
  const fields = new Map();
  const fieldFor = (name) => {
    let field = fields.get(name);
    if (!field) {
      field = h('input', {type: 'text', class: 'input mono', value: name,
        placeholder: t('ignored.placeholder'), 'aria-label': t('ignored.inputFor', {name}),
        attrs: {spellcheck: 'false', autocomplete: 'off'},
        on: {
          input: (e) => {
            typed.set(name, e.target.value);
            updateApply();
          },
          // The row takes the focus mark, so that a redraw gives the focus back to this field.
          focus: () => {
            const i = rows.indexOf(name);
            if (i >= 0) table.mark(i);
          },
        }});
      fields.set(name, field);
    }
    return field;
  };

  const table = new VirtualTable({
    columns: [{key: 'file', label: t('list.col.file'), cls: 'col-name'}],
    rowHeight: 76,
    caption: t('ignored.title'),
    renderRow: (name, i) => {
      const box = thumbBox(kindIcon(guessKind(name), 18), 'md');
      thumbs.attach(box, folder ? joinRel(folder, name) : name);
      const field = fieldFor(name);
      return [h('div', {class: 'file-cell'}, box,
          h('div', {class: 'file-texts'},
              nameText(name, {cls: 'file-name mono', ...namesBeside(rows, table, i, String)}), field))];
    },
    onRowsRendered: (drawn) => thumbs.keepOnly(
        drawn.map((name) => (folder ? joinRel(folder, name) : name))),
  });

  const errorsEl = h('div', {class: 'dialog-errors', role: 'alert'});

  async function apply() {
    const pairs = edited();
    if (!pairs.length) return false;
    applyBtn.disabled = true;
    let res;
    try {
      res = await invoke('qvx_rename_ignored', {pairs});
    } catch (e) {
      toastError(e);
      updateApply();
      return false;
    }
    const renamed = new Set((res.renamed || []).map((p) => p.old));
    rows = rows.filter((name) => !renamed.has(name));
    for (const name of renamed) {
      typed.delete(name);
      fields.delete(name);
    }
    if (onApplied) onApplied(res);
    const errors = res.errors || [];
    if (!errors.length) return undefined;
    errorsEl.replaceChildren(
        ...errors.map((e) => h('p', {class: 'small text-warning', text: e.message})));
    table.setItems(rows);
    updateApply();
    return false;
  }

  const dlg = openDialog({
    title: t('ignored.title'),
    content: [
      h('p', {class: 'muted', text: t('ignored.explanation')}),
      h('div', {class: 'dialog-list'}, table.el),
      errorsEl,
    ],
    buttons: [
      {label: t('common.apply'), variant: 'accent', disabled: true, value: true,
        ref: (b) => {
          applyBtn = b;
        },
        onClick: apply},
      {label: t('common.cancel'), value: false},
    ],
    size: 'lg',
    cls: 'dialog-tall',
    onClose: () => {
      thumbs.loader.stop();
      table.destroy();
    },
  });
  requestAnimationFrame(() => table.setItems(rows));
  return dlg;
}
