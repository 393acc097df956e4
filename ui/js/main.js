// The boot: every event subscribed, the language asked and its texts loaded, the shared store
// filled, the update status followed, the window frame built, the home screen shown. Any
// failure on the way replaces the page with the boot error.

import {invoke, on, preListen} from './bridge.js';
import {h, icon, replace} from './dom.js';
import {initI18n, t} from './i18n.js';
import {back, canGoBack, goHome, initNav, openScreen} from './nav.js';
import {initStore} from './store.js';
import {iconButton} from './ui.js';
import {initUpdate} from './update.js';
import {homeScreen} from './screens/home.js';
// The screens of the flows: each module registers its entry points with the navigation when it
// loads (one import line per module).
import './screens/settings.js';
import './screens/device.js';
import './screens/folder.js';
import './screens/external.js';

function bootError(app, e) {
  console.error('the interface could not start:', e);
  const message = e && typeof e === 'object' && e.message ? e.message : String(e);
  replace(app, h('div', {class: 'boot-error', role: 'alert'}, icon('error', 24), h('p', {text: message})));
}

async function boot() {
  const app = document.getElementById('app');
  try {
    preListen();
    let language = 'pt-BR';
    try {
      language = await invoke('qvx_language');
    } catch {
      language = 'pt-BR';
    }
    await initI18n(language);
    await initStore();
    initUpdate();

    const openSettings = () => openScreen('settings');
    const appbar = h(
      'header',
      {class: 'appbar'},
      h(
        'div',
        {class: 'brand'},
        h('img', {src: 'assets/icon-64.png', alt: '', width: 28, height: 28}),
        h('span', {class: 'brand-name', text: 'Quonderavelix'}),
      ),
      h('div', {class: 'appbar-spacer'}),
      iconButton('gear', t('common.settings'), openSettings),
    );
    const main = h('main', {id: 'main', class: 'main', 'aria-live': 'off'});
    replace(app, appbar, main);
    initNav(main, homeScreen, (screen) => appbar.classList.toggle('is-home', screen.isHome === true));
    on('qvx://open-settings', () => openSettings());
    document.addEventListener('keydown', (e) => {
      if (!e.altKey || e.key !== 'ArrowLeft') return;
      if (!canGoBack() || document.querySelector('dialog[open]')) return;
      e.preventDefault();
      back();
    });
    goHome();
    document.body.classList.add('is-ready');
  } catch (e) {
    bootError(app, e);
  }
}

boot();
