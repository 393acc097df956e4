// The rows of the rename flow's summary lists (the review's categories and the result's
// counts): an icon, a label with an optional detail, a count, and a chevron when the row opens
// something.
import {h, icon} from '../dom.js';
import {locale} from '../i18n.js';

export function formatCount(n) {
  return new Intl.NumberFormat(locale()).format(n || 0);
}

// A row of the review's category list or of the result list: icon, label with an optional
// detail, a count, and a chevron when it opens something.
export function summaryRow({iconName, label, detail, countText, zero, highlight, tip, onClick,
  onHover}) {
  const content = [
    h('span', {class: 'summary-icon'}, icon(iconName, 18)),
    h('span', {class: 'summary-texts'}, h('span', {text: label}),
        detail ? h('span', {class: 'summary-detail', text: detail}) : null),
    h('span', {class: 'summary-count', text: countText}),
    onClick ? h('span', {class: 'summary-chevron'}, icon('chevronRight', 16)) : h('span'),
  ];
  const cls = ['summary-row', zero && 'is-zero', highlight && 'is-highlight',
    onClick && 'is-clickable'];
  const hover = onHover ? {
    mouseenter: () => onHover(true), mouseleave: () => onHover(false),
    focus: () => onHover(true), blur: () => onHover(false),
  } : {};
  if (!onClick) return h('div', {class: cls, on: hover}, content);
  return h('button', {type: 'button', class: cls, title: tip,
    on: {...hover, click: onClick}}, content);
}
