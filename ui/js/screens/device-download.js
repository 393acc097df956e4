// The device flow's download (methods of DeviceFlow): the check of the destination (space,
// files it cannot hold and names that already exist there), the screen of the files it cannot
// hold, the duplicates screen, the download job with its progress
// screen, a second pass for names that appeared at the destination during the download, and the
// arrival screen with the notes of how it went.

import {errorText, invoke} from '../bridge.js';
import {t} from '../i18n.js';
import {currentScreen, forget, show} from '../nav.js';
import {initialDeleteAfter, saveDeleteAfterChoice, store} from '../store.js';
import {toast, toastError} from '../ui.js';
import {arrivalScreen, duplicatesScreen, limitWarningsScreen, progressScreen} from './transfer.js';

const DELETE_AFTER_KEY = 'lastDeleteAfterDevice';
// Why downloaded files stayed on the device (the result's keptReasons), with their notes.
// How many downloaded photos a failed conversion left HEIC, and the one reason they share (null
// when they differ): a conversion error of a photo, unless its JPG was made (only the removal of
// its original failed), or the one error of a computer that cannot convert at all.
function stayHeic(r) {
  const errors = list(r.conversionErrors);
  const unavailable = errors.find((e) => e && !e.name);
  if (unavailable) {
    const n = list(r.savedFiles).filter((f) => typeof f === 'string' && /\.(heic|heif)$/i.test(f)).length;
    return {n, why: String(unavailable.message || '')};
  }
  const converted = new Set(list(r.alreadyConverted));
  const failed = errors.filter((e) => e && e.name && !converted.has(e.name));
  // A damaged file is told apart: nothing fixed later converts it.
  const isDamaged = (e) => String(e.message || '') === t('download.damagedHeic');
  const left = failed.filter((e) => !isDamaged(e));
  const reasons = new Set(left.map((e) => String(e.message || '')));
  return {n: left.length, why: reasons.size === 1 ? [...reasons][0] : null,
    damaged: failed.length - left.length};
}

const KEPT_REASONS = [
  ['cancelled', 'download.kept.cancelled'],
  ['sizeUnknown', 'download.kept.sizeUnknown'],
  ['notDeletable', 'download.kept.notDeletable'],
  ['deviceCannotDelete', 'download.kept.deviceCannotDelete'],
];
const NO_SPACE_MS = 4200;

function list(value) {
  return Array.isArray(value) ? value : [];
}

function count(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export const downloadMethods = {
  heicOptions() {
    const s = store.settings || {};
    return {
      convertHeic: s.heicConversion === 'convert' && store.heicAvailable === true,
      deleteHeicOriginal: !!s.deleteHeicAfterConversion,
    };
  },

  async startDownload() {
    if (!this.fb || !this.dest) return;
    const destination = this.dest.path;
    if (this.fb.selectedCount() === 0 || !destination || this.starting) return;
    // One start at a time: a second click while the check is pending would start twice.
    this.starting = true;
    try {
      let ids;
      let check;
      try {
        ids = await this.fb.selectedIds();
      } catch (e) {
        toastError(e);
        return;
      }
      if (ids.length === 0) return;
      try {
        check = await invoke('qvx_download_check', {ids, destination});
      } catch (e) {
        toastError(e);
        return;
      }
      // A destination that cannot take files is said before anything starts.
      const problem = check && check.destinationProblem;
      if (problem && typeof problem === 'object') {
        toast(typeof problem.message === 'string' ? problem.message : t('space.insufficientShort'), 'error', NO_SPACE_MS);
        return;
      }
      if (check && check.fits === false) {
        toast(t('space.insufficientShort'), 'error', NO_SPACE_MS);
        return;
      }
      const dups = list(check && check.duplicates);
      const proceed = () => (dups.length > 0 ?
        this.showDuplicates(dups, (resolutions) => this.runDownload(ids, destination, resolutions)).catch(toastError) :
        this.runDownload(ids, destination, null));
      const warnings = list(check && check.warnings);
      const skipped = list(check && check.alreadyDownloaded).length;
      if (warnings.length > 0) {
        // Files the destination cannot hold are named before anything is downloaded; going on
        // downloads the others and fails these with the same reason.
        this.limitsScr = limitWarningsScreen({warnings, skipped, total: ids.length, onContinue: proceed});
        show(this.limitsScr);
        return;
      }
      if (skipped > 0) toast(t('limits.skipped', {n: skipped}), 'info');
      await proceed();
    } finally {
      this.starting = false;
    }
  },

  async showDuplicates(dups, then) {
    const noun = this.words.noun;
    const known = new Map();
    if (this.fb) for (const item of await this.fb.lookup(dups.map((d) => d.id))) known.set(item.id, item);
    const where = (id) => {
      const item = known.get(id);
      return item && item.folder ? `${item.folder}/${item.name}` : null;
    };
    const rows = dups.map((d) => ({
      key: d.id,
      name: d.name,
      source: where(d.id),
      existingPath: d.existingPath,
      existingSize: d.existingSize,
      existingModified: d.existingModified,
      incomingSize: d.incomingSize,
      incomingModified: d.incomingModified,
      incomingThumb: () => {
        const cache = this.fb ? this.fb.thumbs : null;
        if (cache && cache.has(d.id) && cache.get(d.id)) return Promise.resolve(cache.get(d.id));
        return invoke('qvx_device_thumbnail', {id: d.id});
      },
    }));
    show(
      duplicatesScreen({
        intro: t('dup.device.intro', {noun}),
        rules: t('dup.device.rules', {noun}),
        newLabel: t('dup.newFrom', {noun}),
        rows,
        deletes: (r) => r === 'keepIncoming',
        onContinue: (choices) => then(Object.fromEntries(choices)),
      }),
    );
  },

  async runDownload(ids, destination, resolutions, previous) {
    saveDeleteAfterChoice(DELETE_AFTER_KEY, this.deleteAfter);
    // The files chosen stay chosen in the list the download reads afterwards.
    try {
      await this.fb.keepSelectionAcrossRead();
    } catch (e) {
      console.warn('download: the selection could not be kept:', errorText(e));
    }
    // The device's words as they are now: a phone pulled out mid-download leaves the state
    // without it before the download's end arrives, and the end still names it.
    this.downloadWords = this.words;
    const args = {ids, destination, deleteAfter: !!this.deleteAfter, ...this.heicOptions()};
    if (resolutions && Object.keys(resolutions).length > 0) args.resolutions = resolutions;
    let started;
    try {
      started = await invoke('qvx_download_start', args);
    } catch (e) {
      toastError(e);
      return;
    }
    const jobId = started && started.jobId;
    // The list of files the destination cannot hold is no way back from the progress.
    const onLimits = this.limitsScr !== null && currentScreen() === this.limitsScr;
    if (this.limitsScr) forget(this.limitsScr);
    this.limitsScr = null;
    show(
      progressScreen({
        jobId,
        title: t('download.title'),
        progressEvent: 'qvx://download-progress',
        doneEvent: 'qvx://download-done',
        verb: 'download',
        onDone: (payload) => this.downloadFinished(payload && payload.result, ids.length, previous),
      }),
      {replace: onLimits || (resolutions !== null && resolutions !== undefined)},
    );
  },

  async downloadFinished(result, total, previous) {
    if (this.ended) return;
    const pass = result && typeof result === 'object' ? result : {};
    const rescanned = count(pass.imported) > 0 && pass.disconnected !== true;
    const r = {...pass};
    if (previous) {
      total = previous.selectedTotal;
      for (const key of ['savedFiles', 'alreadyConverted', 'errors', 'conversionErrors']) {
        r[key] = [...list(previous[key]), ...list(pass[key])];
      }
      for (const key of ['imported', 'failed', 'keptOnDevice', 'deleteFailed', 'converted']) {
        r[key] = count(previous[key]) + count(pass[key]);
      }
      const before = previous.keptReasons || {};
      const now = pass.keptReasons || {};
      r.keptReasons = {};
      for (const key of KEPT_REASONS.map(([k]) => k)) r.keptReasons[key] = count(before[key]) + count(now[key]);
    }
    r.selectedTotal = total;
    if (!r.destination && this.dest) r.destination = this.dest.path;
    if (!rescanned) this.keepAfterDownload = null;

    const conflicts = list(pass.conflictIds);
    if (conflicts.length > 0 && pass.cancelled !== true && pass.conversionCancelled !== true && pass.disconnected !== true) {
      let check = null;
      try {
        check = await invoke('qvx_download_check', {ids: conflicts, destination: r.destination});
      } catch (e) {
        toastError(e);
      }
      if (this.ended) return;
      const dups = list(check && check.duplicates);
      if (dups.length > 0) {
        this.showDuplicates(dups, (resolutions) => this.runDownload(conflicts, r.destination, resolutions, r));
        return;
      }
    }

    const words = this.downloadWords || this.words;
    const notes = [];
    if (r.disconnected === true || r.stoppedAnswering === true) {
      const key = r.stoppedAnswering === true ? 'download.stoppedAnswering' : 'download.disconnected';
      notes.push({kind: 'warning', text: t(key, {name: words.subject, a: count(r.imported), b: count(total)})});
    }
    if (r.cancelled === true) notes.push({kind: 'info', text: t('download.cancelled')});
    // A Cancel during the HEIC conversion is told as one: how many photos stay HEIC, and why
    // their files stay.
    if (pass.conversionCancelled === true) {
      notes.push({kind: 'warning', text: t('download.conversionCancelled', {a: count(r.converted), b: count(pass.notConverted)})});
    } else if (count(r.converted) > 0) {
      notes.push({kind: 'info', text: t('download.converted', {n: r.converted})});
    }
    // A photo downloaded but not converted is downloaded: it stays HEIC, told with why.
    const stay = stayHeic(r);
    if (stay.n > 0) {
      notes.push({kind: 'warning', text: stay.why !== null
        ? t('download.stayHeic', {n: stay.n, why: stay.why})
        : t('download.stayHeicMany', {n: stay.n})});
    }
    if (stay.damaged > 0) notes.push({kind: 'warning', text: t('download.stayHeicDamaged', {n: stay.damaged})});
    if (count(r.keptOnDevice) > 0 && this.deleteAfter) {
      // Each reason a file stayed on the device is told as it is.
      const reasons = r.keptReasons && typeof r.keptReasons === 'object' ? r.keptReasons : null;
      if (reasons) {
        for (const [key, text] of KEPT_REASONS) {
          if (count(reasons[key]) > 0) notes.push({kind: 'info', text: t(text, {n: reasons[key], noun: words.noun})});
        }
      } else {
        notes.push({kind: 'info', text: t('download.keptOnDevice', {n: r.keptOnDevice})});
      }
    }
    if (count(r.deleteFailed) > 0) {
      notes.push({kind: 'warning', text: t('download.deleteFailed', {n: r.deleteFailed, noun: words.noun})});
    }

    this.deleteAfter = initialDeleteAfter(DELETE_AFTER_KEY);
    this.updateBottom();

    const conversionErrors = list(r.conversionErrors);
    show(
      arrivalScreen({
        destination: r.destination,
        savedFiles: list(r.savedFiles),
        alreadyConverted: list(r.alreadyConverted),
        title: r.cancelled === true ? t('arrival.titleCancelled')
          : pass.conversionCancelled === true ? t('arrival.titleConversionCancelled')
          : stay.n > 0 && count(r.failed) === 0 ? t('arrival.titleNotConverted') : null,
        errorCount: count(r.failed),
        errors: [...list(r.errors), ...conversionErrors],
        notes,
        organizationDecided: false,
      }),
    );
  },
};
