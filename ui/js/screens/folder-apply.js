// The folder rename flow, second half: from the review's Apply button to the result. Prepares
// the plan, asks how to apply it (in place or as copies), resolves name clashes, confirms the
// irreversible step, runs the apply job behind a waiting screen and shows the result screen
// with undo, clean-up, finalising a copy and renaming undated files by hand. The methods in
// `applyStage` are installed on the flow object of folder.js.
import {invoke, on} from '../bridge.js';
import {formatBytes, h, icon, joinPath, pathText, replace} from '../dom.js';
import {getLang, t} from '../i18n.js';
import {clearHistory, closeWindow, focusTitle, goHome, quitApp, show} from '../nav.js';
import {store} from '../store.js';
import {atLeast, button, confirmDialog, openDialog, radioCards, toast, toastError} from '../ui.js';
import {openSettings} from './settings.js';
import {renameIgnoredDialog, reviewListDialog} from './review-list.js';
import {formatCount, summaryRow} from './summary-row.js';
import {duplicatesScreen} from './transfer.js';
import {workingScreen} from './working.js';

const APPLY_MIN_MS = 1800;
const MAX_LISTED_ERRORS = 50;

// Opens a file or folder with the system; a failure is shown unless `quiet`.
export function openPath(path, quiet) {
  return invoke('qvx_open_path', {path}).catch((e) => {
    if (!quiet) toastError(e);
  });
}

function lastComponent(path) {
  const parts = String(path || '').split(/[\\/]/).filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : '';
}

// Asks whether the plan is applied to the files in place or to copies first. Resolves to
// "rename", "copy" or undefined (closed without a choice).
export function applyModeDialog(prepared, initial) {
  let choice = initial;
  let continueBtn = null;
  const estimate = prepared.copyEstimate || {};
  const need = formatBytes(estimate.requiredBytes);
  const unknownFree = estimate.availableBytes === null || estimate.availableBytes === undefined;
  const storage = h('p', {class: 'storage-line'});
  const paint = () => {
    storage.hidden = choice !== 'copy';
    if (unknownFree) {
      replace(storage, icon('disk', 16), h('span', {class: 'muted',
        text: t('applyMode.copyUnknown', {need})}));
    } else {
      const free = formatBytes(estimate.availableBytes);
      replace(storage, estimate.fits ?
        [icon('disk', 16), h('span', {class: 'muted',
          text: t('applyMode.copyFits', {need, free})})] :
        [icon('warning', 16, 'text-warning'), h('span', {class: 'text-warning',
          text: t('applyMode.copyNoFit', {need, free})})]);
    }
    if (continueBtn) continueBtn.disabled = choice === 'copy' && !estimate.fits;
  };
  const cards = radioCards('apply-mode', [
    {value: 'rename', icon: 'swap', title: t('applyMode.rename'),
      detail: t('applyMode.rename.detail')},
    {value: 'copy', icon: 'copy', title: t('applyMode.copy'),
      detail: t('applyMode.copy.detail', {folder: prepared.copySubfolder})},
  ], initial, (value) => {
    choice = value;
    paint();
  });
  const subfolders = prepared.subfolders || [];
  let dlg = null;
  const settingsLink = h('button', {type: 'button', class: 'link', text: t('common.settings'),
    on: {click: () => {
      dlg.close(undefined);
      openSettings('rename');
    }}});
  dlg = openDialog({
    title: t('applyMode.title'),
    size: 'md',
    content: [
      h('p', {text: t('applyMode.intro', {n: prepared.renameCount})}),
      cards,
      storage,
      subfolders.length ? h('p', {class: 'small muted',
        text: t('applyMode.subfolders', {list: subfolders.join(', ')})}) : null,
      h('p', {class: 'small muted'}, t('applyMode.defaultIn'), settingsLink, '.'),
    ].filter(Boolean),
    buttons: [
      {label: t('common.continue'), variant: 'accent',
        ref: (b) => {
          continueBtn = b;
        },
        onClick: () => {
          dlg.close(choice);
          return false;
        }},
      {label: t('common.cancel'), value: undefined},
    ],
  });
  paint();
  return dlg.result;
}

// Methods of the flow object for the apply stage and the result screen.
export const applyStage = {
  async prepareApply() {
    await this.marks;
    const args = {convertHeic: this.convertHeic, prefix: this.currentPrefix()};
    if (this.organizationDecided) args.organization = 'none';
    let prepared;
    try {
      prepared = await invoke('qvx_rename_prepare', args);
    } catch (e) {
      toastError(e);
      return;
    }
    this.prepared = prepared;
    // A run of this folder cut short is finished in its own mode: the dialog opens on it.
    const cut = this.info && this.info.applyInterrupted;
    const cutMode = cut && (cut.mode === 'copy' || cut.mode === 'rename') ? cut.mode : null;
    const preference = cutMode || this.review.applyModePreference;
    if (preference === 'rename' && !cutMode) return this.continueRenameInPlace();
    const choice = await applyModeDialog(prepared, preference === 'copy' ? 'copy' : 'rename');
    if (choice === 'rename') return this.continueRenameInPlace();
    if (choice === 'copy') return this.apply('copy', null);
  },

  continueRenameInPlace() {
    const duplicates = this.prepared.duplicates || [];
    if (!duplicates.length) return this.confirmAndApply(null);
    const folder = this.folder;
    show(duplicatesScreen({
      intro: t('dup.rename.intro'),
      rules: t('dup.rename.rules'),
      newLabel: t('dup.new'),
      rows: duplicates.map((d) => ({
        key: d.old,
        name: `${d.old} → ${d.new}`,
        resolution: d.resolution || undefined,
        existingPath: joinPath(folder, d.existing),
        incomingThumb: () => invoke('qvx_local_thumbnail',
            {path: joinPath(folder, d.old), size: 96}),
      })),
      deletes: (resolution) => resolution !== 'keepBoth',
      onContinue: (choices) => this.confirmAndApply(
          [...choices].map(([old, resolution]) => ({old, resolution}))),
    }));
  },

  async confirmAndApply(resolutions) {
    let message = t('apply.confirm.message', {folder: this.junkFolder()});
    const n = this.prepared.conversionCount || 0;
    if (n > 0) {
      message += this.review.deleteHeicAfterConversion ?
        t('apply.confirm.heicDelete', {n}) : t('apply.confirm.heicKeep', {n});
    }
    message += t('apply.confirm.continue');
    const ok = await confirmDialog({title: t('apply.confirm.title'), message,
      confirmLabel: t('apply.confirm.button'), destructive: true});
    if (ok) await this.apply('rename', resolutions);
  },

  async apply(mode, resolutions) {
    const started = Date.now();
    const args = {mode, deleteConvertedOriginals: !!this.review.deleteHeicAfterConversion};
    if (resolutions) args.resolutions = resolutions;
    let answer;
    try {
      answer = await invoke('qvx_rename_apply', args);
    } catch (e) {
      toastError(e);
      return;
    }
    clearHistory();
    show(workingScreen({
      iconName: 'swap',
      title: t('apply.working'),
      phrases: [t('apply.phrase1'), t('apply.phrase2'), t('apply.phrase3'), t('work.almost')],
    }), {replace: true});
    const done = await new Promise((resolve) => {
      const off = on('qvx://apply-done', (p) => {
        if (!p || p.jobId !== answer.jobId) return;
        off();
        resolve(p);
      });
    });
    await atLeast(started, APPLY_MIN_MS);
    if (done.error || !done.summary) {
      toastError(done.error || {code: 'internal', message: t('apply.failed')});
      goHome();
      return;
    }
    this.summary = done.summary;
    // The run cut short is finished now (this run carried it on).
    if (this.info) this.info.applyInterrupted = undefined;
    if (store.settings && store.settings.openFolderWhenDone) openPath(this.summary.folder, true);
    show(this.doneScreen(), {replace: true});
    clearHistory();
  },

  // --- result screen ---

  doneScreen() {
    if (!this.doneScr) {
      this.doneScr = {
        layout: 'scroll',
        mount: (root) => {
          this.doneRoot = root;
          this.renderDone();
        },
        unmount: () => {
          this.doneRoot = null;
        },
      };
    }
    return this.doneScr;
  },

  copySub() {
    const fromSummary = lastComponent(this.summary.copyFolder);
    if (fromSummary) return fromSummary;
    return getLang() === 'en' ? 'renamed' : 'renomeados';
  },

  renderDone() {
    const root = this.doneRoot;
    const s = this.summary;
    if (!root || !s) return;
    const isCopy = s.mode === 'copy';
    const errors = s.errors || [];
    const hasErrors = errors.length > 0;
    const awaiting = isCopy && !this.finalize;
    const copySub = this.copySub();
    const undone = !!this.undo;
    const headIcon = hasErrors ? icon('warning', 40, 'text-warning') :
      undone ? icon('undo', 40, 'text-accent') :
      awaiting ? icon('copy', 40, 'text-accent') : icon('checkCircle', 40, 'text-success');
    // An undone run is no longer a completed rename: its title says what the undo did.
    const title = undone ? t('done.undo.result', {n: this.undo.renamesUndone}) :
      awaiting ? t('done.copiesReady') : t('done.title');
    const rows = [];
    const row = (o) => rows.push(this.resultRow(o));
    if (isCopy) {
      row({iconName: 'copy', label: t('done.copiedTo', {folder: copySub}), count: s.copied,
        highlight: true, onClick: () => this.openPairs('copied', copySub)});
    } else {
      row({iconName: 'swap', label: t('done.renamed'), count: s.renamed, highlight: true,
        onClick: () => this.openPairs('renamed', copySub)});
      if (s.converted > 0) {
        row({iconName: 'photo', label: t('done.converted'), count: s.converted,
          onClick: () => this.openPairs('renamed', copySub)});
      }
      row({iconName: 'livePhoto', label: t('done.movedTo', {folder: this.junkFolder()}),
        count: s.moved,
        onClick: s.moved ? () => this.openMoved() : null});
    }
    row({iconName: 'calendarX', label: t('review.cat.missing'), detail: t('done.missingDetail'),
      count: s.missing, onClick: () => this.openIgnored()});
    if (hasErrors) row({iconName: 'error', label: t('done.errors'), count: errors.length});

    const note = this.statusNote();
    replace(root, h('section', {class: 'screen screen-narrow'},
        h('div', {class: 'done-head'}, headIcon,
            h('h1', {class: 'title', text: title}),
            pathText(s.folder, 'mono center')),
        h('div', {class: 'summary-list'}, rows),
        hasErrors ? h('div', {class: 'error-box', role: 'log'},
            errors.slice(0, MAX_LISTED_ERRORS).map((e) =>
              h('p', {class: 'small text-warning', text: e.message}))) : null,
        note ? h('p', {class: ['status-note', note.warning ? 'text-warning' : 'muted'],
          role: 'status', text: note.text}) : null,
        h('div', {class: 'done-actions'},
            isCopy ? this.copyButtons(copySub) : this.renameButtons())));
  },

  resultRow({iconName, label, detail, count, highlight, onClick}) {
    const clickable = !!onClick && count > 0;
    return summaryRow({iconName, label, detail: count > 0 ? detail : null,
      countText: formatCount(count), zero: count === 0, highlight,
      onClick: clickable ? onClick : null});
  },

  // The sentence under the result after an undo, a finalisation or a clean-up; null when none.
  statusNote() {
    const messages = (list) => (list || []).map((e) => e.message).join('; ');
    if (this.undo) {
      const u = this.undo;
      // The title already says what was undone; the note adds only what goes beyond it.
      const parts = [];
      if (u.movedBack > 0) parts.push(t('done.undo.movedBack', {n: u.movedBack}));
      // What cannot come back, told by its cause: HEIC originals the conversion replaced are not
      // duplicates the apply resolved.
      const converted = u.convertedOriginals || 0;
      const deleted = u.unrecoverable - converted;
      if (deleted > 0) parts.push(t('done.undo.unrecoverable', {n: deleted}));
      if (converted > 0) parts.push(t('done.undo.convertedGone', {n: converted}));
      const failed = (u.errors || []).length > 0;
      if (parts.length === 0 && !failed) return null;
      const text = parts.length > 0 ? parts.join(' · ') + '.' : '';
      if (failed) {
        return {text: t('done.withErrors', {text, errors: messages(u.errors)}).trim(), warning: true};
      }
      return {text, warning: u.unrecoverable > 0};
    }
    if (this.finalize) {
      const f = this.finalize;
      // A finalise the app's end cut short is no result: its counts are only what was done so far.
      if (f.stopped === true) {
        const key = f.finishesAtNextOpen === true ? 'done.finalize.stopped' : 'done.finalize.stoppedNoRecord';
        return {text: t(key, {a: f.deletedOriginals, b: f.promoted}), warning: true};
      }
      const text = t('done.finalize.result', {a: f.deletedOriginals, b: f.promoted, c: f.moved});
      if ((f.errors || []).length) {
        return {text: t('done.withErrors', {text, errors: messages(f.errors)}), warning: true};
      }
      return {text, warning: false};
    }
    if (this.cleanup) {
      if ((this.cleanup.errors || []).length) {
        return {text: t('done.cleanup.errors', {errors: messages(this.cleanup.errors)}),
          warning: true};
      }
      return {text: t('done.cleanup.ok'), warning: false};
    }
    return null;
  },

  renameButtons() {
    const s = this.summary;
    const nothingToUndo = !s.renamed && !s.moved;
    return [
      h('div', {class: 'actions is-grid'},
          button(t('done.openFolder'), {variant: 'accent', iconName: 'folder',
            onClick: () => openPath(s.folder, false)}),
          button(t('done.openLog'), {iconName: 'docText', disabled: !!this.cleanup,
            onClick: () => openPath(s.logPath, false)})),
      h('div', {class: 'actions is-grid'},
          button(t('done.undoButton'), {iconName: 'undo',
            disabled: !!this.undo || !!this.cleanup || nothingToUndo,
            onClick: () => this.doUndo()}),
          button(t('done.cleanupButton'), {iconName: 'trash',
            disabled: !!this.cleanup || !!this.undo,
            onClick: () => this.doCleanup()})),
      this.exitRow(false),
    ];
  },

  copyButtons(copySub) {
    const s = this.summary;
    if (this.finalize) {
      return [
        h('div', {class: 'actions is-grid'},
            button(t('done.openFolder'), {variant: 'accent', iconName: 'folder',
              onClick: () => openPath(s.folder, false)}),
            button(t('done.openLog'), {iconName: 'docText',
              onClick: () => openPath(s.logPath, false)})),
        this.exitRow(false),
      ];
    }
    const copyFolder = s.copyFolder || joinPath(s.folder, copySub);
    return [
      h('div', {class: 'actions is-grid'},
          button(t('done.openCopyFolder', {folder: copySub}), {iconName: 'folder',
            onClick: () => openPath(copyFolder, false)}),
          button(t('done.openLog'), {iconName: 'docText',
            onClick: () => openPath(s.logPath, false)})),
      h('div', {class: 'actions is-grid'},
          button(t('done.finalizeButton'), {variant: 'accent', iconName: 'checkCircle',
            disabled: !s.copied, onClick: () => this.doFinalize(copySub)}),
          button(t('done.keepBoth'), {onClick: () => goHome()})),
      h('p', {class: 'status-note muted', text: t('done.copiesStay', {folder: copySub})}),
      this.exitRow(true),
    ];
  },

  exitRow(onlyQuit) {
    const buttons = [];
    if (!onlyQuit) buttons.push(button(t('done.backToStart'), {onClick: () => goHome()}));
    if (store.settings && store.settings.keepRunningInBackground) {
      buttons.push(button(t('common.closeWindow'),
          {onClick: () => Promise.resolve(closeWindow()).catch(toastError)}));
    }
    buttons.push(button(t('common.quitAppFull'),
        {onClick: () => Promise.resolve(quitApp()).catch(toastError)}));
    return h('div', {class: ['actions', 'is-grid', buttons.length === 3 && 'is-grid-3']},
        buttons);
  },

  async doUndo() {
    let message = t('done.undo.message', {folder: this.junkFolder()});
    const converted = this.summary.converted || 0;
    if (converted > 0) {
      message += this.review.deleteHeicAfterConversion ?
        t('done.undo.stayJpg', {n: converted}) : t('done.undo.jpgDeleted', {n: converted});
    }
    const ok = await confirmDialog({title: t('done.undo.title'), message,
      confirmLabel: t('common.undo')});
    if (ok) {
      try {
        this.undo = await invoke('qvx_rename_undo');
        this.summary.undone = true;
      } catch (e) {
        toastError(e);
      }
    }
    this.renderDone();
    // The title now says what the undo did: it takes the focus so that it is read out, and the
    // keyboard keeps a place on the redrawn screen.
    if (ok && this.undo && this.doneRoot) focusTitle(this.doneRoot, 'h1');
  },

  async doCleanup() {
    const ok = await confirmDialog({
      title: t('done.cleanup.title'),
      message: t('done.cleanup.message',
          {log: lastComponent(this.summary.logPath), folder: this.junkFolder()}),
      confirmLabel: t('done.cleanup.confirm'),
      destructive: true,
    });
    if (ok) {
      try {
        this.cleanup = await invoke('qvx_rename_cleanup');
      } catch (e) {
        toastError(e);
      }
    }
    this.renderDone();
  },

  async doFinalize(copySub) {
    const ok = await confirmDialog({
      title: t('done.finalize.title'),
      message: t('done.finalize.message', {copy: copySub, folder: this.junkFolder()}),
      confirmLabel: t('done.finalizeConfirm'),
      destructive: true,
    });
    if (ok) {
      try {
        this.finalize = await invoke('qvx_rename_finalize_copy');
        this.summary.finalized = true;
      } catch (e) {
        toastError(e);
      }
    }
    this.renderDone();
  },

  // --- read-only lists ---

  // The done event carries counts only: the lists of files come from the summary command
  // when the user first opens one, and stay with the summary shown (which the lists' own
  // dialogs may then change).
  async summaryLists() {
    const s = this.summary;
    if (s.renamedPairs) return s;
    const full = await invoke('qvx_rename_summary');
    if (this.summary !== s) return null;
    for (const key of ['renamedPairs', 'copiedPairs', 'convertedPairs', 'movedJunk', 'missingFiles']) {
      s[key] = full && Array.isArray(full[key]) ? full[key] : [];
    }
    return s;
  },

  async openPairs(kind, copySub) {
    const s = await this.summaryLists().catch(toastError);
    if (!s) return;
    const folder = s.folder;
    const readOnly = (o) => ({...o, checked: true, togglable: false});
    if (kind === 'copied') {
      const finalized = !!this.finalize;
      reviewListDialog({
        title: t('done.copied'),
        explanation: finalized ? t('done.copied.finalized') :
          t('done.copied.explanation', {folder: copySub}),
        rows: (s.copiedPairs || []).map((p) => readOnly({
          old: p.old,
          new: finalized ? p.new : `${copySub}/${p.new}`,
          path: joinPath(folder, finalized ? p.new : p.old),
          note: null,
        })),
        selectable: false,
      });
      return;
    }
    const undone = !!this.undo;
    const convertedNote = this.review.deleteHeicAfterConversion ?
      t('done.note.converted') : t('done.note.jpgKept');
    reviewListDialog({
      title: t('done.renamed'),
      explanation: undone ? t('done.renamed.undone') : t('done.renamed.explanation'),
      rows: [
        ...(s.renamedPairs || []).map((p) => readOnly({old: p.old, new: p.new,
          path: joinPath(folder, undone ? p.old : p.new), note: null})),
        ...(s.convertedPairs || []).map((p) => readOnly({old: p.old, new: p.new,
          path: joinPath(folder, p.new), note: convertedNote})),
      ],
      selectable: false,
    });
  },

  async openMoved() {
    if (!(await this.summaryLists().catch(toastError))) return;
    reviewListDialog({
      title: t('done.movedTo', {folder: this.junkFolder()}),
      explanation: t('review.exp.junk', {folder: this.junkFolder()}),
      rows: (this.summary.movedJunk || []).map((name) => ({old: name, new: null, path: null,
        note: null, checked: true, togglable: false})),
      selectable: false,
    });
  },

  async openIgnored() {
    if (!(await this.summaryLists().catch(toastError))) return;
    renameIgnoredDialog({
      folder: this.summary.folder,
      names: this.summary.missingFiles || [],
      onApplied: (result) => {
        const s = this.summary;
        const renamed = new Set((result.renamed || []).map((p) => p.old));
        const n = renamed.size;
        s.missingFiles = (s.missingFiles || []).filter((name) => !renamed.has(name));
        s.missing = Math.max(0, (s.missing || 0) - n);
        if (n > 0) toast(t('ignored.renamed', {n}), 'success');
        this.renderDone();
      },
    });
  },
};
