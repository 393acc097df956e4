// The way out of a flow's screens: the standard Back/Cancel pair, and the choice between hiding
// the window and quitting, which follows the setting that keeps the application running in the
// notification area. Shared by the device, drive and folder flows (through transfer.js).

import {t} from '../i18n.js';
import {back, canGoBack, closeWindow, goHome, quitApp} from '../nav.js';
import {store} from '../store.js';
import {button} from '../ui.js';

// Back (disabled with nothing to go back to; left out when `showBack` is false) and Cancel
// (`onCancel`, else home). Each call makes new buttons, so Back's state is current.
export function navButtons({onCancel, showBack = true} = {}) {
  const list = [];
  if (showBack) {
    list.push(button(t('common.back'), {iconName: 'arrowLeft', disabled: !canGoBack(), onClick: () => back()}));
  }
  list.push(button(t('common.cancel'), {onClick: () => (onCancel ? onCancel() : goHome())}));
  return list;
}

function keepsRunning() {
  return !!(store.settings && store.settings.keepRunningInBackground === true);
}

// "Close window" while the application keeps running in the background, else "Quit app".
export function closeLabel() {
  return keepsRunning() ? t('common.closeWindow') : t('common.quitApp');
}

// Hides the window or quits, as `closeLabel` says (quits when no settings are loaded).
export function closeOrQuit() {
  return keepsRunning() ? closeWindow() : quitApp();
}
