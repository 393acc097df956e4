// The file table of a source (an external drive folder; a device's catalogue through
// remote-file-browser.js, which keeps its rows in the backend): the rows, the type filter, the
// folder panel, the selection, thumbnails on demand and the preview "eye".
// The rows are kept here; the counts by kind, the default kinds and the folder tree come from the
// backend's view, which the host fetches for the browser (`fetchView`). The browser knows
// nothing of devices or drives: every backend call goes through a function of its host.
// The folder panel's methods live in folder-tree.js.

import {errorText} from '../bridge.js';
import {debounce, formatBytes, formatDateTimeShort, h, icon, kindIcon, nameLayout, nameText, replace, replaceKeeping, setNameText, setText, update} from '../dom.js';
import {getLang, locale, t} from '../i18n.js';
import {VirtualTable, button, dropImage, dropThumb, iconButton, setThumb, spinner, thumbBox, thumbLoader} from '../ui.js';
import {KINDS, kindLabel} from '../vocab.js';
import {treeMethods} from './folder-tree.js';

// Answers without a picture before the browser says the source has no thumbnails.
const NO_THUMB_AFTER = 6;

// A name's cut as a text, to tell whether a row must draw its name again.
function layoutKey(layout) {
  return layout ? layout.key : '';
}

// The name order of the interface language, as the backend orders a phone's list: the key sets
// case and accents aside and reads digits as numbers; names it calls equal are told apart by
// the full comparison (accents, then case), then by their code units. One pair of collators per
// language: a collator holds native state the script engine does not weigh, and the rows are
// ordered again at every change of sort, filter or folder.
const collators = new Map();
function nameOrder() {
  const lang = getLang();
  let order = collators.get(lang);
  if (!order) {
    const key = new Intl.Collator(lang, {numeric: true, sensitivity: 'base'});
    const full = new Intl.Collator(lang, {numeric: true, sensitivity: 'variant'});
    const total = (a, b) => full.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
    order = {key: (a, b) => key.compare(a, b), total};
    collators.set(lang, order);
  }
  return order;
}

function sameSet(a, b) {
  if (a.size !== b.size) return false;
  for (const x of a) if (!b.has(x)) return false;
  return true;
}

export class FileBrowser {
  // Options: caption, folderPanel, thumbNotice, dateOf(item), fetchView(kinds, folder),
  // thumbFetch(item), preview(item), hideFilters(), onChange().
  constructor(opts) {
    this.opts = opts;
    this.items = new Map();
    this.order = [];
    this.selected = new Set();
    this.kinds = null;
    this.kindsTouched = false;
    this.folder = null;
    this.view = null;
    this.sort = {key: 'date', dir: 'asc'};
    this.visible = [];
    this.expanded = new Set();
    this.previewBusy = false;
    this.previewError = null;
    this.destroyed = false;
    this.viewSeq = 0;
    this.thumbs = this.makeLoader();
    this.boxes = new Map();
    // Pictures of files whose rows were given other files in the redraw under way, by id.
    this.leaving = new Map();
    this.waiting = new Set();
    this.refreshView = debounce(() => this.loadView(), 250);
    this.build();
  }

  makeLoader() {
    return thumbLoader(
      (id) => {
        const item = this.thumbItem(id);
        return item ? this.opts.thumbFetch(item) : null;
      },
      // Only while the browser is on screen: a screen that covers it (the copy's progress,
      // the arrangement question) pauses the fetches until it shows again.
      {concurrency: 3, active: () => !!this.el && this.el.isConnected},
    );
  }

  // The row a thumbnail is asked for by.
  thumbItem(id) {
    return this.items.get(id);
  }

  build() {
    this.filterRow = h('div', {class: 'filter-row', hidden: true});
    this.filterLabel = h('span', {class: 'filter-label', text: t('list.types')});
    this.chips = new Map();  // kind -> {el, on, off, label}
    this.headCheck = h('input', {
      type: 'checkbox',
      class: 'head-check',
      'aria-label': t('list.selectVisible'),
      on: {change: (e) => this.setVisibleSelected(e.target.checked)},
    });
    this.selectAllBtn = button(t('list.selectAll'), {
      size: 'sm',
      cls: 'select-all',
      onClick: () => this.setVisibleSelected(true),
    });
    this.deselectAllBtn = button(t('list.deselectAll'), {
      size: 'sm',
      cls: 'deselect-all',
      onClick: () => this.setVisibleSelected(false),
    });
    this.statusEl = h('span', {class: 'toolbar-status', role: 'status'});
    this.panel = h('nav', {class: 'folder-panel', hidden: true});
    this.table = new VirtualTable({
      caption: this.opts.caption,
      rowHeight: 44,
      sort: this.sort,
      columns: [
        {key: 'check', cls: 'col-check', labelEl: this.headCheck},
        {key: 'name', label: t('list.col.file'), cls: 'col-name', sortable: true},
        {key: 'date', label: t('list.col.date'), cls: 'col-date', sortable: true},
        {key: 'size', label: t('list.col.size'), cls: 'col-size', sortable: true},
        {key: 'eye', cls: 'col-eye', ariaLabel: t('list.col.preview')},
      ],
      rowCells: {make: () => this.makeRowCells(), fill: (parts, item, i) => this.fillRow(parts, item, i)},
      // A row shows its name as the rows drawn with it let it be told apart: a new cut draws it
      // again.
      rowKey: (item, i) => [item.id, this.isSelected(item), layoutKey(this.nameLayoutOf(i))].join('\u0000'),
      onSort: (key) => this.sortBy(key),
      onRowKey: (key, item) => {
        if (key === ' ') {
          this.toggle(item.id, !this.isSelected(item));
          this.table.render();
        } else if (key === 'Enter') {
          this.doPreview(item);
        }
      },
      onRowActivate: (item) => this.doPreview(item),
      onRowsRendered: (items) => this.requestThumbs(items),
    });
    this.body = h('div', {class: 'list-body'}, this.panel, this.table.el);
    this.el = h(
      'div',
      {class: 'file-browser'},
      this.filterRow,
      h(
        'div',
        {class: 'list-toolbar'},
        this.selectAllBtn,
        this.deselectAllBtn,
        h('span', {class: 'toolbar-spacer'}),
        this.statusEl,
      ),
      this.body,
    );
    this.updateHeader();
  }

  // --- filters ---

  inKinds(item) {
    if (item.listable === false) return false;
    return this.kinds === null || this.kinds.has(item.kind);
  }

  inFolder(item) {
    if (this.folder === null) return true;
    const f = item.folder || '';
    return f === this.folder || f.startsWith(`${this.folder}/`);
  }

  comparator() {
    const {key, dir} = this.sort;
    const sign = dir === 'desc' ? -1 : 1;
    const names = nameOrder();
    const dateOf = (item) => {
      const d = this.opts.dateOf ? this.opts.dateOf(item) : null;
      return typeof d === 'string' ? d : '';
    };
    const sizeOf = (item) => (typeof item.size === 'number' ? item.size : -1);
    let primary;
    if (key === 'name') primary = (a, b) => names.key(String(a.name), String(b.name));
    else if (key === 'size') primary = (a, b) => sizeOf(a) - sizeOf(b);
    else {
      primary = (a, b) => {
        const x = dateOf(a);
        const y = dateOf(b);
        return x < y ? -1 : x > y ? 1 : 0;
      };
    }
    return (a, b) => primary(a, b) * sign || names.total(String(a.name), String(b.name));
  }

  applyFilter() {
    const rows = [];
    for (const id of this.order) {
      const item = this.items.get(id);
      if (item && this.inKinds(item) && this.inFolder(item)) rows.push(item);
    }
    rows.sort(this.comparator());
    this.visible = rows;
    this.table.setItems(rows);
    this.updateHeader();
    this.changed();
  }

  changed() {
    if (this.opts.onChange) this.opts.onChange();
  }

  sortBy(key) {
    if (this.sort.key === key) this.sort = {key, dir: this.sort.dir === 'asc' ? 'desc' : 'asc'};
    else this.sort = {key, dir: 'asc'};
    this.table.setSort(this.sort);
    this.applyFilter();
  }

  // --- rows ---

  put(item) {
    if (!item || item.id === undefined || item.id === null) return;
    if (!this.items.has(item.id)) this.order.push(item.id);
    this.items.set(item.id, item);
  }

  // Replaces all rows (the selection stays; ids that no longer exist count for nothing).
  setItems(list) {
    this.items = new Map();
    this.order = [];
    for (const item of list || []) this.put(item);
    this.applyFilter();
  }

  // Empties rows, selection, folder choice and view. The kind filter, the sort and the open
  // tree paths stay, and the filter row and the tree keep the last view until a new one comes.
  // Thumbnails start afresh: a new reading may give an old id to another file.
  clearAll() {
    this.items = new Map();
    this.order = [];
    this.selected.clear();
    this.folder = null;
    this.view = null;
    this.thumbs.stop();
    this.thumbs = this.makeLoader();
    this.boxes.clear();
    this.dropLeaving();
    this.waiting.clear();
    this.applyFilter();
  }

  // A row's cells, made once for a row of the table's pool and given another file's content by
  // `fillRow` as the list scrolls. The row's controls act on the file it shows when used.
  makeRowCells() {
    const parts = {item: undefined, id: undefined, thumbs: null, kind: undefined, placeholder: null};
    parts.check = h('input', {
      type: 'checkbox',
      class: 'row-check',
      on: {change: (e) => parts.item && this.toggle(parts.item.id, e.target.checked)},
    });
    parts.box = thumbBox(null, 'sm');
    parts.name = nameText('', {cls: 'file-name mono'});
    parts.folder = h('span', {class: 'file-folder'});
    parts.texts = h('span', {class: 'file-texts'}, parts.name);
    parts.date = document.createTextNode('');
    parts.size = document.createTextNode('');
    parts.eye = iconButton('eye', '', () => parts.item && this.doPreview(parts.item), {cls: 'btn-subtle eye-btn'});
    parts.cells = [parts.check, h('span', {class: 'file-cell'}, parts.box, parts.texts), parts.date, parts.size, parts.eye];
    return parts;
  }

  // How the name of row `i` is cut so that it reads apart from every other row in view (not only
  // the rows right above and below: twins a row apart, or, sorted by date, anywhere in view), and
  // where room is left from the rows drawn above and below the view. The names compared are those
  // of the rows drawn, a few dozen whatever the length of the list, and each row's answer is kept
  // until the rows drawn or in view change.
  nameLayoutOf(i) {
    const w = this.table.window;
    const v = this.table.view || w;
    const items = this.table.items;
    if (!w || i < w.start || i >= w.end) return null;
    let memo = this.layouts;
    // The table's items may be one list whose rows change in place (a list read page by page):
    // the memo holds for the rows drawn now, checked by their names at each drawing.
    if (!memo || memo.window !== w) {
      const names = [];
      for (let j = w.start; j < w.end; j += 1) {
        const other = items.at(j);
        names.push(other === undefined ? undefined : String(other.name));
      }
      const same = memo && memo.start === w.start && memo.viewStart === v.start && memo.viewEnd === v.end &&
        names.length === memo.all.length && names.every((n, k) => n === memo.all[k]);
      const named = (a, b) => names.slice(a - w.start, b - w.start).filter((n) => n !== undefined);
      memo = same ? {...memo, window: w} : {
        window: w, start: w.start, viewStart: v.start, viewEnd: v.end, all: names, byRow: new Map(),
        drawn: named(w.start, w.end), inView: named(v.start, v.end),
        outOfView: [...named(w.start, v.start), ...named(v.end, w.end)],
      };
      this.layouts = memo;
    }
    const name = memo.all[i - w.start];
    if (name === undefined) return null;
    let layout = memo.byRow.get(i);
    if (layout === undefined) {
      const inView = i >= memo.viewStart && i < memo.viewEnd;
      layout = inView ? nameLayout(name, memo.inView, memo.outOfView) : nameLayout(name, memo.drawn);
      memo.byRow.set(i, layout);
    }
    return layout;
  }

  // Shows `item`, row `i`, in a row made by `makeRowCells` (undefined: a row not read yet, drawn
  // empty), changing only what differs from what the row showed.
  fillRow(parts, item, i) {
    parts.item = item;
    const shown = item !== undefined;
    // A row not read yet shows no controls (the style sheet's display rules outrank `hidden`).
    if (parts.shown !== shown) {
      parts.shown = shown;
      for (const el of [parts.check, parts.box, parts.eye]) el.style.visibility = shown ? '' : 'hidden';
    }
    // A new reading may give an old id to another file: its loader is a new one.
    if (parts.id !== (shown ? item.id : undefined) || parts.thumbs !== this.thumbs) this.showPicture(parts, item);
    this.showTexts(parts, item, shown ? this.nameLayoutOf(i) : null);
    if (!shown) return;
    const selected = this.isSelected(item);
    if (parts.check.checked !== selected) parts.check.checked = selected;
    if (parts.eye.disabled !== this.previewBusy) parts.eye.disabled = this.previewBusy;
  }

  // The row's picture box: the placeholder of the file's kind, then its picture once there. The
  // picture of the file the row showed leaves with it: the rows keep their places as the list
  // scrolls and show the files that moved there, so a picture still in view is taken up by the
  // row that shows its file now, in the same redraw, rather than decoded again.
  showPicture(parts, item) {
    if (parts.id !== undefined && this.boxes.get(parts.id) === parts.box) this.boxes.delete(parts.id);
    const img = parts.box.querySelector('img');
    if (img && parts.id !== undefined && parts.thumbs === this.thumbs) {
      img.remove();
      this.leaving.set(parts.id, img);
    } else {
      dropThumb(parts.box);
    }
    parts.box.classList.remove('is-miss');
    parts.id = item === undefined ? undefined : item.id;
    parts.thumbs = this.thumbs;
    if (item === undefined) return;
    if (!parts.placeholder || parts.kind !== item.kind) {
      parts.kind = item.kind;
      parts.placeholder = kindIcon(item.kind, 16);
    }
    this.boxes.set(item.id, parts.box);
    const moved = this.leaving.get(item.id);
    if (moved) {
      this.leaving.delete(item.id);
      replace(parts.box, moved);
      return;
    }
    if (parts.box.childNodes.length !== 1 || parts.box.firstChild !== parts.placeholder) replace(parts.box, parts.placeholder);
    if (this.thumbs.has(item.id)) setThumb(parts.box, this.thumbs.get(item.id));
  }

  // Lets go of the pictures no row took up.
  dropLeaving() {
    for (const img of this.leaving.values()) dropImage(img);
    this.leaving.clear();
  }

  showTexts(parts, item, layout) {
    const name = item === undefined ? '' : item.name;
    const folder = item === undefined ? '' : item.folder || '';
    const cutKey = layoutKey(layout);
    if (parts.shownName !== name || parts.shownCut !== cutKey) {
      parts.shownCut = cutKey;
      setNameText(parts.name, name, undefined, [], layout ?? undefined);
    }
    if (parts.shownName !== name) {
      parts.shownName = name;
      parts.check.setAttribute('aria-label', t('list.selectFile', {name}));
      const preview = t('list.previewFile', {name});
      parts.eye.title = preview;
      parts.eye.setAttribute('aria-label', preview);
    }
    if (parts.shownFolder !== folder) {
      parts.shownFolder = folder;
      if (folder) {
        setText(parts.folder, folder);
        parts.folder.title = folder;
        parts.texts.appendChild(parts.folder);
      } else {
        parts.folder.remove();
      }
    }
    const date = item === undefined ? '' : formatDateTimeShort(this.opts.dateOf ? this.opts.dateOf(item) : null);
    const size = item === undefined ? '' : formatBytes(item.size);
    if (parts.date.data !== date) parts.date.data = date;
    if (parts.size.data !== size) parts.size.data = size;
  }

  requestThumbs(items) {
    this.dropLeaving();
    const shown = new Set(items.map((item) => item.id));
    // Only the rows in view keep their picture: a long scroll through a phone's catalogue must
    // not leave one behind for every row it passed.
    for (const [id, box] of this.boxes) {
      if (shown.has(id)) continue;
      dropThumb(box);
      this.boxes.delete(id);
    }
    this.thumbs.keepOnly(shown);
    const gone = [...this.waiting].filter((id) => !shown.has(id));
    if (gone.length > 0) {
      this.thumbs.forget(gone);
      for (const id of gone) this.waiting.delete(id);
    }
    const loader = this.thumbs;
    for (const item of items) {
      const id = item.id;
      if (loader.has(id) || this.waiting.has(id)) continue;
      this.waiting.add(id);
      loader.request(id, (url) => {
        if (loader !== this.thumbs) return;
        this.waiting.delete(id);
        const box = this.boxes.get(id);
        if (box && box.isConnected) setThumb(box, url);
        this.updateStatus();
      });
    }
    // Rows are drawn again when the browser comes back on screen: what waited goes on.
    loader.resume();
  }

  // --- selection ---

  isSelected(item) {
    return this.selected.has(item.id);
  }

  // The rows the list shows under the kind filter and the folder.
  visibleCount() {
    return this.visible.length;
  }

  selectedCount() {
    return this.selectedItems().length;
  }

  // Whether a selected file is one the source would not delete after a transfer.
  anyNotDeletable() {
    return this.selectedItems().some((item) => item.deletable === false);
  }

  // The ids a transfer takes (an answer, as the device's list asks its backend).
  async selectedIds() {
    return this.selectedItems().map((item) => item.id);
  }

  // The rows of `ids` the browser knows, in that order.
  async lookup(ids) {
    return ids.map((id) => this.items.get(id)).filter(Boolean);
  }

  toggle(id, on) {
    if (on) this.selected.add(id);
    else this.selected.delete(id);
    this.updateHeader();
    this.changed();
  }

  setVisibleSelected(on) {
    for (const item of this.visible) {
      if (on) this.selected.add(item.id);
      else this.selected.delete(item.id);
    }
    this.table.render();
    this.updateHeader();
    this.changed();
  }

  // The rows shown, and how many of them are selected.
  headerCounts() {
    let chosen = 0;
    for (const item of this.visible) if (this.selected.has(item.id)) chosen += 1;
    return {total: this.visible.length, chosen};
  }

  updateHeader() {
    const {total, chosen} = this.headerCounts();
    this.headCheck.disabled = total === 0;
    this.headCheck.checked = total > 0 && chosen === total;
    this.headCheck.indeterminate = chosen > 0 && chosen < total;
    this.selectAllBtn.disabled = total === 0 || chosen === total;
    this.deselectAllBtn.disabled = chosen === 0;
  }

  selectOnlyNew() {
    this.selected.clear();
    for (const id of this.order) {
      const item = this.items.get(id);
      if (item && this.inKinds(item) && !item.known) this.selected.add(id);
    }
    this.table.render();
    this.updateHeader();
    this.changed();
  }

  // The selected items inside the kind filter, in any folder: what a transfer takes.
  selectedItems() {
    const out = [];
    for (const id of this.selected) {
      const item = this.items.get(id);
      if (item && this.inKinds(item)) out.push(item);
    }
    return out;
  }

  selectedBytes() {
    let sum = 0;
    for (const item of this.selectedItems()) if (typeof item.size === 'number') sum += item.size;
    return sum;
  }

  selectedOutsideFolder() {
    if (this.folder === null) return 0;
    return this.selectedItems().filter((item) => !this.inFolder(item)).length;
  }

  // --- the view ---

  kindList() {
    return this.kinds === null ? null : KINDS.filter((k) => this.kinds.has(k));
  }

  loadView() {
    if (this.destroyed) return;
    const seq = ++this.viewSeq;
    Promise.resolve()
      .then(() => this.opts.fetchView(this.kindList(), this.folder))
      .then(
        (view) => {
          // Only the answer to the latest request counts; an older one would bring old counts.
          if (!this.destroyed && seq === this.viewSeq && view) this.setView(view);
        },
        (e) => console.warn('file list: the view could not be read:', errorText(e)),
      );
  }

  setView(view) {
    this.view = view;
    const defaults = Array.isArray(view.defaultKinds) ? view.defaultKinds : [];
    if (!this.kindsTouched && defaults.length > 0) {
      const wanted = new Set(defaults);
      const now = this.kinds === null ? new Set(KINDS) : this.kinds;
      if (!sameSet(wanted, now)) {
        this.kinds = wanted;
        this.applyFilter();
        this.refreshView();
      }
    }
    this.renderFilters();
    this.renderTree();
    this.changed();
  }

  // The chips are kept from one drawing to the next, and so are their parts: the row is drawn
  // again whenever the backend's view answers, and a chip replaced between the press and the
  // release of a click would lose that click.
  renderFilters() {
    const counts = (this.view && this.view.countsByKind) || {};
    const present = KINDS.filter((k) => (counts[k] || 0) > 0);
    const hide = this.opts.hideFilters ? this.opts.hideFilters() : false;
    if (present.length <= 1 || hide) {
      replace(this.filterRow);
      this.filterRow.hidden = true;
      return;
    }
    const format = new Intl.NumberFormat(locale());
    const chips = present.map((kind) => {
      const shown = this.kinds === null || this.kinds.has(kind);
      let chip = this.chips.get(kind);
      if (!chip) {
        chip = {
          el: h('button', {type: 'button', 'data-kind': kind, on: {click: () => this.toggleKind(kind)}}),
          on: icon('check', 14),
          off: kindIcon(kind, 14),
          label: h('span'),
        };
        this.chips.set(kind, chip);
      }
      update(chip.el, {class: ['chip', shown ? 'is-on' : null], 'aria-pressed': shown ? 'true' : 'false'});
      update(chip.label, {text: `${kindLabel(kind)} (${format.format(counts[kind])})`});
      return replaceKeeping(chip.el, shown ? chip.on : chip.off, chip.label);
    });
    replaceKeeping(this.filterRow, this.filterLabel, chips);
    this.filterRow.hidden = false;
  }

  toggleKind(kind) {
    const next = new Set(this.kinds === null ? KINDS : this.kinds);
    if (next.has(kind)) next.delete(kind);
    else next.add(kind);
    this.kinds = next;
    this.kindsTouched = true;
    this.renderFilters();
    this.applyFilter();
    this.refreshView();
  }

  // --- preview and status ---

  async doPreview(item) {
    if (this.previewBusy) return;
    const opener = this.focusedControl(item);
    this.previewBusy = true;
    this.previewError = null;
    this.updateStatus();
    this.table.render();
    try {
      await this.opts.preview(item);
    } catch (e) {
      let text = '';
      if (e && e.code === 'busy') text = t('list.waitList');
      else if (typeof e === 'string') text = e;
      else if (e && typeof e === 'object') text = e.message || e.code || '';
      this.previewError = text || t('list.previewFailed');
    }
    this.previewBusy = false;
    this.updateStatus();
    if (this.destroyed) return;
    this.table.render();
    this.focusBack(item, opener);
  }

  // Which control of the row of `item` has the keyboard focus (its cell's index, or -1 for the
  // row itself); null when the focus is elsewhere.
  focusedControl(item) {
    const active = document.activeElement;
    const tr = active ? this.table.rowOf(active) : null;
    if (!tr || this.rowShowing(item) !== tr) return null;
    const cell = active === tr ? null : active.closest('td');
    return cell ? cell.cellIndex : -1;
  }

  // The drawn row that shows `item` now (the rows of a phone's list are read anew as it grows,
  // so a file is known by its id), or null.
  rowShowing(item) {
    const row = this.table.rows.find((r) => r.parts.item !== undefined && r.parts.item.id === item.id);
    return row ? row.tr : null;
  }

  // The eye is disabled while the preview is prepared, and the web view then drops its focus on
  // the page: once the viewer has the file, the focus goes back to the control that asked for
  // it, in the row that shows that file now, unless the user has put it somewhere meanwhile.
  focusBack(item, opener) {
    if (opener === null) return;
    const active = document.activeElement;
    if (active && active !== document.body && active.isConnected) return;
    const tr = this.rowShowing(item);
    if (!tr) return;
    const cell = opener >= 0 ? tr.cells[opener] : null;
    const target = (cell && cell.querySelector('button, input')) || tr;
    target.focus({preventScroll: true});
  }

  // Told after every picture's answer: the status is drawn again only when what it says
  // changes (a phone without pictures answers thousands of times with the same notice).
  updateStatus() {
    let state = '';
    if (this.previewBusy) state = 'busy';
    else if (this.previewError) state = `error:${this.previewError}`;
    else if (this.opts.thumbNotice) {
      const stats = this.thumbs.stats();
      if (stats.ok === 0 && stats.miss >= NO_THUMB_AFTER) state = 'no-thumbnails';
    }
    if (state === this.statusShown) return;
    this.statusShown = state;
    // Each text is one line cut to the toolbar's room: its whole text is the tooltip of all that
    // is drawn of it, the icon too, since a small window may leave it only a word or two.
    const line = (text, cls) => h('span', {class: cls, text, title: text});
    let text = '';
    if (state === 'busy') replace(this.statusEl, spinner('sm'), line((text = t('list.preparingPreview'))));
    else if (this.previewError) replace(this.statusEl, line((text = this.previewError), 'text-warning'));
    else if (state === 'no-thumbnails') replace(this.statusEl, icon('eye', 14), line((text = t('list.noThumbnails'))));
    else replace(this.statusEl);
    if (text) this.statusEl.title = text;
    else this.statusEl.removeAttribute('title');
  }

  setEmpty(content) {
    this.table.setEmpty(content);
  }

  destroy() {
    this.destroyed = true;
    this.thumbs.stop();
    this.table.destroy();
    this.refreshView.cancel();
  }
}

Object.assign(FileBrowser.prototype, treeMethods);
