// The file table of a device's catalogue, whose rows, order, filter and selection the backend
// keeps: a phone can hold a hundred thousand files while the list shows a few dozen, and a page
// that held every row made the web view grow by megabytes per thousand files. The table asks for
// the rows in view, a page of rows at a time, and keeps only the pages around the view; the
// selection's counts come with every answer.
//
// Its host gives it the backend's calls (`rows`, `select`, `selectedIds`, `lookup`) and the
// generation check (`accept(generation)`: whether an answer belongs to the list shown; a newer
// generation starts a fresh list there, and the answer is then dropped and asked for again).

import {FileBrowser} from './file-browser.js';

// Rows asked for at a time, and pages kept beside the ones in view.
const PAGE_ROWS = 100;
const KEEP_PAGES = 8;
// While a read goes on, the rows in view are asked for again at most this often.
const GROWN_EVERY_MS = 1000;

const NO_SELECTION = {count: 0, bytes: 0, outsideFolder: 0, notDeletable: 0, visibleSelected: 0, visible: 0};

const whole = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);

export class RemoteFileBrowser extends FileBrowser {
  constructor(opts) {
    super(opts);
    this.pages = new Map(); // page number -> {rows, version}
    this.asking = new Map(); // page number -> version asked for
    this.version = 0; // bumped when the rows may have changed: pages of an older one are stale
    this.seq = 0; // bumped when the list changes altogether: answers of an older one are dropped
    // Selection changes still going to the backend, and how many were ever asked: rows read
    // while one was on its way may show a row as it was before a click, and are not drawn.
    this.choosing = 0;
    this.chosen = 0;
    this.total = 0;
    this.summary = NO_SELECTION;
    const fb = this;
    this.source = {
      get length() {
        return fb.total;
      },
      at: (i) => this.rowAt(i),
      slice: (a, b) => {
        const out = [];
        for (let i = a; i < b; i += 1) {
          const row = this.rowAt(i);
          if (row !== undefined) out.push(row);
        }
        return out;
      },
    };
    this.table.setItems(this.source);
  }

  // --- rows ---

  // A thumbnail is asked for by id alone, whether or not its row is still at hand.
  thumbItem(id) {
    return {id};
  }

  filterArgs() {
    return {kinds: this.kindList(), folder: this.folder};
  }

  rowAt(i) {
    const number = Math.floor(i / PAGE_ROWS);
    const page = this.pages.get(number);
    if (!page || page.version < this.version) this.ask(number);
    return page ? page.rows[i - number * PAGE_ROWS] : undefined;
  }

  ask(number) {
    if (this.destroyed || this.asking.get(number) === this.version) return;
    const version = this.version;
    const seq = this.seq;
    const chosen = this.chosen;
    this.asking.set(number, version);
    const args = {...this.filterArgs(), sort: this.sort.key, dir: this.sort.dir, offset: number * PAGE_ROWS, limit: PAGE_ROWS};
    Promise.resolve()
      .then(() => this.opts.rows(args))
      .then(
        (answer) => {
          if (this.asking.get(number) === version) this.asking.delete(number);
          if (this.destroyed || !answer || typeof answer !== 'object') return;
          if (!this.opts.accept(answer.generation) || seq !== this.seq) return;
          // The selection's own read, once every change has been answered, draws these rows.
          if (this.choosing > 0 || chosen !== this.chosen) return;
          const current = this.pages.get(number);
          if (current && current.version > version) return;
          this.pages.set(number, {rows: Array.isArray(answer.items) ? answer.items : [], version});
          this.forgetFarPages(number);
          this.total = whole(answer.total);
          this.table.setItems(this.source);
          this.takeSelection(answer.selection);
        },
        (e) => {
          if (this.asking.get(number) === version) this.asking.delete(number);
          console.warn('file list: rows could not be read:', e);
        },
      );
  }

  // Only the pages near the one just read stay: a long scroll leaves nothing behind.
  forgetFarPages(near) {
    if (this.pages.size <= KEEP_PAGES) return;
    const far = [...this.pages.keys()].sort((a, b) => Math.abs(b - near) - Math.abs(a - near));
    for (const number of far.slice(0, this.pages.size - KEEP_PAGES)) this.pages.delete(number);
  }

  // The rows may have changed (more were read, the selection moved): the pages in view are
  // asked for again, and show what they had meanwhile. The first page of the view is asked for
  // even when the list looked empty, for the new count.
  refresh() {
    if (this.destroyed) return;
    this.version += 1;
    const top = Math.max(0, this.table.el.scrollTop - this.table.headHeight());
    const first = Math.floor(Math.floor(top / this.table.rowHeight) / PAGE_ROWS);
    this.ask(Math.min(first, Math.floor(Math.max(0, this.total - 1) / PAGE_ROWS)));
    this.table.render(false);
  }

  // The list changed altogether (another filter, order or reading): nothing shown stays.
  restart() {
    this.seq += 1;
    this.version += 1;
    this.pages.clear();
    this.asking.clear();
    this.refresh();
  }

  applyFilter() {
    this.restart();
    this.updateHeader();
    this.changed();
  }

  // More rows were read: the rows in view and the counts are asked for again, at most once a
  // GROWN_EVERY_MS (a read reports its progress four times a second).
  rowsGrew() {
    if (this.grownTimer) return;
    const wait = Math.max(0, (this.grownAt || 0) + GROWN_EVERY_MS - Date.now());
    this.grownTimer = setTimeout(() => {
      this.grownTimer = 0;
      this.grownAt = Date.now();
      this.refresh();
      this.refreshView();
    }, wait);
  }

  destroy() {
    clearTimeout(this.grownTimer);
    this.grownTimer = 0;
    super.destroy();
  }

  clearAll() {
    this.total = 0;
    this.summary = NO_SELECTION;
    super.clearAll();
  }

  // --- selection ---

  takeSelection(selection) {
    if (!selection || typeof selection !== 'object') return;
    this.summary = {
      count: whole(selection.count),
      bytes: whole(selection.bytes),
      outsideFolder: whole(selection.outsideFolder),
      notDeletable: whole(selection.notDeletable),
      visibleSelected: whole(selection.visibleSelected),
      visible: whole(selection.visible),
    };
    this.updateHeader();
    this.changed();
  }

  isSelected(item) {
    return item.selected === true;
  }

  async choose(args, mark) {
    // The rows in view show the change at once; the backend's answer brings the counts. Rows
    // are read again once the last of several quick changes is answered, so that a read
    // answered between two clicks never unticks the second box.
    this.choosing += 1;
    this.chosen += 1;
    for (const page of this.pages.values()) for (const row of page.rows) if (mark(row)) row.selected = args.on !== false;
    this.table.render();
    try {
      const answer = await this.opts.select({...this.filterArgs(), ...args});
      if (!this.destroyed && answer && this.opts.accept(answer.generation) && this.choosing === 1)
        this.takeSelection(answer.selection);
    } catch (e) {
      console.warn('file list: the selection could not be changed:', e);
    } finally {
      this.choosing -= 1;
    }
    if (this.choosing === 0) this.refresh();
  }

  toggle(id, on) {
    this.choose({op: 'ids', ids: [id], on}, (row) => row.id === id);
  }

  setVisibleSelected(on) {
    this.choose({op: 'visible', on}, () => true);
  }

  selectOnlyNew() {
    this.choose({op: 'onlyNew'}, () => false);
  }

  // Also asked while the base class builds, before this one's fields are set.
  headerCounts() {
    const total = this.total === undefined ? 0 : this.total;
    return {total, chosen: Math.min((this.summary || NO_SELECTION).visibleSelected, total)};
  }

  visibleCount() {
    return this.total;
  }

  selectedCount() {
    return this.summary.count;
  }

  selectedBytes() {
    return this.summary.bytes;
  }

  selectedOutsideFolder() {
    return this.folder === null ? 0 : this.summary.outsideFolder;
  }

  anyNotDeletable() {
    return this.summary.notDeletable > 0;
  }

  async selectedIds() {
    const answer = await this.opts.selectedIds({kinds: this.kindList()});
    return answer && Array.isArray(answer.ids) ? answer.ids : [];
  }

  async lookup(ids) {
    const answer = await this.opts.lookup(ids);
    return answer && Array.isArray(answer.items) ? answer.items : [];
  }

  // Asks the backend to keep the selection, by file, across the next reading of the device.
  keepSelectionAcrossRead() {
    return this.opts.select({...this.filterArgs(), op: 'keep'});
  }

  selectedItems() {
    throw new Error('the device list keeps its selection in the backend');
  }
}
