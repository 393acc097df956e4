// A small screen (1024 by 768) whose desktop text is scaled by 2: the window fits the screen
// (its minimum too), and the page, drawn twice as large, shows the narrow layout filling its
// frame: the home screen's three cards in view, and the device list with several rows and no
// blank band below them. A screenshot of each is kept in the artifacts folder.
import assert from 'node:assert/strict';
import {mkdir} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {makePhoneFolder} from './fixtures.mjs';
import {eventually, openDesktop, useScreen} from './harness.mjs';

const SCREEN = {width: 1024, height: 768};
const ARTIFACTS = process.env.QVX_DESKTOP_ARTIFACTS || '';
useScreen(SCREEN);

async function keep(app, name) {
  if (!ARTIFACTS) return;
  await mkdir(ARTIFACTS, {recursive: true});
  await app.screenshot(path.join(ARTIFACTS, `small-screen-${name}.png`));
}

test('at a text scale of 2 on a 1024 by 768 screen, the window fits the screen and the narrow layout fills it', async (t) => {
  const app = await openDesktop(t, {
    language: 'pt',
    prepare: (dirs) => makePhoneFolder(path.join(dirs.home, 'phone'), 'DCIM/Camera', 30),
    mockDevice: (dirs) => path.join(dirs.home, 'phone'),
    env: {GDK_DPI_SCALE: '2'},
  });
  const rect = await app.session.windowRect();
  assert.ok(rect.width <= SCREEN.width && rect.height <= SCREEN.height, `the window: ${JSON.stringify(rect)}`);
  const page = await app.viewport();
  const inPage = (box) => box && box.height > 0 && box.y >= -0.5 && box.y + box.height <= page.height + 0.5;

  // The three cards of the home screen in view.
  await app.find('.home-cards .action-card.is-primary .card-sub.is-live');
  await eventually(async () => {
    const cards = await app.boxes('.home-cards .action-card');
    return cards.length === 3 && cards.every(inPage);
  }, {what: 'the three home cards in the window'}).catch(async (e) => {
    await keep(app, 'home-failed');
    throw e;
  });
  await keep(app, 'home');

  // The device list: several whole rows in view, and the list reaches the foot of its frame.
  // (WebDriver's pointer does not follow the page's scale: the card is pressed from the page.)
  await app.evaluate(() => document.querySelector('.home-cards .action-card.is-primary').click());
  await eventually(async () => (await app.count('.vt-row')) >= 5, {what: 'the list rows'});
  await app.waitGone('.read-status .spinner');
  await eventually(() => app.evaluate(() => {
    const box = document.querySelector('.file-browser .vtable-scroll');
    if (!box) return false;
    const b = box.getBoundingClientRect();
    const head = box.querySelector('thead').getBoundingClientRect();
    const whole = Array.from(box.querySelectorAll('.vt-row')).filter((row) => {
      const r = row.getBoundingClientRect();
      return r.top >= head.bottom - 0.5 && r.bottom <= Math.min(b.bottom, innerHeight) + 0.5;
    });
    // Rows down to the frame's foot: no more than a row's height of it left blank.
    const last = whole.length ? whole[whole.length - 1].getBoundingClientRect().bottom : head.bottom;
    return whole.length >= 3 && Math.min(b.bottom, innerHeight) - last <= 44 + 1;
  }), {what: 'three whole rows of the list and no blank band below them'}).catch(async (e) => {
    await keep(app, 'list-failed');
    throw e;
  });
  await keep(app, 'list');
  assert.deepEqual(app.pageErrors(), []);
});
