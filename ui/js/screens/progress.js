// The progress of a download or drive copy job: files and bytes done, the time left, the file in
// hand, and Cancel, which only asks the job to stop. The screen subscribes at creation (the
// bridge replays a job's events that came before), keeps only its own job's payloads and ends
// only with the job's closing event, which it hands to the caller whether or not it is shown.
// It is transient: Back never returns to it.

import {invoke, on} from '../bridge.js';
import {formatBytes, formatDuration, h, pathText, setPathText} from '../dom.js';
import {t} from '../i18n.js';
import {button, progressBar, toastError} from '../ui.js';

// {jobId, title, progressEvent, doneEvent, onDone(payload), verb: "download" | "copy"}
export function progressScreen({jobId, title, progressEvent, doneEvent, onDone, verb}) {
  const started = Date.now();
  let last = null;
  let ended = false;
  let cancelAsked = false;
  let els = null;

  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

  function timeLeft(p) {
    const done = num(p.bytesDone);
    const total = num(p.bytesTotal);
    if (done <= 0) return null;
    if (p.etaSeconds !== undefined && p.etaSeconds !== null) return formatDuration(p.etaSeconds);
    const elapsed = (Date.now() - started) / 1000;
    if (elapsed <= 0.5 || total === 0) return null;
    return formatDuration(((total - done) * elapsed) / done);
  }

  // The HEIC conversion after a download's transfer is a step of its own: photos converted of
  // all, the photo in hand, the time left at its pace; every file is already downloaded.
  function paintConversion(p) {
    const done = num(p.convertDone);
    const total = num(p.convertTotal);
    els.title.textContent = t('download.converting.title');
    els.bar.max = Math.max(1, total);
    els.bar.value = Math.min(Math.max(1, total), done);
    els.count.textContent = t('download.converting.progress', {a: done, n: total});
    els.bytes.textContent = t('download.converting.step', {n: num(p.filesTotal)});
    els.time.textContent =
      p.etaSeconds !== undefined && p.etaSeconds !== null && done > 0
        ? t('download.eta', {time: formatDuration(p.etaSeconds)})
        : '';
    els.note.textContent = t('download.converting.cancelKeeps');
    setPathText(els.current, p.current);
  }

  function paint() {
    if (!els || !last) return;
    const p = last;
    if (p.phase === 'convert') {
      paintConversion(p);
      return;
    }
    const filesDone = num(p.filesDone);
    const filesTotal = num(p.filesTotal);
    const bytesDone = num(p.bytesDone);
    const bytesTotal = num(p.bytesTotal);
    const max = Math.max(1, bytesTotal !== 0 ? bytesTotal : filesTotal !== 0 ? filesTotal : 1);
    els.bar.max = max;
    els.bar.value = Math.min(max, bytesTotal !== 0 ? bytesDone : filesDone);
    const counts = {i: Math.min(filesDone + 1, filesTotal), n: filesTotal};
    els.count.textContent = verb === 'copy' ? t('copy.progress', counts) : t('download.progress', counts);
    els.bytes.textContent =
      bytesTotal !== 0
        ? t('download.bytes', {
            done: formatBytes(bytesDone),
            total: formatBytes(bytesTotal),
            left: formatBytes(Math.max(0, bytesTotal - bytesDone)),
          })
        : '';
    const time = timeLeft(p);
    els.time.textContent = time ? t('download.eta', {time}) : '';
    // The file's path is cut at its start, keeping its name.
    setPathText(els.current, p.current);
  }

  const offProgress = on(progressEvent, (p) => {
    if (ended || !p || p.jobId !== jobId) return;
    last = p;
    paint();
  });
  const offDone = on(doneEvent, (p) => {
    if (ended || !p || p.jobId !== jobId) return;
    ended = true;
    offProgress();
    offDone();
    onDone(p);
  });

  async function cancel(btn) {
    if (cancelAsked) return;
    cancelAsked = true;
    btn.disabled = true;
    try {
      await invoke('qvx_job_cancel', {jobId});
    } catch (e) {
      toastError(e);
    }
  }

  return {
    transient: true,
    mount(root) {
      const cancelBtn = button(t('common.cancel'), {disabled: cancelAsked, cls: 'progress-cancel'});
      cancelBtn.addEventListener('click', () => cancel(cancelBtn));
      els = {
        title: h('h1', {class: 'title', text: title}),
        bar: progressBar(null, null, title),
        count: h('p', {class: 'progress-count', text: t('common.starting')}),
        bytes: h('p', {class: 'muted progress-bytes'}),
        time: h('p', {class: 'muted progress-time'}),
        current: pathText('', 'small mono center progress-current'),
        note: h('p', {class: 'small muted progress-note', text: t('download.cancelKeeps')}),
      };
      root.appendChild(
        h(
          'section',
          {class: 'screen screen-center'},
          h(
            'div',
            {class: 'progress-card'},
            els.title,
            els.bar,
            els.count,
            els.bytes,
            els.time,
            els.current,
            els.note,
            h('div', {class: 'actions is-centered'}, cancelBtn),
          ),
        ),
      );
      paint();
    },
    unmount() {
      els = null;
    },
  };
}
