// The device flow's screens for every phase but "ready": searching, not found, charge-only,
// driver missing (with the repair and its manual fallback), chooser, connecting, locked, access
// denied and error. Each builder takes the flow and returns the screen's section; the actions
// only ask the backend to move on (retry, choose) through the flow.

import {errorText, invoke} from '../bridge.js';
import {h, icon} from '../dom.js';
import {t} from '../i18n.js';
import {goHome} from '../nav.js';
import {button, copyText, spinner, toast, toastError} from '../ui.js';
import {navButtons} from './transfer.js';
import {usbAccessButton} from './usb-access.js';

function screen(...children) {
  return h('section', {class: 'screen screen-center'}, children);
}

function glyph(name, size, cls) {
  return icon(name, size, cls ? `hero-glyph ${cls}` : 'hero-glyph');
}

function title(text) {
  return h('h1', {class: 'title', text});
}

function actions(...children) {
  return h('div', {class: 'actions is-centered'}, children);
}

// [icon, title key, detail key] entries.
function helpList(entries) {
  return h(
    'ul',
    {class: 'help-list'},
    entries.map(([name, titleKey, detailKey]) =>
      h(
        'li',
        null,
        icon(name, 16, 'help-icon'),
        h('div', null, h('strong', {text: t(titleKey)}), h('p', {class: 'small muted', text: t(detailKey)})),
      ),
    ),
  );
}

const NOT_FOUND_HELP = [
  ['usbMode', 'notFound.android.title', 'notFound.android.detail'],
  ['shield', 'notFound.iphone.title', 'notFound.iphone.detail'],
  ['unlock', 'notFound.unlock.title', 'notFound.unlock.detail'],
  ['cable', 'notFound.cable.title', 'notFound.cable.detail'],
];

async function copyDiagnostics() {
  let text;
  try {
    text = await invoke('qvx_device_diagnostics');
  } catch (e) {
    toastError(e);
    return;
  }
  if (await copyText(String(text))) toast(t('device.diagnosticsCopied'), 'success');
}

function diagnostics() {
  return h(
    'div',
    {class: 'diag'},
    button(t('device.copyDiagnostics'), {
      variant: 'subtle',
      size: 'sm',
      iconName: 'copy',
      onClick: () => copyDiagnostics(),
    }),
  );
}

function searchAgain(flow, opts = {}) {
  return button(t('device.searchAgain'), {
    variant: opts.accent === false ? 'default' : 'accent',
    iconName: 'refresh',
    disabled: !!opts.disabled,
    onClick: () => flow.retry(),
  });
}

function cancelButton() {
  return button(t('common.cancel'), {onClick: () => goHome()});
}

function step(n, name, key) {
  return h(
    'li',
    {class: 'step'},
    icon(name, 16, 'step-icon'),
    h('span', {class: 'step-title', text: `${n}. ${t(`${key}.title`)}`}),
    h('span', {class: 'step-detail', text: t(`${key}.detail`)}),
  );
}

export const phaseScreens = {
  searching(flow) {
    const words = flow.words;
    return screen(
      h(
        'div',
        {class: 'radar', 'aria-hidden': 'true'},
        h('span', {class: 'ring r1'}),
        h('span', {class: 'ring r2'}),
        h('span', {class: 'ring r3'}),
        h('div', {class: 'radar-disc'}, icon('phone', 40), h('span', {class: 'radar-plug'}, icon('cable', 16))),
      ),
      title(t('search.title', {noun: words.noun})),
      h('p', {class: 'muted', text: words.connectHint}),
      h(
        'ol',
        {class: 'steps'},
        step(1, 'cable', 'search.step1'),
        step(2, 'unlock', 'search.step2'),
        words.apple ? step(3, 'shield', 'search.step3.iphone') : step(3, 'usbMode', 'search.step3.android'),
      ),
      h('p', {class: 'small muted', role: 'status', text: t('search.waiting')}),
      actions(navButtons()),
    );
  },

  notFound(flow) {
    return screen(
      glyph('cableOff', 36, 'muted'),
      title(t('notFound.title')),
      h('p', {class: 'muted measure', text: t('notFound.summary')}),
      helpList(NOT_FOUND_HELP),
      actions(searchAgain(flow), usbAccessButton(), cancelButton()),
      diagnostics(),
    );
  },

  chargeOnly(flow) {
    return screen(
      glyph('usbMode', 36),
      title(t('chargeOnly.title')),
      h('p', {class: 'measure', text: t('chargeOnly.body')}),
      helpList(NOT_FOUND_HELP.slice(0, 1)),
      actions(searchAgain(flow), cancelButton()),
      diagnostics(),
    );
  },

  driverMissing(flow) {
    if (flow.driverFix === 'failed') return phaseScreens.driverManual(flow);
    const running = flow.driverFix === 'running';
    return screen(
      glyph('cable', 36),
      title(t('driver.title')),
      h('p', {class: 'measure', text: t('driver.body')}),
      helpList([
        ['refresh', 'driver.step1.title', 'driver.step1.detail'],
        ['cable', 'driver.step2.title', 'driver.step2.detail'],
        ['shield', 'notFound.iphone.title', 'notFound.iphone.detail'],
      ]),
      actions(
        button(running ? t('driver.fixing') : t('driver.fix'), {
          variant: 'accent',
          iconName: 'refresh',
          cls: 'driver-fix',
          disabled: running,
          onClick: () => flow.fixDriver(),
        }),
        searchAgain(flow, {accent: false, disabled: running}),
        cancelButton(),
      ),
      diagnostics(),
    );
  },

  driverDone(flow) {
    return screen(
      glyph('checkCircle', 36),
      title(t('driver.done.title')),
      h('p', {class: 'measure', text: t('driver.done.body')}),
      actions(searchAgain(flow), cancelButton()),
    );
  },

  driverManual(flow) {
    return screen(
      glyph('cable', 36),
      title(t('driver.manual.title')),
      h('p', {class: 'measure', text: t('driver.manual.body')}),
      helpList([
        ['gear', 'driver.manual.step1.title', 'driver.manual.step1.detail'],
        ['trash', 'driver.manual.step2.title', 'driver.manual.step2.detail'],
        ['cable', 'driver.step2.title', 'driver.step2.detail'],
        ['info', 'driver.manual.step4.title', 'driver.manual.step4.detail'],
      ]),
      actions(
        usbAccessButton({accent: true}),
        searchAgain(flow, {accent: false}),
        cancelButton(),
      ),
      diagnostics(),
    );
  },

  chooser(flow) {
    const devices = Array.isArray(flow.state.devices) ? flow.state.devices : [];
    return screen(
      title(t('chooser.title')),
      h('p', {class: 'muted', text: t('chooser.subtitle')}),
      h(
        'div',
        {class: 'device-list', role: 'list'},
        devices.map((d) => {
          let maker = d.manufacturer;
          if ((maker === null || maker === undefined) && d.kind === 'iphone') maker = 'Apple';
          return h(
            'button',
            {type: 'button', class: 'device-item', role: 'listitem', on: {click: () => flow.choose(d.id)}},
            icon('phone', 22),
            h(
              'span',
              {class: 'device-texts'},
              h('span', {class: 'device-name', text: d.name ? d.name : t('device.unnamed')}),
              maker ? h('span', {class: 'small muted', text: maker}) : null,
            ),
            icon('chevronRight', 16, 'muted'),
          );
        }),
      ),
      actions(navButtons()),
    );
  },

  connecting(flow) {
    const heading = t('device.connecting', {noun: flow.words.nounCap});
    const current = flow.state.current;
    return screen(
      spinner('lg', heading),
      title(heading),
      h('p', {class: 'muted', text: current && current.name ? current.name : ''}),
      h('p', {class: 'small muted', text: t('device.connectingSlow')}),
      actions(navButtons()),
    );
  },

  locked(flow) {
    const words = flow.words;
    return screen(
      glyph('lock', 40),
      title(t('device.locked', {name: words.subject})),
      h('p', {class: 'muted', text: words.unlockHint}),
      actions(
        button(t('device.unlocked'), {variant: 'accent', onClick: () => flow.retry()}),
        usbAccessButton(),
        navButtons(),
      ),
      diagnostics(),
    );
  },

  accessDenied(flow) {
    const error = flow.state.error;
    return screen(
      glyph('shield', 40),
      title(t('device.accessDenied.title')),
      h('p', {class: 'measure', text: t('device.accessDenied.body')}),
      error ? h('p', {class: 'small muted mono', text: errorText(error)}) : null,
      actions(button(t('common.tryAgain'), {variant: 'accent', onClick: () => flow.retry()}), navButtons()),
      diagnostics(),
    );
  },

  error(flow) {
    const message = errorText(flow.state.error);
    return screen(
      glyph('error', 40, 'text-error'),
      title(t('device.errorTitle')),
      h('p', {class: 'text-error', text: t('device.error', {message: message || '—'})}),
      actions(button(t('common.tryAgain'), {variant: 'accent', onClick: () => flow.retry()}), navButtons()),
      diagnostics(),
    );
  },
};
