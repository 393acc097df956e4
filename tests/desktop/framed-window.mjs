// Under a window manager, which frames the window with a title bar and borders, on a small screen
// whose desktop text is scaled by 2: the window, frame included, lies within the screen's work
// area, so its foot is not off the screen. Each screen size is a test file of its own (one X
// server each): framed-window-*.test.mjs.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {eventually, openDesktop, useScreen, useWindowManager} from './harness.mjs';

export function framedWindowFits(screen) {
  useScreen(screen);
  useWindowManager();

  test(`at a text scale of 2 under a window manager on ${screen.width} by ${screen.height}, the framed window fits the work area`, async (t) => {
    const app = await openDesktop(t, {env: {GDK_DPI_SCALE: '2'}});
    await app.find('.home-cards .action-card.is-primary');
    let seen = null;
    await eventually(async () => {
      seen = await app.frame();
      const {frame, area} = seen;
      return area && frame.top > 0 && frame.x >= area.x && frame.y >= area.y &&
        frame.x + frame.width <= area.x + area.width && frame.y + frame.height <= area.y + area.height;
    }, {what: 'the framed window within the work area', timeout: 20000}).catch((e) => {
      throw new Error(`${e.message}; ${JSON.stringify(seen)}`);
    });
    // The window still takes all the height the work area has: its scaled minimum is larger.
    assert.ok(seen.frame.height >= seen.area.height - 1, JSON.stringify(seen));
    assert.deepEqual(app.pageErrors(), []);
  });
}
