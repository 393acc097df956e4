// The home screen: the three ways in (download from the connected device, rename a folder,
// copy from an external drive), live word of a connected phone, and the place of the ready
// update's banner. Navigation builds a fresh one each time the user comes home.

import {invoke} from '../bridge.js';
import {h, icon, replace} from '../dom.js';
import {t} from '../i18n.js';
import {hasScreen, openScreen} from '../nav.js';
import {store, subscribe} from '../store.js';
import {mountUpdateBanner} from '../update.js';
import {infoBar} from '../ui.js';
import {vocab} from '../vocab.js';

// A download's HEIC conversion that the app's end or a kill cut short, told by the backend once
// per start and kept here for the page's life: {destination, stayHeic}, or null.
let cutConversion;
function askCutConversion() {
  if (cutConversion === undefined) {
    cutConversion = invoke('qvx_download_cut_heic').catch(() => null);
  }
  return cutConversion;
}

function card({iconName, title, subtitle, primary, live, wide, onClick}) {
  return h(
    'button',
    {
      type: 'button',
      class: ['action-card', primary ? 'is-primary' : null, live ? 'is-live' : null, wide ? 'is-wide' : null],
      on: {click: onClick},
    },
    h('span', {class: 'card-tile'}, icon(iconName, 24)),
    h(
      'span',
      {class: 'card-texts'},
      h('span', {class: 'card-title', text: title}),
      h(
        'span',
        {class: ['card-sub', live ? 'is-live' : null]},
        live ? h('span', {class: 'live-dot', 'aria-hidden': 'true'}) : null,
        h('span', {text: subtitle}),
      ),
    ),
    icon('arrowRight', 16, 'card-arrow'),
  );
}

// Opens a flow by its registered name; a flow whose screens are not part of this build does
// nothing.
function start(name) {
  if (hasScreen(name)) openScreen(name);
  else console.warn(`the "${name}" flow is not available`);
}

export function homeScreen() {
  let cards = null;
  let foot = null;
  let banner = null;
  let dropDevices = null;
  let dropBanner = null;

  function render() {
    const list = store.devices && Array.isArray(store.devices.devices) ? store.devices.devices : [];
    const single = list.length === 1 ? list[0] : null;
    let kind = 'unknown';
    if (single) kind = single.kind;
    else if (list.length > 0 && list.every((d) => d.kind === 'iphone')) kind = 'iphone';
    const words = vocab(kind);
    let connected = null;
    if (single) connected = t('home.device.connected', {name: single.name});
    else if (list.length > 1) connected = t('home.device.manyConnected', {n: list.length});
    const live = list.length > 0;
    replace(
      cards,
      card({
        iconName: live ? 'phoneLive' : 'phone',
        title: words.downloadTitle,
        subtitle: connected || t('home.device.subtitle'),
        primary: true,
        live,
        onClick: () => start('device'),
      }),
      card({
        iconName: 'rename',
        title: t('home.folder.title'),
        subtitle: t('home.folder.subtitle'),
        onClick: () => start('folder'),
      }),
      card({
        iconName: 'drive',
        title: t('home.drive.title'),
        subtitle: t('home.drive.subtitle'),
        wide: true,
        onClick: () => start('external'),
      }),
    );
    if (words.mentionsICloud) replace(foot, h('p', {class: 'home-note', text: t('home.icloudNote')}));
    else replace(foot);
  }

  return {
    isHome: true,
    mount(root) {
      banner = h('div', {class: 'home-banner'});
      cards = h('div', {class: 'home-cards'});
      foot = h('div', {class: 'home-foot'});
      root.appendChild(
        h(
          'section',
          {class: 'home'},
          h(
            'div',
            {class: 'hero'},
            h('img', {class: 'hero-icon', src: 'assets/icon.png', alt: '', width: 96, height: 96}),
            h('h1', {class: 'hero-title', text: 'Quonderavelix'}),
            h('p', {class: 'hero-sub', text: t('home.tagline')}),
          ),
          banner,
          cards,
          foot,
        ),
      );
      render();
      const notice = h('div', {class: 'home-notice'});
      banner.before(notice);
      askCutConversion().then((cut) => {
        if (!cut || typeof cut !== 'object' || !(cut.stayHeic > 0)) return;
        replace(notice, infoBar('warning', t('home.cutConversion', {n: cut.stayHeic, folder: String(cut.destination || '')})));
      });
      dropBanner = mountUpdateBanner(banner);
      dropDevices = subscribe((what) => {
        if (what === 'devices') render();
      });
    },
    unmount() {
      if (dropDevices) dropDevices();
      if (dropBanner) dropBanner();
      dropDevices = null;
      dropBanner = null;
    },
  };
}
