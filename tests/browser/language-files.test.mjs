// The two language files: the same keys in the same order, the same placeholders for every
// key, every key a screen builds from a value of the system, and the blanks that join texts.
import assert from 'node:assert/strict';
import {readFile} from 'node:fs/promises';
import {test} from 'node:test';

const load = async (name) => {
  const text = await readFile(new URL(`../../ui/i18n/${name}.json`, import.meta.url), 'utf8');
  assert.notEqual(text.charCodeAt(0), 0xfeff, `${name}.json starts with a byte-order mark`);
  return {text, table: JSON.parse(text)};
};

const placeholders = (text) => [...new Set([...text.matchAll(/\{(\w+)(?:\|[^{}]*)?\}/g)].map((m) => m[1]))].sort();

test('both files hold the same keys, in the same order, each a text', async () => {
  const pt = await load('pt-BR');
  const en = await load('en');
  assert.deepEqual(Object.keys(en.table), Object.keys(pt.table));
  for (const {text, table} of [pt, en]) {
    // No key appears twice (JSON.parse would keep the last one silently).
    const keys = [...text.matchAll(/^\s*"([^"]+)":/gm)].map((m) => m[1]);
    assert.equal(keys.length, Object.keys(table).length);
    for (const [key, value] of Object.entries(table)) {
      assert.equal(typeof value, 'string', key);
      assert.match(key, /^[a-z][A-Za-z0-9]*(\.[a-z][A-Za-z0-9]*){1,3}$/, key);
    }
  }
});

test('every key has the same placeholders in both languages', async () => {
  const pt = (await load('pt-BR')).table;
  const en = (await load('en')).table;
  for (const key of Object.keys(pt)) assert.deepEqual(placeholders(en[key]), placeholders(pt[key]), key);
});

test('keys built from values of the system exist for every value', async () => {
  const pt = (await load('pt-BR')).table;
  const families = {
    kind: ['photo', 'video', 'audio', 'document', 'other'],
    category: ['media', 'audio', 'document', 'other'],
    org: ['none', 'byDay', 'byMonth', 'byMonthDay', 'byYear', 'byYearMonth', 'byYearMonthDay'],
    'scan.phase': ['looking', 'dates', 'livePhoto', 'names'],
    'drive.kind': ['removable', 'external', 'volume'],
    dup: ['keepExisting', 'keepIncoming', 'keepBoth'],
  };
  for (const [family, values] of Object.entries(families)) {
    for (const value of values) assert.ok(`${family}.${value}` in pt, `${family}.${value}`);
  }
});

test('texts that are appended to others keep their joining blanks', async () => {
  for (const name of ['pt-BR', 'en']) {
    const table = (await load(name)).table;
    for (const key of [
      'review.exp.outOfScopeExtra',
      'apply.confirm.heicDelete',
      'apply.confirm.heicKeep',
      'apply.confirm.continue',
      'done.undo.jpgDeleted',
      'done.undo.stayJpg',
    ]) {
      assert.match(table[key], /^ \S/, `${name} ${key}`);
    }
    assert.match(table['applyMode.defaultIn'], /\S $/, `${name} applyMode.defaultIn`);
  }
});
