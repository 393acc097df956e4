// The page's copy of the update status and the only module that talks to the update service:
// the status is read once at boot and followed through "qvx://update"; screens subscribe to its
// changes; the two actions ask for a check and for the restart that installs a ready version.
// It also draws the two places that show the status: the home screen's banner of a ready
// version (which the user may close for that version, for the page's life) and the update
// group of the settings dialog.

import {invoke, on} from './bridge.js';
import {formatDateTime, h, replace} from './dom.js';
import {t} from './i18n.js';
import {button, toastError} from './ui.js';

let state = null;
let loading = null;
let dismissed = null;
const listeners = new Set();

function notify() {
  for (const fn of Array.from(listeners)) {
    try {
      fn(state);
    } catch (e) {
      console.error('update subscriber failed:', e);
    }
  }
}

// Starts following the status; the promise of the first read, which never rejects. A second
// call returns the same promise and asks nothing again.
export function initUpdate() {
  if (loading) return loading;
  // Subscribed before the read: the update thread may announce a change in between.
  on('qvx://update', (payload) => {
    if (payload === null || typeof payload !== 'object') return;
    state = payload;
    notify();
  });
  loading = invoke('qvx_update_state').then(
    (answer) => {
      // An event that arrived before this answer is newer: it stays.
      if (state === null && answer !== null && typeof answer === 'object') state = answer;
      notify();
    },
    () => notify(),
  );
  return loading;
}

export function subscribeUpdate(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function updateState() {
  return state;
}

// Asks for a check now; the outcome arrives as status changes.
export function checkForUpdate() {
  return invoke('qvx_update_check');
}

// Asks to restart and install the ready version; rejects with "noUpdate" or "busy".
export function restartToUpdate() {
  return invoke('qvx_update_restart');
}

// The version whose banner shows: the ready version, unless the user closed its banner.
export function readyVersion() {
  if (!state || state.tipo !== 'pronta') return null;
  if (state.versao === dismissed) return null;
  return state.versao;
}

export function dismissReady() {
  if (state && state.tipo === 'pronta') dismissed = state.versao;
  notify();
}

// --- the home screen's banner ---

// Fills `host` with the ready-version banner and keeps it current; returns the unsubscribe
// function (the home screen calls it when it unmounts).
export function mountUpdateBanner(host) {
  const paint = () => {
    const version = readyVersion();
    if (version === null) {
      replace(host);
      return;
    }
    replace(
      host,
      h(
        'div',
        {class: 'update-banner', role: 'status'},
        h('span', {text: t('update.banner', {v: version})}),
        button(t('update.restart'), {
          variant: 'link',
          size: 'sm',
          onClick: () => restartToUpdate().catch(toastError),
        }),
        button(t('update.dismiss'), {variant: 'link', size: 'sm', onClick: () => dismissReady()}),
      ),
    );
  };
  const unsubscribe = subscribeUpdate(paint);
  paint();
  return unsubscribe;
}

// --- the settings dialog's group ---

function statusText(s) {
  const v = s.versao || s.versaoAtual || '';
  switch (s.tipo) {
    case 'verificando':
      return t('update.checking');
    case 'atualizado':
      return t('update.upToDate', {v: s.versaoAtual || ''});
    case 'baixando':
      return t('update.downloading', {v});
    case 'pronta':
      return t('update.ready', {v});
    case 'falhou':
      return t('update.failed');
    default:
      return t('update.idle', {v: s.versaoAtual || ''});
  }
}

// The update group of the settings dialog, or null while there is no status.
export function updateGroup() {
  const s = state;
  if (!s) return null;
  // A build that cannot verify packages never checks nor downloads: the group says so and
  // where new versions come from, and nothing about daily checks or a button to ask.
  if (s.tipo === 'indisponivel') {
    return h(
      'section',
      {class: 'settings-group'},
      h('h3', {class: 'group-title', text: t('update.title')}),
      h('p', {class: 'small', role: 'status', text: t('update.unavailable')}),
      h('p', {class: 'field-desc', text: t('update.packageSource')}),
    );
  }
  const failed = s.tipo === 'falhou';
  const busy = s.tipo === 'verificando' || s.tipo === 'baixando';
  const last = s.ultimaVerificacao;
  return h(
    'section',
    {class: 'settings-group'},
    h('h3', {class: 'group-title', text: t('update.title')}),
    h('p', {class: 'field-desc', text: t('update.desc')}),
    h('p', {
      class: ['small', failed ? 'text-warning' : null],
      role: 'status',
      title: failed && s.detalhe ? s.detalhe : null,
      text: statusText(s),
    }),
    typeof last === 'number' && last !== 0
      ? h('p', {class: 'small muted', text: t('update.lastCheck', {date: formatDateTime(last * 1000)})})
      : null,
    h(
      'div',
      {class: 'update-actions'},
      s.tipo === 'pronta'
        ? button(t('update.restart'), {
            variant: 'accent',
            size: 'sm',
            onClick: () => restartToUpdate().catch(toastError),
          })
        : null,
      button(t('update.check'), {
        size: 'sm',
        disabled: busy,
        onClick: () => checkForUpdate().catch(toastError),
      }),
    ),
  );
}
