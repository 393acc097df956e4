// The destination row under a file list: the chosen folder, the free space there against the
// size of the selection, and the start button. The host tells it what is selected (`update`) and
// reads the chosen folder from `path`; the bar asks the backend for the free space each time the
// folder changes and ignores an answer that comes for a folder no longer chosen.

import {invoke} from '../bridge.js';
import {formatBytes, h, icon, pathText, replaceKeeping} from '../dom.js';
import {t} from '../i18n.js';
import {button, toastError} from '../ui.js';

export class DestinationBar {
  // {preset: folder or null, pickTitle, onStart(), onChange(path), nav(): buttons or undefined}
  constructor({preset, pickTitle, onStart, onChange, nav} = {}) {
    this.path = preset || null;
    // undefined: not known yet; null: the backend could not tell; a number: bytes free.
    this.free = undefined;
    this.state = {count: 0, bytes: 0, blocker: null};
    this.pickTitle = pickTitle;
    this.onStart = onStart;
    this.onChange = onChange;
    this.nav = nav;
    this.el = h('div', {class: 'dest-bar'});
    this.loadFree();
  }

  loadFree() {
    const path = this.path;
    this.free = undefined;
    this.render();
    if (!path) return;
    const settle = (value) => {
      if (this.path !== path) return;
      this.free = typeof value === 'number' && Number.isFinite(value) ? value : null;
      this.render();
    };
    invoke('qvx_free_space', {path}).then(settle, () => settle(null));
  }

  async pick() {
    const args = {title: this.pickTitle};
    if (this.path) args.defaultPath = this.path;
    let chosen = null;
    try {
      chosen = await invoke('qvx_pick_folder', args);
    } catch (e) {
      toastError(e);
      return;
    }
    if (typeof chosen !== 'string' || chosen === '') return;
    this.path = chosen;
    this.free = undefined;
    this.render();
    if (this.onChange) this.onChange(chosen);
    this.loadFree();
  }

  // Merges any of {count, bytes, blocker} into the state and repaints.
  update(next = {}) {
    for (const key of ['count', 'bytes', 'blocker']) {
      if (Object.prototype.hasOwnProperty.call(next, key)) this.state[key] = next[key];
    }
    this.render();
  }

  // Whether the selection fits: unknown free space never blocks; an equal size fits.
  fits() {
    if (this.free === undefined || this.free === null) return true;
    return this.state.bytes <= this.free;
  }

  // The start button, kept as the same element while its label and state stay the same (as the
  // folder buttons are, whose labels never change): the bar repaints when an answer arrives (free
  // space, a check, the list's progress), and a new element put in place between the press and
  // the release of a click would swallow that click.
  startButton(label, disabled) {
    const key = `${label}|${disabled}`;
    if (!this.start || this.startKey !== key) {
      this.start = button(label, {
        variant: 'accent',
        iconName: 'arrowRight',
        cls: 'dest-start',
        disabled,
        onClick: () => this.onStart && this.onStart(),
      });
      this.startKey = key;
    }
    return this.start;
  }

  // The host's navigation buttons, each kept as the same element while its label and state stay
  // the same (see `startButton`); their actions do not change between repaints.
  navButtons() {
    const fresh = this.nav ? this.nav() || [] : [];
    const kept = this.navKept || [];
    this.navKept = fresh.map((b, i) => {
      const old = kept[i];
      return old && old.textContent === b.textContent && old.disabled === b.disabled ? old : b;
    });
    return this.navKept;
  }

  render() {
    const {count, bytes, blocker} = this.state;
    const known = typeof this.free === 'number';
    const space = h(
      'div',
      {class: 'space-line'},
      icon('disk', 14),
      h('span', {
        text: count === 0 ? t('space.noneSelected') : t('space.selected', {size: formatBytes(bytes), n: count}),
      }),
      known
        ? [
            h('span', {class: 'sep', text: '·'}),
            h('span', {text: t('space.freeAtDestination', {size: formatBytes(this.free)})}),
          ]
        : null,
    );
    const short =
      known && bytes > this.free
        ? h(
            'div',
            {class: 'space-warn', role: 'alert'},
            icon('warning', 14),
            h('span', {text: t('space.insufficient', {size: formatBytes(bytes - this.free)})}),
          )
        : null;
    const blocked = blocker ? h('div', {class: 'space-warn'}, icon('warning', 14), h('span', {text: blocker})) : null;
    const nav = this.navButtons();
    // The rows stay the same elements, and so do the buttons in them (see `startButton`): a
    // repaint between the press and the release of a click on them must not take them out of
    // the page.
    this.row ??= h('div');
    if (this.path) {
      // The folder and its button on a line of their own, so that a narrow window still shows a
      // readable path; the sizes sit between the navigation and the start button.
      this.folderRow ??= h('div', {class: 'dest-row dest-folder-row'});
      replaceKeeping(
        this.folderRow,
        h('span', {class: 'dest-path', title: this.path}, icon('folder', 14), pathText(this.path)),
        this.changeButton || (this.changeButton = button(t('download.changeFolder'), {onClick: () => this.pick()})),
      );
      this.row.className = 'dest-row';
      replaceKeeping(
        this.row,
        nav,
        space,
        this.startButton(count === 1 ? t('download.button.one') : t('download.button.many', {n: count}),
            count === 0 || !this.fits() || !!blocker),
      );
      replaceKeeping(this.el, this.folderRow, short, blocked, this.row);
      return;
    }
    this.row.className = nav.length === 0 ? 'dest-row is-centered' : 'dest-row';
    replaceKeeping(
      this.row,
      nav,
      nav.length > 0 ? h('span', {class: 'spacer'}) : null,
      this.pickButton ||
        (this.pickButton = button(t('download.pickDestination'), {
          variant: 'accent',
          iconName: 'folder',
          cls: 'dest-pick',
          onClick: () => this.pick(),
        })),
    );
    replaceKeeping(this.el, space, short, blocked, this.row);
  }
}
