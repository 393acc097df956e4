// The folder panel of the file browser (methods of FileBrowser): a tree of the source's
// folders from the backend's view, headed by an entry for all folders. Choosing an entry shows
// that folder's files and its sub-folders'; a node opens and closes without being chosen.

import {formatBytes, h, icon, replace} from '../dom.js';
import {locale, t} from '../i18n.js';

const MAX_INDENT = 8;

export const treeMethods = {
  renderTree() {
    const tree = this.view && Array.isArray(this.view.tree) ? this.view.tree : [];
    if (!this.opts.folderPanel || tree.length === 0) {
      replace(this.panel);
      this.panel.hidden = true;
      this.body.classList.remove('has-tree');
      return;
    }
    const rows = [this.treeRow({path: null, name: t('list.allFolders', {n: this.view.inKinds || 0})}, 0, false)];
    const walk = (nodes, depth) => {
      for (const node of nodes) {
        const children = Array.isArray(node.children) ? node.children : [];
        rows.push(this.treeRow(node, depth, children.length > 0));
        if (children.length > 0 && this.expanded.has(node.path)) walk(children, depth + 1);
      }
    };
    walk(tree, 0);
    replace(this.panel, h('div', {class: 'tree', role: 'tree', 'aria-label': t('list.folders')}, rows));
    this.panel.hidden = false;
    this.body.classList.add('has-tree');
  },

  treeRow(node, depth, parent) {
    const all = node.path === null;
    const selected = all ? this.folder === null : this.folder === node.path;
    const open = parent && this.expanded.has(node.path);
    let twisty;
    if (parent) {
      twisty = h(
        'span',
        {
          class: ['twisty', open ? 'is-open' : null],
          role: 'button',
          'aria-label': open ? t('list.collapse') : t('list.expand'),
          on: {
            click: (e) => {
              e.stopPropagation();
              this.setOpen(node.path, !open);
            },
          },
        },
        icon('chevronRight', 14),
      );
    } else {
      twisty = h('span', {class: 'twisty-space'});
    }
    return h(
      'button',
      {
        type: 'button',
        class: ['tree-row', selected ? 'is-selected' : null],
        role: 'treeitem',
        'aria-level': depth + 1,
        'aria-selected': selected ? 'true' : 'false',
        'aria-expanded': parent ? (open ? 'true' : 'false') : null,
        'data-path': all ? '' : node.path,
        tabIndex: selected ? 0 : -1,
        title: all
          ? null
          : t('list.folderTip', {path: node.path, n: node.fileCount || 0, size: formatBytes(node.bytes)}),
        on: {
          click: () => this.chooseFolder(node.path),
          keydown: (e) => this.treeKey(e, node, parent, open),
        },
      },
      h('span', {class: `indent-${Math.min(depth, MAX_INDENT)}`}),
      twisty,
      icon(all ? 'tray' : 'folder', 16),
      h('span', {class: ['tree-name', all ? 'is-all' : null], text: node.name}),
      all ? null : h('span', {class: 'tree-count', text: new Intl.NumberFormat(locale()).format(node.fileCount || 0)}),
    );
  },

  setOpen(path, open) {
    if (open) this.expanded.add(path);
    else this.expanded.delete(path);
    this.renderTree();
    this.focusTreeRow(path);
  },

  treeKey(e, node, parent, open) {
    if (e.key === 'ArrowRight' && parent && !open) {
      e.preventDefault();
      this.setOpen(node.path, true);
    } else if (e.key === 'ArrowLeft' && parent && open) {
      e.preventDefault();
      this.setOpen(node.path, false);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const rows = Array.from(this.panel.querySelectorAll('.tree-row'));
      const i = rows.indexOf(e.currentTarget);
      const next = rows[e.key === 'ArrowDown' ? i + 1 : i - 1];
      if (next) next.focus();
    }
  },

  focusTreeRow(path) {
    const key = path === null ? '' : path;
    const row = Array.from(this.panel.querySelectorAll('.tree-row')).find((r) => r.getAttribute('data-path') === key);
    if (row) row.focus();
  },

  // Shows the chosen folder (and its sub-folders); the next view request carries it.
  chooseFolder(path) {
    this.folder = path;
    this.renderTree();
    this.applyFilter();
    this.focusTreeRow(path);
  },
};
