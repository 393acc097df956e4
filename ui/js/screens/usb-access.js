// "Check USB access": a dialog with what the application sees of the USB devices plugged in
// (whether this user may read and write each one, which reading a phone needs) and whether the
// rules that grant that access are installed. The backend reads; this module only shows.

import {invoke} from '../bridge.js';
import {h, icon} from '../dom.js';
import {t} from '../i18n.js';
import {button, openDialog, toastError} from '../ui.js';

const ACCESS = {
  ok: {key: 'usb.access.ok', cls: 'text-success', icon: 'checkCircle'},
  denied: {key: 'usb.access.denied', cls: 'text-warning', icon: 'warning'},
  noFile: {key: 'usb.access.noFile', cls: 'muted', icon: 'info'},
};

function deviceItem(d) {
  const access = ACCESS[d.access] || ACCESS.noFile;
  const ids = d.productId ? `${d.vendorId}:${d.productId}` : d.vendorId;
  return h(
    'li',
    {class: 'usb-item'},
    h(
      'div',
      {class: 'usb-texts'},
      h('span', {class: 'device-name ellipsis', title: d.name || '', text: d.name || t('usb.unnamed')}),
      h('span', {class: 'small muted mono ellipsis', title: d.deviceFile || '', text: ids}),
    ),
    h('span', {class: ['usb-access', access.cls]}, icon(access.icon, 14), h('span', {text: t(access.key)})),
  );
}

function ruleItem(r) {
  const name = String(r.path || '').split('/').pop();
  return h(
    'li',
    {class: 'usb-item'},
    h('span', {class: 'mono small ellipsis', title: r.path || '', text: name}),
    h(
      'span',
      {class: ['usb-access', r.present ? 'text-success' : 'text-warning']},
      icon(r.present ? 'checkCircle' : 'warning', 14),
      h('span', {text: t(r.present ? 'usb.rules.present' : 'usb.rules.missing')}),
    ),
  );
}

export async function showUsbAccess() {
  let report;
  try {
    report = await invoke('qvx_open_device_manager');
  } catch (e) {
    toastError(e);
    return;
  }
  const devices = Array.isArray(report && report.devices) ? report.devices : [];
  // Devices that cannot be listed are not the same as none plugged in.
  const listed = !(report && report.listed === false);
  const rules = Array.isArray(report && report.rules) ? report.rules : [];
  await openDialog({
    title: t('usb.title'),
    cls: 'usb-dialog',
    content: [
      h('p', {text: t('usb.intro')}),
      devices.length > 0
        ? h('ul', {class: 'usb-list'}, devices.map(deviceItem))
        : listed
          ? h('p', {class: 'muted', text: t('usb.none')})
          : h('p', {class: 'usb-unlisted text-warning', text: t('usb.cannotList')}),
      h('h3', {class: 'group-title', text: t('usb.rules.title')}),
      h('ul', {class: 'usb-list'}, rules.map(ruleItem)),
    ],
    buttons: [{label: t('common.close'), variant: 'accent', value: null}],
  }).result;
}

// The button that opens the check: on the screens where a phone is not seen or not read (the
// usual reason on Linux is that this user may not open its USB device), and on the manual steps.
export function usbAccessButton({accent = false} = {}) {
  return button(t('driver.openDeviceManager'), {
    variant: accent ? 'accent' : 'default',
    iconName: 'gear',
    cls: 'usb-check',
    onClick: () => showUsbAccess(),
  });
}
