// The settings: a modal dialog with three tabs (General, Device, Rename). Every control writes
// its one key the moment it changes; there is no Save or Cancel, and a refused change puts the
// control back to the stored value. It also lists the remembered devices (Forget, Forget all),
// holds the update group, shows the version and opens the activity log. At most one settings
// dialog exists; opening it again only switches its tab.

import {invoke} from '../bridge.js';
import {formatDate, h, icon, nextId, replace} from '../dom.js';
import {getLang, t} from '../i18n.js';
import {registerScreen} from '../nav.js';
import {setSetting, store} from '../store.js';
import {button, confirmDialog, openDialog, selectField, toastError, toggle} from '../ui.js';
import {subscribeUpdate, updateGroup} from '../update.js';
import {ORGANIZATIONS, heicWarning, organizationLabel} from '../vocab.js';

const TABS = [
  {key: 'general', label: 'settings.tab.general', icon: 'gear'},
  {key: 'device', label: 'settings.tab.device', icon: 'phone'},
  {key: 'rename', label: 'settings.tab.rename', icon: 'rename'},
];

let open = null;
// Writes go out one after the other, each with the record as the previous answer left it, so
// that two quick changes never undo one another.
let writes = Promise.resolve();

function tabKey(tab) {
  return TABS.some((x) => x.key === tab) ? tab : 'general';
}

// Opens the settings on `tab` ("general", "device" or "rename"); when they are already open,
// only switches the tab.
export function openSettings(tab = 'general') {
  const wanted = tabKey(tab);
  if (open) {
    open.select(wanted);
    return;
  }
  let current = wanted;
  let known = [];

  const panelId = nextId('panel');
  const panel = h('div', {class: 'tab-panel', role: 'tabpanel', id: panelId, tabIndex: 0});
  const tabButtons = TABS.map((tabSpec) =>
    h(
      'button',
      {
        type: 'button',
        class: 'tab',
        role: 'tab',
        id: nextId('tab'),
        'aria-controls': panelId,
        on: {
          click: () => select(tabSpec.key),
          keydown: (e) => {
            if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
            e.preventDefault();
            const i = TABS.findIndex((x) => x.key === current);
            const step = e.key === 'ArrowRight' ? 1 : TABS.length - 1;
            const next = TABS[(i + step) % TABS.length].key;
            select(next);
            tabButtons[TABS.findIndex((x) => x.key === next)].focus();
          },
        },
      },
      icon(tabSpec.icon, 16),
      h('span', {text: t(tabSpec.label)}),
    ),
  );
  const tabList = h('div', {class: 'tabs', role: 'tablist', 'aria-label': t('common.settings')}, tabButtons);

  let dropUpdate = null;
  const dialog = openDialog({
    title: t('common.settings'),
    size: 'lg',
    cls: 'dialog-settings',
    content: [tabList, panel],
    buttons: [{label: t('common.close'), variant: 'accent'}],
    onClose: () => {
      if (dropUpdate) dropUpdate();
      dropUpdate = null;
      open = null;
    },
  });

  const version = store.info && store.info.version ? store.info.version : '';
  dialog.footer.insertBefore(
    h(
      'div',
      {class: 'settings-foot'},
      h('span', {class: 'small muted', text: t('settings.version', {v: version})}),
      h('span', {class: 'spacer'}),
      button(t('settings.openActivityLog'), {
        variant: 'subtle',
        size: 'sm',
        iconName: 'docText',
        onClick: () => invoke('qvx_open_activity_log').catch(toastError),
      }),
    ),
    dialog.footer.firstChild,
  );

  function paintTabs() {
    TABS.forEach((tabSpec, i) => {
      const b = tabButtons[i];
      const selected = tabSpec.key === current;
      b.classList.toggle('is-selected', selected);
      b.setAttribute('aria-selected', selected ? 'true' : 'false');
      b.tabIndex = selected ? 0 : -1;
      if (selected) panel.setAttribute('aria-labelledby', b.id);
    });
  }

  function paint() {
    const focusedId = panel.contains(document.activeElement) ? document.activeElement.id : '';
    const scroll = panel.scrollTop;
    const s = store.settings || {};
    let groups;
    if (current === 'device') groups = deviceTab(s);
    else if (current === 'rename') groups = renameTab(s);
    else groups = generalTab(s);
    replace(panel, groups);
    panel.scrollTop = scroll;
    if (focusedId) {
      const again = document.getElementById(focusedId);
      if (again && panel.contains(again)) again.focus({preventScroll: true});
    }
  }

  function select(key) {
    current = tabKey(key);
    paintTabs();
    paint();
  }

  function set(key, value) {
    writes = writes
      .then(() => setSetting(key, value))
      .catch(toastError)
      .then(() => {
        if (open === handle) paint();
      });
    return writes;
  }

  function group(...children) {
    return h('section', {class: 'settings-group'}, children);
  }

  function switchFor(key, label, desc, opts = {}) {
    return toggle(t(label), store.settings ? store.settings[key] === true : false, (v) => set(key, v), {
      id: `set-${key}`,
      desc: t(desc),
      disabled: opts.disabled,
    });
  }

  function dropDown(key, label, choices, desc, opts = {}) {
    const s = store.settings || {};
    return selectField(
      t(label),
      choices.map(([value, text]) => [value, t(text)]),
      s[key],
      (v) => set(key, v),
      {id: `set-${key}`, desc: opts.desc !== undefined ? opts.desc : t(desc), extra: opts.extra},
    );
  }

  function generalTab(s) {
    const groups = [
      group(
        switchFor('notifyOnDeviceConnect', 'settings.notify', 'settings.notify.desc'),
        switchFor('openWindowOnDeviceConnect', 'settings.bringToFront', 'settings.bringToFront.desc', {
          disabled: s.notifyOnDeviceConnect !== true,
        }),
      ),
      group(switchFor('keepRunningInBackground', 'settings.keepRunning', 'settings.keepRunning.desc')),
      group(
        switchFor('openAtLogin', 'settings.openAtLogin', 'settings.openAtLogin.desc'),
        switchFor('startMinimized', 'settings.startMinimized', 'settings.startMinimized.desc'),
      ),
    ];
    const updates = updateGroup();
    if (updates) groups.push(updates);
    return groups;
  }

  function forgetOne(entry) {
    invoke('qvx_forget_device', {key: entry.key})
      .then((list) => {
        known = Array.isArray(list) ? list : [];
      })
      .catch(toastError)
      .then(() => {
        if (open === handle) paint();
      });
  }

  async function forgetAll() {
    const confirmed = await confirmDialog({
      title: t('settings.known.forgetAll.title'),
      message: t('settings.known.forgetAll.message'),
      confirmLabel: t('settings.known.forgetAll.confirm'),
      destructive: true,
    });
    if (!confirmed) return;
    try {
      const list = await invoke('qvx_forget_all_devices');
      known = Array.isArray(list) ? list : [];
    } catch (e) {
      toastError(e);
    }
    if (open === handle) paint();
  }

  function knownGroup() {
    const rows =
      known.length === 0
        ? h('p', {class: 'small muted', text: t('settings.known.none')})
        : h(
            'div',
            {class: 'known-list', role: 'list'},
            known.map((entry) => {
              const name = typeof entry.name === 'string' ? entry.name.trim() : '';
              const files = t('settings.known.files', {n: entry.fileCount || 0});
              const detail = entry.lastDownload
                ? t('settings.known.detailDate', {files, date: formatDate(entry.lastDownload)})
                : files;
              const label = t('settings.known.forget');
              return h(
                'div',
                {class: 'known-item', role: 'listitem'},
                icon('phone', 18, 'muted'),
                h(
                  'div',
                  {class: 'known-texts'},
                  h('span', {class: 'ellipsis', text: name || t('settings.known.unnamed')}),
                  h('span', {class: 'small muted', text: detail}),
                ),
                button(label, {
                  size: 'sm',
                  ariaLabel: name ? `${label} ${name}` : label,
                  onClick: () => forgetOne(entry),
                }),
              );
            }),
          );
    return group(
      h('h3', {class: 'group-title', text: t('settings.known.title')}),
      h('p', {class: 'field-desc', text: t('settings.known.desc')}),
      rows,
      known.length > 0 ? button(t('settings.known.forgetAll'), {size: 'sm', onClick: () => forgetAll()}) : null,
    );
  }

  function pickFixedFolder() {
    const s = store.settings || {};
    const args = {title: t('settings.destination')};
    if (s.fixedDownloadDestination) args.defaultPath = s.fixedDownloadDestination;
    invoke('qvx_pick_folder', args)
      .then((folder) => {
        if (typeof folder === 'string' && folder !== '') set('fixedDownloadDestination', folder);
      })
      .catch(toastError);
  }

  function destinationExtra(s) {
    if (s.downloadDestinationMode === 'fixed') {
      const path = s.fixedDownloadDestination;
      return h(
        'div',
        {class: 'fixed-dest'},
        path
          ? h('span', {class: 'small ellipsis', title: path, text: path})
          : h('span', {class: 'small text-warning', text: t('settings.destination.none')}),
        button(t('settings.choose'), {size: 'sm', iconName: 'folder', onClick: pickFixedFolder}),
      );
    }
    if (s.downloadDestinationMode === 'last' && s.lastDownloadDestination) {
      const path = s.lastDownloadDestination;
      return h('p', {class: 'small muted ellipsis', title: path, text: path});
    }
    return null;
  }

  function deviceTab(s) {
    return [
      group(
        switchFor('autoSelectNewOnKnownDevice', 'settings.autoSelectNew', 'settings.autoSelectNew.desc'),
        switchFor('showOtherDeviceFiles', 'settings.showOther', 'settings.showOther.desc'),
        dropDown(
          'deleteAfterDefault',
          'settings.deleteAfterDefault',
          [
            ['off', 'settings.deleteAfterDefault.off'],
            ['on', 'settings.deleteAfterDefault.on'],
            ['last', 'settings.deleteAfterDefault.last'],
          ],
          'settings.deleteAfterDefault.desc',
        ),
      ),
      knownGroup(),
      group(
        dropDown(
          'downloadDestinationMode',
          'settings.destination',
          [
            ['ask', 'settings.destination.ask'],
            ['last', 'settings.destination.last'],
            ['fixed', 'settings.destination.fixed'],
          ],
          'settings.destination.desc',
          {extra: destinationExtra(s)},
        ),
      ),
      group(switchFor('openFolderWhenDone', 'settings.openFolder', 'settings.openFolder.desc')),
    ];
  }

  function renameTab(s) {
    const heicNotes = [];
    if (!store.heicAvailable) {
      heicNotes.push(h('p', {class: 'small text-warning', text: t('settings.heic.unavailable')}));
    }
    if (s.heicConversion === 'convert') {
      heicNotes.push(h('p', {class: 'small text-warning', text: heicWarning(s.deleteHeicAfterConversion === true)}));
    }
    return [
      group(
        dropDown(
          'nameDateSource',
          'settings.dateSource',
          [
            ['creation', 'settings.dateSource.creation'],
            ['modification', 'settings.dateSource.modification'],
          ],
          'settings.dateSource.desc',
        ),
      ),
      group(
        dropDown(
          'heicConversion',
          'settings.heic',
          [
            ['ask', 'settings.heic.ask'],
            ['convert', 'settings.heic.convert'],
            ['keep', 'settings.heic.keep'],
          ],
          'settings.heic.desc',
          {extra: heicNotes.length > 0 ? heicNotes : null},
        ),
        s.heicConversion !== 'keep'
          ? switchFor('deleteHeicAfterConversion', 'settings.deleteHeic', 'settings.deleteHeic.desc')
          : null,
      ),
      group(
        selectField(
          t('settings.organization'),
          ORGANIZATIONS.map((org) => [org, organizationLabel(org)]),
          s.folderOrganization,
          (v) => set('folderOrganization', v),
          {id: 'set-folderOrganization', desc: t('settings.organization.desc')},
        ),
      ),
      group(switchFor('skipStamped', 'settings.skipStamped', 'settings.skipStamped.desc')),
      group(
        dropDown(
          'applyMode',
          'settings.applyMode',
          [
            ['ask', 'settings.applyMode.ask'],
            ['rename', 'settings.applyMode.rename'],
            ['copy', 'settings.applyMode.copy'],
          ],
          null,
          {desc: t('settings.applyMode.desc', {folder: getLang() === 'en' ? 'renamed' : 'renomeados'})},
        ),
      ),
    ];
  }

  const handle = {select, close: () => dialog.close()};
  open = handle;
  dropUpdate = subscribeUpdate(() => {
    if (open === handle && current === 'general') paint();
  });
  paintTabs();
  paint();
  invoke('qvx_known_devices')
    .then((list) => {
      known = Array.isArray(list) ? list : [];
      if (open === handle && current === 'device') paint();
    })
    .catch(() => {});
}

registerScreen('settings', openSettings);
