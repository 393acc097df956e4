// The window under every kind of locale a user's session may have: C, C.UTF-8, POSIX, none at
// all (minimal systems, containers, services), Brazilian Portuguese and US English. The web
// view takes its language from the process's locale, so this is where a locale name that is
// not a language tag reaches the page: with the mock phone of 4 photos, "Download from device"
// must list the 4 files, their count and the download bar, with no error in the page. Their
// dates follow the system's locale where there is one, else the interface language (without a
// locale the web view would say "en-US" under a Portuguese interface).
//
// The cases come in groups, each run by a small locale-*.test.mjs file of its own (one CTest
// entry each): every case starts the program, and eleven starts in a row neared the entry's time
// limit on a busy machine.
import assert from 'node:assert/strict';
import path from 'node:path';
import {test} from 'node:test';

import {makePhoneFolder} from './fixtures.mjs';
import {expectEventually, openDesktop} from './harness.mjs';

// `dates`: the locale the list's dates are written in. Keyed by group.
const CASES = {
  'c-utf8': [
    {lang: 'C.UTF-8', language: 'en', dates: 'en'},
    {lang: 'C.UTF-8', language: null, dates: 'pt'},
  ],
  c: [
    {lang: 'C', language: 'en', dates: 'en'},
    {lang: 'POSIX', language: 'en', dates: 'en'},
    {lang: 'C', language: 'pt', dates: 'pt'},
  ],
  unset: [
    {lang: null, language: 'en', dates: 'en'},
    {lang: null, language: null, dates: 'pt'},
  ],
  named: [
    {lang: 'pt_BR.UTF-8', language: null, dates: 'pt'},
    {lang: 'en_US.UTF-8', language: null, dates: 'en'},
  ],
  crossed: [
    {lang: 'en_US.UTF-8', language: 'pt', dates: 'en'},
    {lang: 'pt_BR.UTF-8', language: 'en', dates: 'pt'},
  ],
};

// How the list writes a date and time (the locale's date in digits with a two-digit year, then
// its short time).
const DATES = {en: /^\d{2}\/\d{2}\/\d{2} \d{1,2}:\d{2}\s[AP]M$/, pt: /^\d{2}\/\d{2}\/\d{2} \d{2}:\d{2}$/};

const WORDS = {
  en: {card: 'Download from device', counter: '4 files in the current filter — 0 selected'},
  pt: {card: 'Baixar do aparelho', counter: /^4 arquivos/},
};

// The tests of one group of cases.
export function localeCases(group) {
  for (const c of CASES[group]) localeCase(c);
}

function localeCase(c) {
  // LANGUAGE unset: the interface's language follows LANG (C and POSIX count as none, hence
  // Portuguese).
  const english = c.language === 'en' || (c.language === null && c.lang === 'en_US.UTF-8');
  const words = english ? WORDS.en : WORDS.pt;
  test(`LANG=${c.lang ?? '(unset)'} LANGUAGE=${c.language ?? '(unset)'}: the phone's 4 photos are listed, dates in ${c.dates}`, async (t) => {
    const app = await openDesktop(t, {
      lang: c.lang,
      language: c.language,
      prepare: (dirs) => makePhoneFolder(path.join(dirs.home, 'phone'), 'DCIM/Camera', 4),
      mockDevice: (dirs) => path.join(dirs.home, 'phone'),
    });
    t.diagnostic(`the web view's language: ${await app.evaluate(() => navigator.language)}`);
    await app.click('.home-cards .action-card', {text: new RegExp(words.card)});
    await expectEventually(() => app.count('.vt-row'), 4);
    await expectEventually(async () => (await app.texts('.list-counter'))[0], words.counter);
    assert.deepEqual(await app.texts('.vt-row .file-name'), ['IMG_1000.jpg', 'IMG_1001.jpg', 'IMG_1002.jpg', 'IMG_1003.jpg']);
    assert.match((await app.texts('.vt-row .col-date'))[0], DATES[c.dates]);
    assert.deepEqual(app.pageErrors(), []);
  });
}
