// "Some files cannot be saved at the destination": before a download or a drive copy starts,
// the files the destination's file system cannot hold (a name or a path over its limit, a file
// over its largest size), each with the reason the check gave in the interface's language.
// Going on is allowed: those files fail with that reason and the others are transferred. When
// no file is left to transfer, the screen says so and offers no way on.

import {h, icon, pathText} from '../dom.js';
import {t} from '../i18n.js';
import {VirtualTable, button, infoBar} from '../ui.js';
import {navButtons} from './flow-nav.js';

function warningRow(w) {
  const message = String(w.message || '');
  return [
    h(
      'div',
      {class: 'file-cell'},
      icon('warning', 16, 'text-warning'),
      h(
        'div',
        {class: 'file-texts'},
        pathText(w.path, 'file-name mono'),
        h('span', {class: 'file-folder text-warning', title: message, text: message}),
      ),
    ),
  ];
}

// {warnings: [{id, path, problem, message}], skipped: how many files are already at the
//  destination and will be left alone, total: how many files were chosen, onContinue()}.
export function limitWarningsScreen({warnings, skipped = 0, total = null, onContinue}) {
  const rows = Array.isArray(warnings) ? warnings : [];
  const failing = new Set(rows.map((w) => w.id)).size;
  const noneLeft = typeof total === 'number' && failing + skipped >= total;
  let table = null;
  return {
    layout: 'fill',
    mount(root) {
      if (!table) {
        table = new VirtualTable({
          caption: t('limits.title'),
          rowHeight: 46,
          columns: [{key: 'file', label: t('list.col.file'), cls: 'col-name'}],
          renderRow: warningRow,
        });
        table.setItems(rows);
      }
      root.appendChild(
        h(
          'section',
          {class: 'screen screen-fill dup-screen limits-screen'},
          h('h1', {class: 'title', text: t('limits.title')}),
          h('p', {text: noneLeft ? t('limits.none') : t('limits.intro', {n: rows.length})}),
          skipped > 0 ? infoBar('info', t('limits.skipped', {n: skipped})) : null,
          table.el,
          h(
            'div',
            {class: 'dup-foot'},
            h(
              'div',
              {class: 'actions dup-actions'},
              navButtons(),
              h('span', {class: 'spacer'}),
              noneLeft ? null :
                button(t('limits.continue'), {variant: 'accent', onClick: () => onContinue()}),
            ),
          ),
        ),
      );
      table.render();
    },
  };
}
