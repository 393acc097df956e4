// The screen after a download or drive copy: how it went (errors and notes), and what to rename
// now: the files that just arrived, the ones already in the folder, or all of them, by category.
// It hands the chosen batch to the folder rename flow, which is opened by name through the
// navigation registry ("folder"), with the record {folder, onlyFiles, alreadyConverted, kinds,
// organizationDecided, fromArrival: true}.

import {errorText, invoke} from '../bridge.js';
import {h, icon, pathLine, replace} from '../dom.js';
import {locale, t} from '../i18n.js';
import {goHome, openScreen} from '../nav.js';
import {store} from '../store.js';
import {button, confirmDialog, infoBar, spinner, toastError} from '../ui.js';
import {CATEGORIES, categoryLabel} from '../vocab.js';
import {closeOrQuit, navButtons} from './flow-nav.js';

const MAX_ERRORS_SHOWN = 50;

function categoryCount(info, category) {
  if (!info || !info.countsByKind) return 0;
  let n = 0;
  for (const kind of category.kinds) {
    const v = info.countsByKind[kind];
    if (typeof v === 'number' && Number.isFinite(v)) n += v;
  }
  return n;
}

// The arrival record: {destination, savedFiles, alreadyConverted, errorCount, errors, notes,
// organizationDecided, title, run}; `title`, when given, says the job was cut short (a cancel) and
// stands for the usual title. `run`, from a drive copy, says what that run did: {copied, already,
// deleted}, where `already` of the `savedFiles` were found at the destination, not copied again.
export function arrivalScreen(record) {
  const destination = record.destination;
  const savedFiles = Array.isArray(record.savedFiles) ? record.savedFiles : [];
  const run = record.run && typeof record.run === 'object' ? record.run : null;
  const count = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  // Files of this batch that an earlier run had copied: the batch is then "this copy", never
  // "just downloaded".
  const batchWasThere = run !== null && count(run.already) > 0;
  const alreadyConverted = Array.isArray(record.alreadyConverted) ? record.alreadyConverted : [];
  const errors = Array.isArray(record.errors) ? record.errors : [];
  const notes = Array.isArray(record.notes) ? record.notes : [];
  const errorCount = typeof record.errorCount === 'number' ? record.errorCount : 0;

  let loading = null;
  let folderInfo = null;
  let newInfo = null;
  let scope = null; // Set of category keys, known once loaded
  let host = null;

  // Files put into sub-folders (by date, or the source's own) cannot be compared with the
  // folder's top level, which is all the folder's count covers: the screen then speaks of the
  // batch alone and offers to rename just it.
  const nested = savedFiles.some((f) => typeof f === 'string' && f.includes('/'));

  async function load() {
    // A folder that could not be opened (a disk taken away during the download) is not asked
    // for again just for the new files: that fails the same way and only repeats the message.
    let unopened = false;
    if (!nested) {
      try {
        folderInfo = await invoke('qvx_folder_open', {folder: destination, alreadyConverted});
      } catch (e) {
        unopened = true;
        toastError(e);
      }
    }
    if (savedFiles.length > 0) {
      if (!unopened) {
        try {
          newInfo = await invoke('qvx_folder_open', {folder: destination, onlyFiles: savedFiles, alreadyConverted});
        } catch (e) {
          toastError(e);
        }
      }
    } else {
      newInfo = {fileCount: 0, countsByKind: {}};
    }
    if (nested) folderInfo = newInfo;
    scope = new Set(CATEGORIES.filter((c) => categoryCount(newInfo, c) > 0).map((c) => c.key));
    if (scope.size === 0) {
      const initial =
        folderInfo && Array.isArray(folderInfo.initialKinds) ? folderInfo.initialKinds : ['photo', 'video'];
      for (const c of CATEGORIES) if (c.kinds.some((k) => initial.includes(k))) scope.add(c.key);
    }
    paint();
  }

  function inScope() {
    return CATEGORIES.filter((c) => scope.has(c.key));
  }

  async function startRename(onlyNew) {
    const kinds = [];
    for (const c of inScope()) kinds.push(...c.kinds);
    try {
      await openScreen('folder', {
        folder: destination,
        onlyFiles: onlyNew ? savedFiles : null,
        alreadyConverted,
        kinds,
        organizationDecided: !!record.organizationDecided,
        fromArrival: true,
      });
    } catch (e) {
      toastError(e instanceof Error ? e.message : e);
    }
  }

  async function cancel() {
    if (savedFiles.length === 0) {
      goHome();
      return;
    }
    const sure = await confirmDialog({
      title: t('cancel.title'),
      message: t('cancel.message', {n: savedFiles.length}),
      confirmLabel: t('cancel.confirm'),
      cancelLabel: t('cancel.stay'),
    });
    if (sure) goHome();
  }

  function chips() {
    const present = CATEGORIES.filter((c) => categoryCount(folderInfo, c) > 0);
    if (present.length <= 1) return null;
    const format = new Intl.NumberFormat(locale());
    return h(
      'div',
      {class: 'filter-row'},
      h('span', {class: 'filter-label', text: t('list.types')}),
      present.map((c) => {
        const onNow = scope.has(c.key);
        return h(
          'button',
          {
            type: 'button',
            class: ['chip', onNow ? 'is-on' : null],
            'aria-pressed': onNow ? 'true' : 'false',
            on: {
              click: () => {
                if (scope.has(c.key)) scope.delete(c.key);
                else scope.add(c.key);
                paint();
              },
            },
          },
          onNow ? icon('check', 14) : null,
          h('span', {text: `${categoryLabel(c.key)} (${format.format(categoryCount(folderInfo, c))})`}),
        );
      }),
    );
  }

  function paint() {
    if (!host) return;
    if (!scope) {
      replace(host, h('div', {class: 'center-block'}, spinner('md')));
      return;
    }
    const cats = inScope();
    const fresh = cats.reduce((n, c) => n + categoryCount(newInfo, c), 0);
    const all = cats.reduce((n, c) => n + categoryCount(folderInfo, c), 0);
    const older = Math.max(0, all - fresh);
    let line;
    const words = batchWasThere ? 'arrival.batch.' : 'arrival.';
    if (fresh + older === 0) line = t('arrival.noneOfType');
    else if (nested) line = t(`${words}batchOnly`, {n: fresh});
    else if (older === 0) line = t(`${words}onlyNew`, {n: fresh});
    else line = t(`${words}newAndOld`, {a: fresh, b: older});

    let actions;
    if (fresh === 0 && older === 0) {
      actions = h('p', {class: 'muted', text: t('arrival.nothingToRename')});
    } else if (older === 0) {
      actions = button(t(batchWasThere ? 'arrival.renameBatch' : 'arrival.renameDownloaded', {n: fresh}), {
        variant: 'accent',
        iconName: 'rename',
        onClick: () => startRename(true),
      });
    } else if (fresh === 0) {
      actions = button(t('arrival.renameFolder', {n: older}), {
        variant: 'accent',
        iconName: 'rename',
        onClick: () => startRename(false),
      });
    } else {
      actions = [
        button(batchWasThere ? t('arrival.renameOnlyBatch', {n: fresh}) :
          fresh === 1 ? t('arrival.renameOnlyNew.one') : t('arrival.renameOnlyNew', {n: fresh}), {
          variant: 'accent',
          iconName: 'rename',
          onClick: () => startRename(true),
        }),
        button(t('arrival.renameAll', {n: fresh + older}), {onClick: () => startRename(false)}),
      ];
    }
    replace(
      host,
      h(
        'div',
        {class: 'panel'},
        h('h2', {class: 'subtitle', text: t('arrival.whatToRename')}),
        chips(),
        h('p', {class: 'arrival-counts', text: line}),
        cats.some((c) => c.key !== 'media') ? h('p', {class: 'small muted', text: t('arrival.nonMediaNote')}) : null,
        h('div', {class: 'actions'}, actions),
      ),
    );
  }

  function head() {
    const failed = errorCount > 0;
    const cut = typeof record.title === 'string' && record.title !== '';
    return h(
      'div',
      {class: 'done-head'},
      failed || cut ? icon('warning', 36, 'text-warning') : icon('checkCircle', 36, 'text-success'),
      h('h1', {class: 'title', text: cut ? record.title : failed ? t('arrival.titleWithErrors') : t('arrival.title')}),
      pathLine(t, 'arrival.folder', destination || '', 'muted arrival-folder'),
      run ? h('p', {class: 'arrival-run', text: runLine()}) : null,
      failed ? h('p', {class: 'text-warning', text: t('arrival.errors', {n: errorCount})}) : null,
    );
  }

  // What the drive copy did in this run: copied now, found already there, sources deleted.
  function runLine() {
    const values = {a: count(run.copied), b: count(run.already), c: count(run.deleted)};
    return t(values.c > 0 ? 'arrival.runDeleted' : 'arrival.run', values);
  }

  function errorList() {
    if (errors.length === 0) return null;
    return h(
      'details',
      {class: 'error-details'},
      h('summary', {text: t('common.seeErrors')}),
      h(
        'ul',
        null,
        errors
          .slice(0, MAX_ERRORS_SHOWN)
          .map((e) => h('li', {text: `${e && e.name ? e.name : ''}: ${errorText(e && e.message)}`})),
      ),
    );
  }

  return {
    mount(root) {
      host = h('div', {class: 'stack'});
      const keepRunning = !!(store.settings && store.settings.keepRunningInBackground === true);
      root.appendChild(
        h(
          'section',
          {class: 'screen screen-narrow'},
          head(),
          notes.map((note) => infoBar(note.kind || 'info', note.text)),
          errorList(),
          host,
          h(
            'div',
            {class: 'actions'},
            navButtons({onCancel: () => cancel()}),
            h('span', {class: 'spacer'}),
            button(keepRunning ? t('arrival.closeWithoutRename') : t('arrival.quitWithoutRename'), {
              onClick: () => Promise.resolve(closeOrQuit()).catch(toastError),
            }),
          ),
        ),
      );
      paint();
      if (!loading) loading = load();
    },
    unmount() {
      host = null;
    },
  };
}
