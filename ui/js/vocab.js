// The interface's fixed vocabulary: how the page speaks of the connected phone (an iPhone by its
// name and with Apple's hints, every other phone with the generic noun and Android's hints, so
// that an Android owner is never told about iCloud or "Trust"), the guess of the phone's family
// before one is open, and the ordered lists of file kinds, rename categories and date
// organisations with their labels. No state; texts are looked up at each call.

import {t} from './i18n.js';

export const KINDS = ['photo', 'video', 'audio', 'document', 'other'];

export const CATEGORIES = [
  {key: 'media', kinds: ['photo', 'video']},
  {key: 'audio', kinds: ['audio']},
  {key: 'document', kinds: ['document']},
  {key: 'other', kinds: ['other']},
];

export const ORGANIZATIONS = [
  'none',
  'byDay',
  'byMonth',
  'byMonthDay',
  'byYear',
  'byYearMonth',
  'byYearMonthDay',
];

const IPHONE = 'iPhone';

// The words for a phone of `kind` ("iphone" or anything else) and an optional name.
export function vocab(kind, name) {
  const apple = kind === 'iphone';
  const named = typeof name === 'string' && name !== '' ? name : null;
  if (apple) {
    return {
      apple: true,
      noun: IPHONE,
      nounCap: IPHONE,
      subject: named || IPHONE,
      downloadTitle: t('home.device.titleIphone'),
      unlockHint: t('device.unlockHint.iphone'),
      connectHint: t('device.connectHint.iphone'),
      deleteWarning: t('device.deleteWarning.iphone'),
      emptyCatalogHint: t('device.emptyCatalog.iphone'),
      mentionsICloud: true,
    };
  }
  return {
    apple: false,
    noun: t('device.noun'),
    nounCap: t('device.nounCap'),
    subject: named || t('device.noun'),
    downloadTitle: t('home.device.title'),
    unlockHint: t('device.unlockHint.android'),
    connectHint: t('device.connectHint.android'),
    deleteWarning: t('device.deleteWarning.android'),
    emptyCatalogHint: t('device.emptyCatalog.android'),
    mentionsICloud: false,
  };
}

// The family to assume before a phone is open, from {devices, chargeOnly}: the one connected
// device's kind, else the one charge-only phone's kind, else "unknown".
export function guessKind(lists) {
  const devices = lists && Array.isArray(lists.devices) ? lists.devices : [];
  const chargeOnly = lists && Array.isArray(lists.chargeOnly) ? lists.chargeOnly : [];
  if (devices.length === 1) return devices[0].kind;
  if (devices.length === 0 && chargeOnly.length === 1) return chargeOnly[0].kind;
  return 'unknown';
}

export function kindLabel(kind) {
  return t(`kind.${kind}`);
}

export function categoryLabel(key) {
  return t(`category.${key}`);
}

export function organizationLabel(org) {
  return t(`org.${org}`);
}

// The warning under every HEIC-to-JPG choice; its second sentence follows the delete switch.
export function heicWarning(deletesOriginal) {
  return `${t('heic.warning')} ${t(deletesOriginal ? 'heic.deleteOriginal' : 'heic.keepOriginal')}`;
}

function two(n) {
  return n < 10 ? `0${n}` : String(n);
}

// The date sub-folder of a file taken at `date` (ISO 8601) under organisation `org`, in the
// computer's time zone, with "/" between folder levels; empty when there is none.
export function organizationSubfolder(date, org) {
  if (!date || org === 'none') return '';
  const d = new Date(date);
  if (Number.isNaN(d.getTime())) return '';
  const y = String(d.getFullYear());
  const m = two(d.getMonth() + 1);
  const day = two(d.getDate());
  switch (org) {
    case 'byDay':
      return `${y}-${m}-${day}`;
    case 'byMonth':
      return `${y}-${m}`;
    case 'byMonthDay':
      return `${y}-${m}/${day}`;
    case 'byYear':
      return y;
    case 'byYearMonth':
      return `${y}/${m}`;
    case 'byYearMonthDay':
      return `${y}/${m}/${day}`;
    default:
      return '';
  }
}
