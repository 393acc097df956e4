// Not part of the suite: walks the desktop window's main screens (home, the device list, the
// drive list, the settings) in both languages under LANG=C.UTF-8, at 640 by 480 and 900 by 640,
// and saves each as a PNG into the folder QVX_SCREENSHOTS names, for a person to look at.
//   QVX_DESKTOP_BIN=build/app/quonderavelix QVX_SCREENSHOTS=/tmp/shots node tests/desktop/screenshots.mjs
import {mkdir} from 'node:fs/promises';
import path from 'node:path';

import {makeFolder, makePhoneFolder} from './fixtures.mjs';
import {openDesktop} from './harness.mjs';

const OUT = process.env.QVX_SCREENSHOTS || '/tmp/qvx-desktop-shots';
const WORDS = {
  en: {device: /Download from device/, drive: /Download from an external drive/, pick: 'Choose a folder…',
    back: 'Back', settings: 'Settings'},
  pt: {device: /Baixar do aparelho/, drive: /Baixar de um drive externo/, pick: 'Escolher uma pasta…',
    back: 'Voltar', settings: 'Configurações'},
};

await mkdir(OUT, {recursive: true});
const cleanups = [];
const t = {after: (fn) => cleanups.push(fn), passed: true, name: 'screenshots'};
try {
  for (const language of ['en', 'pt']) {
    for (const size of [{width: 640, height: 480}, {width: 900, height: 640}]) {
      const words = WORDS[language];
      const app = await openDesktop(t, {
        language,
        lang: 'C.UTF-8',
        size,
        prepare: async (dirs) => {
          await makePhoneFolder(path.join(dirs.home, 'phone'), 'DCIM/Camera', 12);
          const card = {};
          for (let i = 0; i < 12; i += 1) card[`DCIM/IMG_${2000 + i}.jpg`] = '2024:03:05 14:30:15';
          await makeFolder(path.join(dirs.home, 'Card'), card);
        },
        mockDevice: (dirs) => path.join(dirs.home, 'phone'),
      });
      const shot = (name) => app.screenshot(path.join(OUT, `${language}-${size.width}x${size.height}-${name}.png`));
      await shot('home');
      await app.click('.home-cards .action-card', {text: words.device});
      await app.waitFor('.vt-row');
      await app.waitGone('.read-status .spinner');
      await shot('device');
      await app.click('button', {text: words.back});
      await app.click('.home-cards .action-card', {text: words.drive});
      await app.answerNextDialog(path.join(app.dirs.home, 'Card'));
      await app.click('button', {text: words.pick});
      await app.waitFor('.vt-row');
      await shot('drive');
      await app.click('button', {text: words.back});
      await app.click('button', {text: words.settings});
      await app.waitFor('dialog[open]');
      await shot('settings');
      await app.stop();
    }
  }
} finally {
  for (const fn of cleanups.reverse()) await fn();
}
console.log(`screenshots in ${OUT}`);
