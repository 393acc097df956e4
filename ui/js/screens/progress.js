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

  function paint() {
    if (!els || !last) return;
    const p = last;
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
        bar: progressBar(null, null, title),
        count: h('p', {class: 'progress-count', text: t('common.starting')}),
        bytes: h('p', {class: 'muted progress-bytes'}),
        time: h('p', {class: 'muted progress-time'}),
        current: pathText('', 'small mono center progress-current'),
      };
      root.appendChild(
        h(
          'section',
          {class: 'screen screen-center'},
          h(
            'div',
            {class: 'progress-card'},
            h('h1', {class: 'title', text: title}),
            els.bar,
            els.count,
            els.bytes,
            els.time,
            els.current,
            h('p', {class: 'small muted', text: t('download.cancelKeeps')}),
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
