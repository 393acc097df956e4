// The external drive flow: choose a drive (or any folder), read it behind a two-phase progress
// screen, choose files in the shared file table, decide how files from subfolders are arranged
// at the destination, then check space and name clashes and copy, ending on the shared arrival
// screen that offers to rename what arrived.
import {invoke, on} from '../bridge.js';
import {baseName, formatBytes, h, icon, joinPath, pathText, replace} from '../dom.js';
import {t} from '../i18n.js';
import {back, currentScreen, forget, onExit, registerScreen, show} from '../nav.js';
import {initialDeleteAfter, saveDeleteAfterChoice, store} from '../store.js';
import {button, progressBar, radioCards, revealWarning, selectField, spinner, toast, toastError, toggle}
  from '../ui.js';
import {ORGANIZATIONS, organizationLabel, organizationSubfolder} from '../vocab.js';
import {FileBrowser} from './file-browser.js';
import {arrivalScreen, DestinationBar, duplicatesScreen, limitWarningsScreen, navButtons, progressScreen}
  from './transfer.js';

const DRIVE_ICONS = {removable: 'sd', external: 'drive'};
const DELETE_KEY = 'lastDeleteAfterDrive';

function layoutOf(choice, org) {
  if (choice === 'mirror') return {type: 'mirrorSource'};
  if (choice === 'byDate') return {type: 'byDate', organization: org};
  return {type: 'flat'};
}

class ExternalFlow {
  constructor() {
    this.drives = null;
    this.source = null;
    this.sourceLabel = null;
    this.scanJob = null;
    this.fb = null;
    this.dest = null;
    this.deleteAfter = initialDeleteAfter(DELETE_KEY);
    this.insideSource = false;
    this.layoutChoice = 'flat';
    this.layoutOrg = 'byYearMonth';
    this.layoutAsked = false;
    this.offs = [];
    this.listScr = null;
    this.layoutScr = null;
    this.limitsScr = null;
    this.metaEl = null;
    this.leftOut = []; // what the last reading left out of the list, as texts
    this.bottomEl = null;
    this.drivesScr = null;
    this.drivesBody = null;
  }

  exit() {
    for (const off of this.offs) off();
    this.offs = [];
    if (this.fb) this.fb.destroy();
    if (this.scanJob !== null) invoke('qvx_job_cancel', {jobId: this.scanJob}).catch(() => {});
  }

  // --- step 1: the drive list ---

  drivesScreen() {
    if (this.drivesScr) return this.drivesScr;
    this.drivesScr = {
      mount: (root) => {
        this.drivesBody = h('div', {class: 'stack'});
        root.append(h('section', {class: 'screen screen-narrow'},
            h('div', {class: 'done-head'},
                icon('drive', 36, 'text-accent'),
                h('h1', {class: 'title', text: t('drive.title')}),
                h('p', {class: 'muted center', text: t('drive.subtitle')})),
            this.drivesBody,
            h('div', {class: 'actions is-centered'}, navButtons({}))));
        if (this.drives) this.paintDrives();
        else this.loadDrives();
      },
      unmount: () => {
        this.drivesBody = null;
      },
    };
    return this.drivesScr;
  }

  async loadDrives() {
    if (this.drivesBody) {
      replace(this.drivesBody, h('div', {class: 'center-block'}, spinner('md')));
    }
    try {
      this.drives = await invoke('qvx_drives_list');
    } catch (e) {
      this.drives = [];
      toastError(e);
    }
    this.paintDrives();
  }

  paintDrives() {
    if (!this.drivesBody) return;
    const drives = this.drives || [];
    const list = drives.length ?
      h('div', {class: 'device-list', role: 'list', 'aria-label': t('drive.listLabel')},
          drives.map((d) => this.driveRow(d))) :
      h('p', {class: 'muted center', text: t('drive.none')});
    replace(this.drivesBody, list,
        h('div', {class: 'actions is-centered'},
            button(t('drive.pickFolder'), {iconName: 'folder', onClick: () => this.pickSource()}),
            button(t('list.refresh'), {iconName: 'refresh', onClick: () => this.loadDrives()})));
  }

  driveRow(d) {
    let space = '';
    if (d.freeBytes !== null && d.freeBytes !== undefined) {
      space = d.totalBytes !== null && d.totalBytes !== undefined ?
        t('drive.space', {free: formatBytes(d.freeBytes), total: formatBytes(d.totalBytes)}) :
        t('drive.free', {free: formatBytes(d.freeBytes)});
    }
    const line = [d.path, d.kind ? t('drive.kind.' + d.kind) : '', space]
        .filter((part) => part).join(' · ');
    return h('button', {type: 'button', class: 'device-item', role: 'listitem',
      on: {click: () => this.openSource(d.path, false, d.label || null)}},
    icon(DRIVE_ICONS[d.kind] || 'disk', 22),
    h('span', {class: 'device-texts'},
        h('span', {class: 'device-name', text: d.label || d.path}),
        h('span', {class: 'small muted', text: line})),
    icon('chevronRight', 16, 'muted'));
  }

  async pickSource() {
    let folder;
    try {
      folder = await invoke('qvx_pick_folder', {title: t('drive.subtitle')});
    } catch (e) {
      toastError(e);
      return;
    }
    if (folder) await this.openSource(folder, false, null);
  }

  // --- step 2: reading ---

  async openSource(folder, refresh = false, label = null) {
    if (!refresh) this.sourceLabel = label;
    this.source = folder;
    let started;
    try {
      started = await invoke('qvx_external_scan', {source: folder});
    } catch (e) {
      toastError(e);
      return;
    }
    const jobId = started.jobId;
    this.scanJob = jobId;
    let titleEl = null;
    let barEl = null;
    show({
      transient: true,
      mount: (root) => {
        titleEl = h('h1', {class: 'title', text: t('drive.reading')});
        barEl = h('div', {class: 'working-bar'});
        root.append(h('section', {class: 'screen screen-center'},
            spinner('lg'), titleEl, barEl,
            h('p', {class: 'small muted', text: t('drive.readingSlow')}),
            h('div', {class: 'actions is-centered'}, button(t('common.cancel'),
                {onClick: () => invoke('qvx_job_cancel', {jobId}).catch(() => {})}))));
      },
      unmount: () => {
        titleEl = null;
        barEl = null;
      },
    });
    const offProgress = on('qvx://external-progress', (p) => {
      if (!p || p.jobId !== jobId || !titleEl || !titleEl.isConnected) return;
      if (p.phase === 'dates') {
        titleEl.textContent = t('drive.readingDates');
        replace(barEl, p.total ? progressBar(p.done, p.total, t('drive.readingDates')) : null);
      } else {
        titleEl.textContent = t('drive.readingCount', {n: p.files});
      }
    });
    const offDone = on('qvx://external-done', (p) => {
      if (!p || p.jobId !== jobId) return;
      offProgress();
      offDone();
      this.offs = this.offs.filter((f) => f !== offProgress && f !== offDone);
      this.scanJob = null;
      if (p.cancelled) {
        back();
      } else if (p.error) {
        toastError(p.error);
        back();
      } else {
        // Names that are not text cannot be listed, and files deeper than the listing reads are
        // not read: the list says how many it left out, under its counter, where no passing note
        // covers the controls of a small window.
        this.leftOut = [
          p.invalidNames > 0 ? t('drive.invalidNames', {n: p.invalidNames}) : null,
          p.tooDeep > 0 ? t('drive.tooDeep', {n: p.tooDeep}) : null,
          // Photos a cut move had set aside, given back their names (texts in the window's
          // language, from the backend).
          ...(Array.isArray(p.givenBack) ? p.givenBack : []),
        ].filter(Boolean);
        this.loadList(refresh);
      }
    });
    this.offs.push(offProgress, offDone);
  }

  // --- step 3: the file list ---

  emptyContent(hasItems) {
    return h('p', {class: 'muted', text: hasItems ? t('list.noneOfType') : t('drive.empty')});
  }

  async loadList(refresh) {
    let listing;
    try {
      listing = await invoke('qvx_external_items');
    } catch (e) {
      toastError(e);
      back();
      return;
    }
    const items = listing.items || [];
    if (!this.fb) {
      this.fb = new FileBrowser({
        caption: t('list.caption.drive'),
        folderPanel: true,
        thumbNotice: false,
        dateOf: (item) => item.captured || item.modified || null,
        fetchView: (kinds, folder) => invoke('qvx_external_view', {kinds, folder}),
        thumbFetch: (item) => invoke('qvx_local_thumbnail',
            {folder: this.source, path: item.id, size: 64}),
        preview: (item) => invoke('qvx_open_path', {path: joinPath(this.source, item.id)}),
        onChange: () => this.updateBottom(),
      });
    }
    const fb = this.fb;
    fb.clearAll();
    fb.kindsTouched = false;
    // On a drive everything starts ticked and the kinds filter decides what goes; the ticks go
    // in before the rows so that the first paint shows them.
    for (const item of items) fb.selected.add(item.id);
    fb.setItems(items);
    fb.setEmpty(this.emptyContent(items.length > 0));
    await fb.loadView();

    let preset = null;
    try {
      preset = await invoke('qvx_download_preset');
    } catch (e) {
      preset = null;
    }
    if (!this.dest) {
      this.dest = new DestinationBar({
        preset: preset ? preset.path : null,
        pickTitle: t('download.pickDestinationTitle'),
        onStart: () => this.requestCopy(),
        onChange: () => this.checkDestination(),
        nav: () => navButtons({}),
      });
    }
    this.checkDestination();
    if (refresh && this.listScr) {
      back();
    } else {
      show(this.listScreen(), {replace: true});
    }
  }

  listScreen() {
    if (this.listScr) return this.listScr;
    this.listScr = {
      layout: 'fill',
      mount: (root) => {
        const title = this.sourceLabel || baseName(this.source) || this.source;
        this.metaEl = h('div', {class: 'list-meta'});
        this.bottomEl = h('div', {class: 'list-bottom'});
        root.append(h('section', {class: 'screen screen-list screen-fill'},
            h('div', {class: 'list-head'},
                h('div', {class: 'list-head-texts grow'},
                    h('h1', {class: 'title-sm ellipsis', text: title}),
                    pathText(this.source, 'small muted')),
                h('span', {class: 'spacer'}),
                button(t('list.refresh'), {iconName: 'refresh', size: 'sm',
                  onClick: () => this.openSource(this.source, true)})),
            this.metaEl,
            this.fb.el,
            this.bottomEl,
            this.dest.el));
        this.fb.table.render();
        this.updateBottom();
      },
      unmount: () => {
        this.metaEl = null;
        this.bottomEl = null;
      },
    };
    return this.listScr;
  }

  async checkDestination() {
    const destination = this.dest ? this.dest.path : null;
    if (!destination) {
      this.insideSource = false;
    } else {
      try {
        const check = await invoke('qvx_external_check',
            {ids: [], destination, layout: {type: 'flat'}});
        // An answer for a folder that is no longer chosen is dropped.
        if (!this.dest || this.dest.path !== destination) return;
        this.insideSource = !!check.insideSource;
      } catch (e) {
        if (!this.dest || this.dest.path !== destination) return;
        this.insideSource = false;
      }
    }
    this.updateBottom();
  }

  updateBottom() {
    if (!this.metaEl || !this.fb) return;
    const fb = this.fb;
    const selected = fb.selectedItems();
    const outside = fb.selectedOutsideFolder();
    replace(this.metaEl,
        h('span', {text: t('list.counter', {a: fb.visible.length, b: selected.length})}),
        fb.folder !== null && outside > 0 ?
          h('span', {class: 'muted', text: t('list.outsideFolder', {n: outside})}) : null,
        (this.leftOut || []).map((text) => h('span', {class: 'muted left-out', text})));
    this.dest.update({count: selected.length, bytes: fb.selectedBytes(),
      blocker: this.insideSource ? t('drive.insideSource') : null});
    if (this.bottomEl) {
      replace(this.bottomEl, toggle(t('drive.deleteAfter'), this.deleteAfter, (value) => {
        this.deleteAfter = value;
        this.updateBottom();
        if (value) revealWarning(this.bottomEl);
      }, {desc: t('drive.deleteAfter.desc'),
        extra: this.deleteAfter ?
          h('p', {class: 'field-desc text-warning', text: t('drive.deleteWarning')}) : null}));
    }
  }

  // --- step 4: arrangement at the destination ---

  requestCopy() {
    const selected = this.fb.selectedItems();
    const inSub = selected.filter((item) => item.folder);
    if (!inSub.length) {
      this.layoutAsked = false;
      this.check({type: 'flat'});
      return;
    }
    if (!this.layoutAsked) {
      const setting = store.settings ? store.settings.folderOrganization : 'none';
      this.layoutOrg = !setting || setting === 'none' ? 'byYearMonth' : setting;
    }
    this.layoutScr = this.layoutScreen(selected, inSub);
    show(this.layoutScr);
  }

  layoutScreen(selected, inSub) {
    // The sample follows the order in which items were ticked.
    const ticked = [...this.fb.selected].map((id) => this.fb.items.get(id)).filter(Boolean);
    const picked = new Set(selected.map((item) => item.id));
    const sample = ticked.find((item) => item.folder && picked.has(item.id)) || inSub[0];
    const destName = baseName(this.dest.path || '');
    let orgHost = null;
    let exampleEl = null;
    const paintExample = () => {
      if (!exampleEl) return;
      let target = sample.name;
      if (this.layoutChoice === 'mirror') {
        target = `${sample.folder}/${sample.name}`;
      } else if (this.layoutChoice === 'byDate') {
        const sub = organizationSubfolder(sample.captured, this.layoutOrg);
        target = sub ? `${sub}/${sample.name}` : sample.name;
      }
      replace(exampleEl,
          h('span', {class: 'ellipsis',
            text: t('review.example', {name: `${sample.folder}/${sample.name}`})}),
          h('span', {class: 'ellipsis', text: t('layout.goesTo', {path: `${destName}/${target}`})}));
    };
    const paintOrg = () => {
      if (!orgHost) return;
      replace(orgHost, this.layoutChoice !== 'byDate' ? null : selectField(t('layout.format'),
          ORGANIZATIONS.filter((o) => o !== 'none').map((o) => [o, organizationLabel(o)]),
          this.layoutOrg, (value) => {
            this.layoutOrg = value;
            paintExample();
          }));
    };
    return {
      mount: (root) => {
        orgHost = h('div', {class: 'org-select'});
        exampleEl = h('div', {class: 'example-box small mono muted'});
        root.append(h('section', {class: 'screen screen-narrow'},
            h('h1', {class: 'title', text: t('layout.title')}),
            h('p', {class: 'muted', text: t('layout.subtitle',
                {a: inSub.length, b: selected.length})}),
            radioCards('layout', [
              {value: 'flat', icon: 'tray', title: t('layout.flat'),
                detail: t('layout.flat.detail')},
              {value: 'mirror', icon: 'folder', title: t('layout.mirror'),
                detail: t('layout.mirror.detail')},
              {value: 'byDate', icon: 'calendar', title: t('layout.byDate'),
                detail: t('layout.byDate.detail')},
            ], this.layoutChoice, (value) => {
              this.layoutChoice = value;
              paintOrg();
              paintExample();
            }),
            orgHost,
            exampleEl,
            h('div', {class: 'actions'},
                button(t('layout.backToList'), {iconName: 'arrowLeft', onClick: () => back()}),
                h('span', {class: 'spacer'}),
                button(t('common.continue'), {variant: 'accent', onClick: () => {
                  this.layoutAsked = true;
                  this.check(layoutOf(this.layoutChoice, this.layoutOrg));
                }}))));
        paintOrg();
        paintExample();
      },
      unmount: () => {
        orgHost = null;
        exampleEl = null;
      },
    };
  }

  // --- step 5: check and copy ---

  async check(layout) {
    const ids = this.fb.selectedItems().map((item) => item.id);
    const destination = this.dest.path;
    let answer;
    try {
      answer = await invoke('qvx_external_check', {ids, destination, layout});
    } catch (e) {
      toastError(e);
      return;
    }
    if (answer.insideSource) {
      toast(t('drive.insideSource'), 'error');
      return;
    }
    if (!answer.fits) {
      toast(t('space.insufficientShort'), 'error');
      return;
    }
    const duplicates = answer.duplicates || [];
    const proceed = () => (duplicates.length ?
      this.showDuplicates(ids, destination, layout, duplicates) :
      this.copy(ids, destination, layout, null, false));
    const warnings = answer.warnings || [];
    // What an interrupted copy already put there is no clash: it counts as copied.
    const already = Array.isArray(answer.alreadyCopied) ? answer.alreadyCopied.length : 0;
    if (!warnings.length) {
      if (already > 0) toast(t('drive.alreadyCopied', {n: already}), 'info');
      await proceed();
      return;
    }
    // Files the destination cannot hold are named before anything is copied; going on copies
    // the others and fails these with the same reason.
    this.limitsScr = limitWarningsScreen({warnings, total: ids.length, onContinue: proceed});
    show(this.limitsScr);
  }

  showDuplicates(ids, destination, layout, duplicates) {
    show(duplicatesScreen({
      intro: t('dup.drive.intro'),
      rules: t('dup.device.rules', {noun: t('drive.noun')}),
      newLabel: t('dup.newDrive'),
      rows: duplicates.map((d) => ({
        key: d.id,
        name: d.target,
        source: d.id,
        existingPath: d.existingPath,
        existingSize: d.existingSize,
        existingModified: d.existingModified,
        incomingSize: d.incomingSize,
        incomingModified: d.incomingModified,
        incomingThumb: () => invoke('qvx_local_thumbnail',
            {folder: this.source, path: d.id, size: 96}),
      })),
      deletes: (resolution) => resolution === 'keepIncoming',
      onContinue: (choices) => this.copy(ids, destination, layout, choices, true),
    }));
  }

  async copy(ids, destination, layout, resolutions, fromDup) {
    saveDeleteAfterChoice(DELETE_KEY, this.deleteAfter);
    const args = {ids, destination, layout, deleteAfter: this.deleteAfter};
    if (resolutions) args.resolutions = Object.fromEntries(resolutions);
    let started;
    try {
      started = await invoke('qvx_external_copy', args);
    } catch (e) {
      toastError(e);
      return;
    }
    const organizationDecided = this.layoutAsked;
    // The steps before the copy are no way back from its progress.
    const steps = [this.layoutScr, this.limitsScr].filter((scr) => scr !== null);
    const onStep = steps.includes(currentScreen());
    for (const scr of steps) forget(scr);
    this.layoutScr = null;
    this.limitsScr = null;
    const progress = progressScreen({
      jobId: started.jobId,
      title: t('copy.title'),
      progressEvent: 'qvx://external-copy-progress',
      doneEvent: 'qvx://external-copy-done',
      verb: 'copy',
      onDone: (payload) => this.copyDone(payload.result || {}, organizationDecided),
    });
    show(progress, {replace: fromDup || onStep});
  }

  copyDone(result, organizationDecided) {
    const notes = [];
    if (result.cancelled) notes.push({kind: 'info', text: t('download.cancelled')});
    if (result.deleted > 0) notes.push({kind: 'info', text: t('drive.deleted', {n: result.deleted})});
    if (result.deleteFailed > 0) {
      notes.push({kind: 'warning', text: t('drive.deleteFailed', {n: result.deleteFailed})});
    }
    this.deleteAfter = initialDeleteAfter(DELETE_KEY);
    this.updateBottom();
    if (result.deleted > 0) this.reloadItems();
    // What an earlier run had already copied is part of this batch too: the rename then takes
    // every file of the selection, wherever the layout put it.
    const savedFiles = [...(result.copiedFiles || []), ...(result.alreadyCopiedFiles || [])];
    show(arrivalScreen({
      destination: result.destination,
      savedFiles,
      run: {
        copied: result.copied || 0,
        already: (result.alreadyCopiedFiles || []).length,
        deleted: result.deleted || 0,
      },
      alreadyConverted: [],
      errorCount: result.failed || 0,
      errors: result.errors || [],
      notes,
      organizationDecided,
    }), {replace: true});
  }

  async reloadItems() {
    let listing;
    try {
      listing = await invoke('qvx_external_items');
    } catch (e) {
      toastError(e);
      return;
    }
    const fb = this.fb;
    const items = listing.items || [];
    if (fb.folder !== null && !items.some((item) => fb.inFolder(item))) fb.folder = null;
    fb.setItems(items);
    fb.setEmpty(this.emptyContent(items.length > 0));
    await fb.loadView();
  }
}

// The home card's action: a new drive flow, shown from its drive list.
export function startExternalFlow() {
  const flow = new ExternalFlow();
  onExit(() => flow.exit());
  show(flow.drivesScreen());
}

registerScreen('external', startExternalFlow);
