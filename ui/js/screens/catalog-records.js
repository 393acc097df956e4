// The page's record of one file of a device's catalogue. A phone can hold a hundred thousand
// files and the list keeps every one of them while it shows a few dozen, so a record keeps only
// what the list, the selection and a download use of a catalogue row, in as few values as it
// can: the id, the name, the folder (one shared text per folder), the size, the date the list
// shows and sorts by (the creation time, else the modification time) and the row's kind,
// category and flags packed into one number. It reads like the row it came from (`kind`,
// `category`, `known`, `deletable`, `listable`, `created`, `modified`), so the file browser
// takes it as it takes any row.

const KINDS = ['photo', 'video', 'audio', 'document', 'other'];
const CATEGORIES = ['media', 'audio', 'document', 'other'];

const KNOWN = 1 << 6;
const DELETABLE = 1 << 7;
const LISTABLE = 1 << 8;
const DATE_IS_CREATED = 1 << 9;

function indexOr(list, value, fallback) {
  const at = list.indexOf(value);
  return at >= 0 ? at : fallback;
}

export class CatalogRecord {
  constructor(row, folder) {
    this.id = row.id;
    this.name = row.name;
    this.folder = folder;
    this.size = typeof row.size === 'number' ? row.size : null;
    const created = typeof row.created === 'string' && row.created !== '';
    this.date = created ? row.created : typeof row.modified === 'string' ? row.modified : null;
    this.bits =
      indexOr(KINDS, row.kind, 4) |
      (indexOr(CATEGORIES, row.category, 3) << 3) |
      (row.known === true ? KNOWN : 0) |
      (row.deletable === false ? 0 : DELETABLE) |
      (row.listable === false ? 0 : LISTABLE) |
      (created ? DATE_IS_CREATED : 0);
  }

  get kind() {
    return KINDS[this.bits & 7];
  }

  get category() {
    return CATEGORIES[(this.bits >> 3) & 7];
  }

  get known() {
    return (this.bits & KNOWN) !== 0;
  }

  get deletable() {
    return (this.bits & DELETABLE) !== 0;
  }

  get listable() {
    return (this.bits & LISTABLE) !== 0;
  }

  // The creation time when the device gave one; the modification time is kept only in its
  // absence (the list shows one date).
  get created() {
    return this.bits & DATE_IS_CREATED ? this.date : null;
  }

  get modified() {
    return this.bits & DATE_IS_CREATED ? null : this.date;
  }
}

// Turns catalogue rows into records, one folder text shared by every record of that folder.
export class CatalogRecords {
  constructor() {
    this.folders = new Map();
  }

  folderText(folder) {
    const text = typeof folder === 'string' ? folder : '';
    const known = this.folders.get(text);
    if (known !== undefined) return known;
    this.folders.set(text, text);
    return text;
  }

  // Rows without an id are left out, as the list leaves them out.
  from(rows) {
    const out = [];
    if (!Array.isArray(rows)) return out;
    for (const row of rows) {
      if (!row || typeof row !== 'object' || row.id === undefined || row.id === null) continue;
      out.push(new CatalogRecord(row, this.folderText(row.folder)));
    }
    return out;
  }

  clear() {
    this.folders.clear();
  }
}
