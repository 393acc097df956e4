// The folder panel of the file browser (methods of FileBrowser): a tree of the source's
// folders from the backend's view, headed by an entry for all folders. Choosing an entry shows
// that folder's files and its sub-folders'; a node opens and closes without being chosen.

import {formatBytes, h, icon, replace, replaceKeeping, update} from '../dom.js';
import {locale, t} from '../i18n.js';

const MAX_INDENT = 8;

export const treeMethods = {
  // The panel's rows are kept from one drawing to the next, and so are their parts: the panel is
  // drawn again whenever the backend's view answers, and a row replaced between the press and
  // the release of a click would lose that click.
  renderTree() {
    const tree = this.view && Array.isArray(this.view.tree) ? this.view.tree : [];
    if (!this.opts.folderPanel || tree.length === 0) {
      replace(this.panel);
      this.panel.hidden = true;
      this.body.classList.remove('has-tree');
      return;
    }
    const kept = this.treeRows || new Map();
    this.treeRows = new Map();
    const row = (node, depth, parent) => {
      const key = node.path === null ? '' : node.path;
      const r = kept.get(key) || this.newTreeRow(node.path);
      this.treeRows.set(key, r);
      return this.drawTreeRow(r, node, depth, parent);
    };
    const rows = [row({path: null, name: t('list.allFolders', {n: this.view.inKinds || 0})}, 0, false)];
    const walk = (nodes, depth) => {
      for (const node of nodes) {
        const children = Array.isArray(node.children) ? node.children : [];
        rows.push(row(node, depth, children.length > 0));
        if (children.length > 0 && this.expanded.has(node.path)) walk(children, depth + 1);
      }
    };
    walk(tree, 0);
    if (!this.treeEl) this.treeEl = h('div', {class: 'tree', role: 'tree', 'aria-label': t('list.folders')});
    replaceKeeping(this.treeEl, rows);
    replaceKeeping(this.panel, this.treeEl);
    this.panel.hidden = false;
    this.body.classList.add('has-tree');
  },

  // The parts of the row of the folder `path` (null: all folders); its handlers read what the
  // row shows now.
  newTreeRow(path) {
    const all = path === null;
    const r = {node: null, parent: false, open: false};
    r.indent = h('span');
    r.twisty = h(
      'span',
      {
        role: 'button',
        on: {
          click: (e) => {
            e.stopPropagation();
            this.setOpen(r.node.path, !r.open);
          },
        },
      },
      icon('chevronRight', 14),
    );
    r.space = h('span', {class: 'twisty-space'});
    r.icon = icon(all ? 'tray' : 'folder', 16);
    r.name = h('span', {class: ['tree-name', all ? 'is-all' : null]});
    r.count = all ? null : h('span', {class: 'tree-count'});
    r.el = h(
      'button',
      {
        type: 'button',
        class: 'tree-row',
        role: 'treeitem',
        'data-path': all ? '' : path,
        on: {
          click: () => this.chooseFolder(r.node.path),
          keydown: (e) => this.treeKey(e, r.node, r.parent, r.open),
        },
      },
    );
    return r;
  },

  drawTreeRow(r, node, depth, parent) {
    const all = node.path === null;
    const selected = all ? this.folder === null : this.folder === node.path;
    const open = parent && this.expanded.has(node.path);
    r.node = node;
    r.parent = parent;
    r.open = open;
    update(r.el, {
      class: ['tree-row', selected ? 'is-selected' : null],
      'aria-level': depth + 1,
      'aria-selected': selected ? 'true' : 'false',
      'aria-expanded': parent ? (open ? 'true' : 'false') : null,
      tabIndex: selected ? 0 : -1,
      title: all
        ? null
        : t('list.folderTip', {path: node.path, n: node.fileCount || 0, size: formatBytes(node.bytes)}),
    });
    update(r.indent, {class: `indent-${Math.min(depth, MAX_INDENT)}`});
    if (parent) {
      update(r.twisty, {
        class: ['twisty', open ? 'is-open' : null],
        'aria-label': open ? t('list.collapse') : t('list.expand'),
      });
    }
    update(r.name, {text: node.name});
    if (r.count) update(r.count, {text: new Intl.NumberFormat(locale()).format(node.fileCount || 0)});
    return replaceKeeping(r.el, r.indent, parent ? r.twisty : r.space, r.icon, r.name, r.count);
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
