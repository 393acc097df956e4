// The folder rename flow, first half: choosing or receiving the folder, opening and scanning it
// behind a phase screen, and the review screen where the user adjusts the file types, the
// marks, the HEIC conversion, the stamped files and the name prefix. The apply stage that
// follows lives in folder-apply.js and continues the same flow object.
import {invoke, on} from '../bridge.js';
import {debounce, h, icon, nextId, pathText, replace} from '../dom.js';
import {getLang, locale, t} from '../i18n.js';
import {back, goHome, onExit, registerScreen, show} from '../nav.js';
import {store} from '../store.js';
import {button, confirmDialog, infoBar, spinner, toastError, toggle} from '../ui.js';
import {CATEGORIES, categoryLabel, heicWarning, organizationLabel} from '../vocab.js';
import {applyStage, openPath} from './folder-apply.js';
import {reviewListDialog} from './review-list.js';
import {formatCount, summaryRow} from './summary-row.js';
import {closeLabel, closeOrQuit} from './transfer.js';
import {workingScreen} from './working.js';

export {workingScreen};

const PREFIX_DEBOUNCE_MS = 150;

const CATEGORY_ICONS = {
  renames: 'swap',
  junk: 'livePhoto',
  suffixed: 'hash',
  missing: 'calendarX',
  outOfScope: 'filter',
  alreadyRenamed: 'checkCircle',
  alreadyInPattern: 'check',
};

const NOTE_KEYS = {
  junk: 'review.note.junk',
  suffixed: 'review.note.suffixed',
  missing: 'review.note.missing',
  alreadyRenamed: 'review.note.alreadyRenamed',
  alreadyInPattern: 'review.note.alreadyInPattern',
  outOfScope: 'review.note.outOfScope',
};


function stampedSetting() {
  return !!(store.settings && store.settings.skipStamped);
}

class RenameFlow {
  constructor(o) {
    this.folder = o.folder;
    this.onlyFiles = o.onlyFiles || null;
    this.alreadyConverted = o.alreadyConverted || [];
    this.kinds = o.kinds ? new Set(o.kinds) : null;
    this.organizationDecided = !!o.organizationDecided;
    this.fromArrival = !!o.fromArrival;
    this.info = null;
    this.review = null;
    this.prefix = '';
    this.prefixExample = '';
    this.prefixAltered = false;
    this.includeStamped = !stampedSetting();
    this.stampedCount = 0;
    this.convertHeic = false;
    this.rescanning = false;
    this.summary = null;
    this.undo = null;
    this.finalize = null;
    this.cleanup = null;
    this.prepared = null;
    this.reviewRoot = null;
    this.doneRoot = null;
    this.reviewScr = null;
    this.doneScr = null;
    this.prefixEl = null;
    this.prefixField = null;
    this.prefixRequest = null;
    // The mark changes sent from the category lists, chained so that they reach the backend in
    // order; the plan is prepared only after the last of them.
    this.marks = Promise.resolve();
  }

  // --- derived values ---

  junkFolder() {
    return getLang() === 'en' ? '_livephoto_originals' : '_originais_livephoto';
  }

  categoryCount(cat) {
    const entry = CATEGORIES.find((c) => c.key === cat);
    const counts = (this.info && this.info.countsByKind) || {};
    return entry ? entry.kinds.reduce((sum, k) => sum + (counts[k] || 0), 0) : 0;
  }

  unchecked() {
    const r = this.review;
    return (r.counts.renames - r.checked.renames) + (r.counts.junk - r.checked.junk);
  }

  hasWork() {
    const r = this.review;
    return !r.nothingToDo && r.checked.renames + r.checked.junk > 0;
  }

  nothingReason() {
    const c = this.review.counts;
    if (c.renames > 0 || c.junk > 0) return t('nothing.allUnchecked');
    for (const cat of ['outOfScope', 'alreadyRenamed', 'alreadyInPattern', 'missing']) {
      if (c[cat] > 0) return t('nothing.' + cat, {n: c[cat]});
    }
    return t('nothing.empty');
  }

  explanation(cat) {
    switch (cat) {
      case 'renames': return t('review.exp.renames');
      case 'junk': return t('review.exp.junk', {folder: this.junkFolder()});
      case 'suffixed': return t('review.exp.suffixed');
      case 'missing': return t('review.exp.missing');
      case 'outOfScope': return t('review.exp.outOfScope');
      case 'alreadyRenamed': return t('review.exp.alreadyRenamed');
      case 'alreadyInPattern': return t('review.exp.alreadyInPattern');
      default: return '';
    }
  }

  // --- lifecycle ---

  exit() {
    invoke('qvx_rename_reset').catch(() => {});
  }

  async open() {
    const args = {folder: this.folder};
    if (this.onlyFiles) args.onlyFiles = this.onlyFiles;
    if (this.alreadyConverted.length) args.alreadyConverted = this.alreadyConverted;
    let info;
    try {
      info = await invoke('qvx_folder_open', args);
    } catch (e) {
      toastError(e);
      return;
    }
    this.info = info;
    if (!this.kinds) this.kinds = new Set(info.initialKinds || []);
    const review = await this.scan(true);
    if (!review) return;
    this.review = review;
    this.afterScan(review, true);
    show(this.reviewScreen());
  }

  // Runs one scan job; with `screen` behind the phase screen. Resolves to the review, or null
  // when the scan could not start, failed or was cancelled.
  async scan(screen) {
    const args = {kinds: [...this.kinds], skipStamped: !this.includeStamped};
    if (this.prefix) args.prefix = this.prefix;
    let started;
    try {
      started = await invoke('qvx_folder_scan', args);
    } catch (e) {
      toastError(e);
      return null;
    }
    const jobId = started.jobId;
    let phaseScreen = null;
    if (screen) {
      phaseScreen = workingScreen({
        iconName: 'search',
        title: t('scan.title'),
        phrases: [t('scan.phase.dates'), t('scan.phase.livePhoto'), t('scan.phase.names'),
          t('work.almost')],
        onCancel: () => invoke('qvx_job_cancel', {jobId}).catch(() => {}),
      });
      show(phaseScreen);
    }
    return new Promise((resolve) => {
      const offs = [];
      const finish = (review) => {
        for (const off of offs) off();
        resolve(review);
      };
      offs.push(on('qvx://scan-phase', (p) => {
        if (!p || p.jobId !== jobId || !phaseScreen) return;
        phaseScreen.setPhase(t('scan.phase.' + p.phase), p.total ? [p.done, p.total] : null);
      }));
      offs.push(on('qvx://scan-done', (p) => {
        if (!p || p.jobId !== jobId) return;
        if (p.cancelled) {
          if (screen) back();
          finish(null);
        } else if (p.error) {
          toastError(p.error);
          if (screen) back();
          finish(null);
        } else {
          finish(p.review || null);
        }
      }));
    });
  }

  afterScan(review, first) {
    if (!this.includeStamped) {
      this.stampedCount = (review.counts && review.counts.alreadyRenamed) || 0;
    }
    if (first) this.convertHeic = review.heicPolicy === 'convert' && !!store.heicAvailable;
  }

  async rescan() {
    this.rescanning = true;
    this.renderReview();
    const review = await this.scan(false);
    this.rescanning = false;
    if (review) {
      this.review = review;
      this.afterScan(review, false);
    }
    this.renderReview();
  }

  // --- review screen ---

  reviewScreen() {
    if (!this.reviewScr) {
      this.reviewScr = {
        layout: 'scroll',
        mount: (root) => {
          this.reviewRoot = root;
          this.renderReview();
        },
        unmount: () => {
          this.reviewRoot = null;
        },
      };
    }
    return this.reviewScr;
  }

  renderReview() {
    const root = this.reviewRoot;
    const review = this.review;
    if (!root || !review) return;
    const work = this.hasWork();
    replace(root, h('section', {class: 'screen screen-review'},
        this.folderHead(),
        this.recoveryBars(),
        this.typeFilter(),
        this.rescanning ? h('div', {class: 'inline-status small muted', role: 'status'},
            spinner('sm'), h('span', {text: t('review.analyzing')})) : null,
        work ? null : h('div', {class: 'panel nothing'},
            h('div', {class: 'subtitle'}, icon('info', 16),
                h('span', {text: t('nothing.title')})),
            h('p', {class: 'muted', text: this.nothingReason()})),
        review.counts.renames > 0 || review.counts.junk > 0 ? this.categoryList() : null,
        this.optionsBlock(),
        work ? this.prefixBox() : null,
        this.reviewButtons(work)));
  }

  folderHead() {
    return h('div', {class: 'folder-head'},
        h('div', {class: 'folder-head-texts'},
            h('h1', {class: 'title-sm', text: t('review.folder')}),
            pathText(this.folder, 'mono')),
        button(t('review.changeFolder'), {iconName: 'folder', disabled: this.rescanning,
          onClick: () => this.changeFolder()}));
  }

  recoveryBars() {
    const recovered = (this.info && this.info.recovered) || [];
    const failed = (this.info && this.info.recoveryFailed) || [];
    // An undo or a copy check that a crash cut short, finished by the opening.
    const undo = this.info && this.info.undoCompleted;
    const finalize = this.info && this.info.finalizeCompleted;
    // An undo whose record stays (the folder could not be written) is not finished: it is told
    // as such, never as done, and the opening after tries it again.
    const stuck = undo && undo.unfinished;
    const unfinished = [...((undo && !stuck && undo.errors) || []),
      ...((finalize && finalize.errors) || [])];
    // A record that was only set aside finished nothing: its warning says so on its own.
    const undone = undo && !stuck &&
        (undo.renamesUndone + undo.movedBack > 0 || !(undo.errors || []).length);
    return [
      undone ? infoBar('info', t('review.undoCompleted',
          {n: undo.renamesUndone + undo.movedBack})) : null,
      stuck ? infoBar('warning', t('review.undoUnfinished',
          {record: undo.record || '.qvx-undo',
            list: (undo.errors || []).slice(0, 5).map((e) => e.message).join('; ')})) : null,
      finalize && !finalize.recordSetAside ? infoBar('info', t('review.finalizeCompleted',
          {n: finalize.promoted, d: finalize.deletedOriginals})) : null,
      unfinished.length ? infoBar('warning', t('review.completionFailed',
          {n: unfinished.length, list: unfinished.slice(0, 5).map((e) => e.message).join('; ')})) : null,
      this.cutShortBar(),
      recovered.length ? infoBar('info', t('review.recovered', {n: recovered.length})) : null,
      failed.length ? infoBar('warning', t('review.recoveryFailed',
          {n: failed.length, list: failed.slice(0, 5).join(', ')})) : null,
    ];
  }

  // The last apply of this folder that the program's end stopped (with what it did) or cut
  // short (without), and how to go on.
  cutShortBar() {
    const info = this.info || {};
    const cut = info.applyInterrupted;
    if (!cut) {
      return info.applyRecordBlocked ?
        infoBar('warning', t('review.applyRecordBlocked', {record: info.applyRecordBlocked})) : null;
    }
    const log = '_rename_log.csv';
    const stays = cut.recordStays ? t('review.applyRecordStays', {record: cut.recordStays}) : '';
    const converted = cut.conversions > 0 && cut.converted !== undefined ?
      t('review.stoppedConverted', {n: cut.converted, total: cut.conversions}) : '';
    if (!cut.stopped) {
      if (cut.mode === 'copy') return infoBar('warning', t('review.copyCutShort') + stays);
      return cut.renamed !== undefined ?
        infoBar('warning', t('review.applyCutShortCounted',
            {renamed: cut.renamed, files: cut.files, converted, log}) + stays) :
        infoBar('warning', t('review.applyCutShort', {log}) + stays);
    }
    return cut.mode === 'copy' ?
      infoBar('warning', t('review.copyStopped',
          {copied: cut.copied, files: cut.files, converted}) + stays) :
      infoBar('warning', t('review.applyStopped',
          {renamed: cut.renamed, files: cut.files, converted, log}) + stays);
  }

  typeFilter() {
    const present = CATEGORIES.filter((c) => this.categoryCount(c.key) > 0);
    if (present.length <= 1) return null;
    const chips = present.map((c) => {
      const isOn = c.kinds.some((k) => this.kinds.has(k));
      return h('button', {type: 'button', class: ['chip', isOn && 'is-on'],
        'aria-pressed': isOn ? 'true' : 'false', disabled: this.rescanning,
        on: {click: () => this.toggleCategory(c, isOn)}},
      isOn ? icon('check', 14) : null,
      h('span', {text: `${categoryLabel(c.key)} (${formatCount(this.categoryCount(c.key))})`}));
    });
    return h('div', {class: 'filter-row', role: 'group', 'aria-label': t('list.types')},
        h('span', {class: 'filter-label', text: t('list.types')}), chips);
  }

  toggleCategory(category, wasOn) {
    for (const k of category.kinds) {
      if (wasOn) this.kinds.delete(k);
      else this.kinds.add(k);
    }
    if (this.kinds.size === 0) for (const k of category.kinds) this.kinds.add(k);
    this.rescan();
  }

  categoryList() {
    const r = this.review;
    const help = h('p', {class: 'category-help small muted', 'aria-live': 'polite',
      text: t('review.hoverHelp')});
    const unchecked = this.unchecked();
    const specs = [
      {cat: 'renames', count: r.counts.renames, selected: r.checked.renames, highlight: true},
      {cat: 'junk', count: r.counts.junk, selected: r.checked.junk,
        detail: t('review.cat.junk.detail', {folder: this.junkFolder()})},
      {cat: 'suffixed', count: r.counts.suffixed, selected: r.checked.suffixed,
        detail: t('review.cat.suffixed.detail')},
      {cat: 'missing', count: r.counts.missing},
      {cat: 'outOfScope', count: r.counts.outOfScope + unchecked,
        detail: unchecked > 0 ? t('review.cat.outOfScope.detail', {n: unchecked}) : null},
    ];
    if (r.counts.alreadyRenamed > 0) {
      specs.push({cat: 'alreadyRenamed', count: r.counts.alreadyRenamed});
    }
    if (r.counts.alreadyInPattern > 0) {
      specs.push({cat: 'alreadyInPattern', count: r.counts.alreadyInPattern,
        detail: t('review.note.alreadyInPattern')});
    }
    const rows = specs.map((s) => {
      const label = t('review.cat.' + s.cat);
      const countText = s.selected !== undefined && s.selected !== s.count ?
        t('review.xOfY', {a: s.selected, b: s.count}) : formatCount(s.count);
      return summaryRow({
        iconName: CATEGORY_ICONS[s.cat],
        label,
        detail: s.count > 0 ? s.detail : null,
        countText,
        zero: s.count === 0,
        highlight: s.highlight,
        tip: t('review.rowTip'),
        onClick: s.count > 0 ? () => this.openCategory(s.cat, label) : null,
        onHover: (inside) => {
          help.textContent = inside ? this.explanation(s.cat) : t('review.hoverHelp');
        },
      });
    });
    return [h('div', {class: 'summary-list'}, rows), help];
  }

  optionsBlock() {
    const r = this.review;
    const items = [];
    if (r.conversionCandidates > 0 && r.heicPolicy !== 'keep') {
      if (store.heicAvailable) {
        items.push(toggle(t('review.convertHeic', {n: r.conversionCandidates}), this.convertHeic,
            (value) => {
              this.convertHeic = value;
              this.renderReview();
            },
            {desc: heicWarning(!!r.deleteHeicAfterConversion),
              descClass: this.convertHeic ? 'text-warning' : null}));
      } else {
        items.push(h('p', {class: 'small muted'}, icon('info', 16),
            h('span', {text: t('review.heicUnavailable')})));
      }
    }
    if (this.stampedCount > 0 || this.includeStamped) {
      items.push(toggle(t('review.includeStamped', {n: this.stampedCount}), this.includeStamped,
          (value) => {
            this.includeStamped = value;
            this.rescan();
          },
          {desc: t('review.includeStamped.desc'), disabled: this.rescanning}));
    }
    if (r.organization && r.organization !== 'none' && !this.organizationDecided) {
      items.push(h('p', {class: 'org-note small muted'}, icon('folderGear', 16),
          h('span', {text: t('review.organizationNote',
              {org: organizationLabel(r.organization).toLocaleLowerCase(locale())})})));
    }
    return items.length ? h('div', {class: 'options'}, items) : null;
  }

  // The prefix panel is built once per flow and moved between renders, so that the typed text
  // and a pending example request survive a rescan.
  prefixBox() {
    if (this.prefixEl) return this.prefixEl;
    const fieldId = nextId('prefix');
    const hintId = nextId('hint');
    const hint = h('p', {class: 'field-desc', id: hintId, text: t('review.prefixHint')});
    const example = h('p', {class: 'mono example small'});
    const field = h('input', {type: 'text', class: 'input', id: fieldId, maxLength: 60,
      value: this.prefix, placeholder: t('review.prefixPlaceholder'),
      'aria-describedby': hintId, attrs: {spellcheck: 'false', autocomplete: 'off'}});
    const paint = () => {
      example.textContent = this.prefixExample ?
        t('review.example', {name: this.prefixExample}) : '';
      hint.classList.toggle('text-warning', this.prefixAltered);
    };
    // An answer counts only for the text still in the field: one that comes back after the
    // user typed on would otherwise put an older text back over what they typed.
    let latest = 0;
    const request = async (text) => {
      const mine = ++latest;
      try {
        const answer = await invoke('qvx_prefix_example', {prefix: text});
        if (mine !== latest || field.value !== text) return;
        this.prefixAltered = answer.sanitized !== field.value;
        if (this.prefixAltered) field.value = answer.sanitized;
        this.prefix = answer.sanitized;
        this.prefixExample = answer.example;
        paint();
      } catch (e) {
        console.error('prefix example', e);
      }
    };
    this.prefixRequest = debounce(request, PREFIX_DEBOUNCE_MS);
    field.addEventListener('input', () => this.prefixRequest(field.value));
    this.prefixField = field;
    this.prefixEl = h('div', {class: 'panel prefix'},
        h('label', {for: fieldId, text: t('review.prefix')}), field, hint, example);
    paint();
    if (!this.prefixExample) request(field.value);
    return this.prefixEl;
  }

  // The prefix the apply should use: when the user typed and pressed Apply within the pause
  // that triggers the example request, the field's text is sent (the backend cleans it the
  // same way) rather than the previous prefix.
  currentPrefix() {
    if (this.prefixField && this.prefixField.value !== this.prefix) {
      this.prefixRequest.cancel();
      return this.prefixField.value;
    }
    return this.prefix;
  }

  reviewButtons(work) {
    if (work) {
      return h('div', {class: 'actions'},
          button(t('common.cancel'), {onClick: () => this.requestCancel()}),
          h('span', {class: 'spacer'}),
          button(t('common.apply'), {variant: 'accent', disabled: this.rescanning,
            onClick: () => this.prepareApply()}));
    }
    return h('div', {class: 'actions is-grid'},
        button(t('done.openFolder'), {variant: 'accent', iconName: 'folder',
          onClick: () => openPath(this.folder, false)}),
        button(t('done.openLog'), {iconName: 'docText',
          onClick: () => invoke('qvx_open_activity_log').catch(toastError)}),
        button(t('done.backToStart'), {onClick: () => goHome()}),
        button(closeLabel(), {onClick: () => closeOrQuit()}));
  }

  // --- actions of the review screen ---

  async openCategory(cat, title) {
    const convertHeic = this.convertHeic;
    let list;
    try {
      list = await invoke('qvx_review_list', {category: cat, convertHeic});
    } catch (e) {
      toastError(e);
      return;
    }
    const selectable = ['renames', 'junk', 'suffixed'].includes(cat);
    const rows = list.map((row) => ({
      old: row.old,
      new: row.new ? row.new : null,
      path: row.path || null,
      checked: !!row.checked,
      togglable: !!row.selectable,
      note: this.noteFor(cat, row),
    }));
    let explanation = this.explanation(cat);
    let withChecks = selectable;
    if (cat === 'outOfScope' && this.unchecked() > 0) {
      rows.unshift(...await this.uncheckedRows());
      explanation += t('review.exp.outOfScopeExtra');
      withChecks = true;
    }
    // Mark changes go out one after the other, so the backend meets them in the order the user
    // made them; each answer is the whole review after that change. One that comes back after
    // the dialog closed still reaches the screen.
    let closed = false;
    reviewListDialog({
      title,
      explanation,
      rows,
      selectable: withChecks,
      onToggle: (names, checked) => {
        const call = this.marks.then(() => invoke('qvx_review_set_checked', {names, checked}));
        this.marks = call.catch(() => {});
        return call.then((review) => {
          this.review = review;
          if (closed) this.renderReview();
        });
      },
      onClose: () => {
        closed = true;
        this.renderReview();
      },
    });
  }

  noteFor(cat, row) {
    if (cat === 'renames') {
      const becomesJpg = this.convertHeic && /\.heic$/i.test(row.old) &&
        /\.jpg$/i.test(row.new || '');
      return becomesJpg ? t('review.note.becomesJpg') : null;
    }
    return NOTE_KEYS[cat] ? t(NOTE_KEYS[cat]) : null;
  }

  // The files unticked in the other categories, offered in the out-of-scope list to be ticked
  // back. A list that cannot be read counts as empty.
  async uncheckedRows() {
    let renames = [];
    let junk = [];
    try {
      [renames, junk] = await Promise.all([
        invoke('qvx_review_list', {category: 'renames', convertHeic: this.convertHeic}),
        invoke('qvx_review_list', {category: 'junk', convertHeic: this.convertHeic}),
      ]);
    } catch (e) {
      renames = [];
      junk = [];
    }
    let suffixed = new Set();
    if (this.review.counts.suffixed > 0) {
      try {
        const list = await invoke('qvx_review_list', {category: 'suffixed'});
        suffixed = new Set(list.map((row) => row.old));
      } catch (e) {
        suffixed = new Set();
      }
    }
    const row = (r, origin) => ({old: r.old, new: null, path: r.path || null, checked: false,
      togglable: true, note: t('review.note.unchecked', {origin: t(origin)})});
    return [
      ...renames.filter((r) => !r.checked).map((r) =>
        row(r, suffixed.has(r.old) ? 'review.cat.suffixed' : 'review.cat.renames')),
      ...junk.filter((r) => !r.checked).map((r) => row(r, 'review.cat.junk')),
    ];
  }

  async changeFolder() {
    let picked;
    try {
      picked = await invoke('qvx_pick_folder', {title: t('folder.pickTitle'),
        defaultPath: this.folder});
    } catch (e) {
      toastError(e);
      return;
    }
    if (!picked) return;
    let info;
    try {
      info = await invoke('qvx_folder_open', {folder: picked});
    } catch (e) {
      toastError(e);
      return;
    }
    this.folder = picked;
    this.onlyFiles = null;
    this.alreadyConverted = [];
    this.organizationDecided = false;
    this.info = info;
    this.kinds = new Set(info.initialKinds || []);
    this.prefixExample = '';
    this.includeStamped = !stampedSetting();
    this.stampedCount = 0;
    await this.rescan();
  }

  async requestCancel() {
    if (this.fromArrival && this.onlyFiles && this.onlyFiles.length) {
      const ok = await confirmDialog({
        title: t('cancel.title'),
        message: t('cancel.message', {n: this.onlyFiles.length}),
        confirmLabel: t('cancel.confirm'),
        cancelLabel: t('cancel.stay'),
      });
      if (!ok) return;
    }
    goHome();
  }
}

Object.assign(RenameFlow.prototype, applyStage);

function startFlow(flow) {
  onExit(() => flow.exit());
  return flow.open();
}

// The home card's action: pick a folder, then open and scan it.
export async function startFolderFlow() {
  let folder;
  try {
    folder = await invoke('qvx_pick_folder', {title: t('folder.pickTitle')});
  } catch (e) {
    toastError(e);
    return;
  }
  if (!folder) return;
  await startFlow(new RenameFlow({folder, onlyFiles: null, alreadyConverted: [], kinds: null,
    organizationDecided: false}));
}

// The arrival screen's action: rename the batch that arrived, or the whole destination folder.
export async function startRenameScan(opts) {
  await startFlow(new RenameFlow({...opts, fromArrival: true}));
}

registerScreen('folder', (options) => (options ? startRenameScan(options) : startFolderFlow()));
