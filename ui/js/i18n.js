// Text lookup. The Portuguese file is the source of every text; the English file is laid over
// it, so a key missing in English shows its Portuguese text instead of breaking the page. The
// language is chosen once at boot (`initI18n`) and never changes while the page is open.

let lang = 'pt-BR';
let base = {};
let current = base;

const numberFormats = new Map();

async function load(name) {
  const response = await fetch(new URL(`../i18n/${name}.json`, import.meta.url));
  if (!response.ok) throw new Error(`i18n ${name}: ${response.status}`);
  const table = await response.json();
  if (!table || typeof table !== 'object' || Array.isArray(table)) {
    throw new Error(`i18n ${name}: not a table of texts`);
  }
  return table;
}

// Chooses the language ("en" only for exactly "en", else "pt-BR") and loads its texts. Rejects
// when the Portuguese file cannot be loaded; an English file that cannot be loaded leaves every
// text in Portuguese.
export async function initI18n(language) {
  lang = language === 'en' ? 'en' : 'pt-BR';
  base = await load('pt-BR');
  if (lang === 'en') {
    try {
      current = await load('en');
    } catch {
      current = {};
    }
  } else {
    current = base;
  }
  document.documentElement.lang = lang;
}

// "en" or "pt-BR".
export function getLang() {
  return lang;
}

// The locale of numbers and dates: the web view's own language when it is a language tag, else
// the interface language's. A web view takes its language from the process's locale, which under
// C or POSIX (or no LANG at all) is "C": not a tag, and every Intl object built from it throws.
let systemLocale;
export function locale() {
  if (systemLocale === undefined) systemLocale = validTag(typeof navigator !== 'undefined' ? navigator.language : '');
  return systemLocale || (lang === 'en' ? 'en-US' : 'pt-BR');
}

function validTag(name) {
  if (typeof name !== 'string' || name === '') return '';
  try {
    const [tag] = Intl.getCanonicalLocales(name);
    // A tag the engine knows no data for falls back silently; one it cannot parse throws above.
    return tag || '';
  } catch {
    return '';
  }
}

function formatNumber(value) {
  const loc = locale();
  let format = numberFormats.get(loc);
  if (!format) {
    format = new Intl.NumberFormat(loc);
    numberFormats.set(loc, format);
  }
  return format.format(value);
}

function own(table, key) {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

// The text of `key` with its placeholders ("{n}") filled from `vars`: numbers are formatted for
// the locale, anything else is inserted as text; a placeholder without a value stays as written.
// A word that follows a count is written "{n|file|files}": the first form when n is 1, else the
// second (both languages write the singular for one alone and the plural otherwise, none
// included). A key that neither file has shows as itself (with a console warning).
export function t(key, vars) {
  let text = own(current, key);
  if (text === undefined || text === null) text = own(base, key);
  if (text === undefined || text === null) {
    console.warn('i18n: chave ausente', key);
    text = key;
  }
  text = String(text);
  if (vars === undefined || vars === null) return text;
  const has = (name) => Object.prototype.hasOwnProperty.call(vars, name);
  text = text.replace(/\{(\w+)\|([^{}|]*)\|([^{}|]*)\}/g, (whole, name, one, other) =>
    has(name) ? (Number(vars[name]) === 1 ? one : other) : whole,
  );
  return text.replace(/\{(\w+)\}/g, (whole, name) => {
    if (!Object.prototype.hasOwnProperty.call(vars, name)) return whole;
    const value = vars[name];
    return typeof value === 'number' ? formatNumber(value) : String(value);
  });
}
