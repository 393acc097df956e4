// The screen stack. One screen at a time is mounted into the main area; the screens it covered
// wait on the back stack (transient ones, such as working screens, are never kept there); exit
// hooks clean a flow up when the user abandons it (going home).
//
// A screen is a plain object that keeps its own state: `mount(root)` (required), `unmount()`,
// `layout` ("fill": the main area does not scroll and its content fills the height), `transient`
// and `isHome`. Going back mounts the same object again, with what it already had.
//
// The screen registry lets flows start one another without importing each other's modules:
// a screen module registers its entry points by name when it loads (`registerScreen`), and any
// module opens them by name (`openScreen`). Names in use:
//   "device"    startDeviceFlow()                 (the device flow)
//   "folder"    startFolderFlow(options?)         (the folder rename flow; options hand it a batch)
//   "external"  startExternalFlow()               (the external drive flow)
//   "settings"  openSettings(tab?)                (the settings dialog)

import {invoke} from './bridge.js';

let root = null;
let current = null;
let stack = [];
const exitHooks = new Set();
let makeHome = null;
let home = null;
let onChanged = null;

const registry = new Map();

// Registers `open` under `name` (a later registration of the same name replaces it).
export function registerScreen(name, open) {
  registry.set(name, open);
}

// Whether a screen or flow is registered under `name`.
export function hasScreen(name) {
  return registry.has(name);
}

// Opens the screen or flow registered under `name` with `args`; what its entry point returns.
// Throws when nothing is registered under that name.
export function openScreen(name, ...args) {
  const open = registry.get(name);
  if (!open) throw new Error(`no screen is registered as "${name}"`);
  return open(...args);
}

// Sets the main area, the factory of home screens and the callback told of each mounted screen.
export function initNav(rootEl, homeFactory, changed) {
  root = rootEl;
  makeHome = homeFactory;
  onChanged = changed;
}

function mount(screen) {
  if (current && typeof current.unmount === 'function') current.unmount();
  current = screen;
  while (root.firstChild) root.removeChild(root.firstChild);
  root.className = screen.layout === 'fill' ? 'main main-fill' : 'main main-scroll';
  root.scrollTop = 0;
  screen.mount(root);
  if (onChanged) onChanged(screen);
  // The new screen's title takes the focus, for keyboard and screen-reader users.
  focusTitle(root);
}

// Gives the focus to the first title (matching `selector`) inside `root`, when there is one.
export function focusTitle(root, selector = 'h1, h2') {
  const heading = root.querySelector(selector);
  if (heading) {
    heading.tabIndex = -1;
    heading.focus({preventScroll: true});
  }
}

// Shows `screen` over the current one, which goes on the back stack unless it is transient or
// `options.replace` is true.
export function show(screen, options = {}) {
  if (current && !options.replace && !current.transient) stack.push(current);
  mount(screen);
}

export function canGoBack() {
  return stack.length > 0;
}

// One step back; onto the home screen (or with nothing to go back to) it abandons the flow.
export function back() {
  const previous = stack.pop();
  if (previous && previous !== home) mount(previous);
  else goHome();
}

// Takes `screen` off the back stack (its first occurrence) without mounting anything.
export function forget(screen) {
  const i = stack.indexOf(screen);
  if (i >= 0) stack.splice(i, 1);
}

// No way back from here on (files were changed).
export function clearHistory() {
  stack = [];
}

// Registers a clean-up that runs when the flow is abandoned; returns the function that removes it.
export function onExit(fn) {
  exitHooks.add(fn);
  return () => exitHooks.delete(fn);
}

// Abandons the current flow: its exit hooks run, the stack empties and a new home screen shows.
export function goHome() {
  for (const fn of Array.from(exitHooks)) {
    try {
      fn();
    } catch (e) {
      console.error('exit hook failed:', e);
    }
  }
  exitHooks.clear();
  stack = [];
  home = makeHome();
  mount(home);
}

export function currentScreen() {
  return current;
}

// Hides the window; the application keeps running in the notification area.
export function closeWindow() {
  return invoke('qvx_window_hide');
}

export function quitApp() {
  return invoke('qvx_quit');
}
