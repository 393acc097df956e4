// The waiting screen of the folder scan and of the rename apply: an orb with an icon, a title,
// phrases that take turns until the backend names the phase, and an optional progress bar.
import {h, icon, replace} from '../dom.js';
import {t} from '../i18n.js';
import {button, progressBar, spinner} from '../ui.js';

const PHRASE_MS = 1600;

// {iconName, title, phrases, onCancel} -> a transient screen with `setPhase(text, progress)`;
// `progress` is [done, total] or absent.
export function workingScreen({iconName, title, phrases = [], onCancel}) {
  let fixed = null;
  let progress = null;
  let index = 0;
  let timer = null;
  let phraseEl = null;
  let progressEl = null;

  const showPhrase = (text) => {
    if (!phraseEl) return;
    phraseEl.classList.remove('is-in');
    void phraseEl.offsetWidth;  // restart the fade-in
    phraseEl.textContent = text;
    phraseEl.classList.add('is-in');
  };
  const paintProgress = () => {
    if (!progressEl) return;
    if (progress) replace(progressEl, progressBar(progress[0], progress[1], fixed || ''));
    else replace(progressEl);
  };
  const stopTimer = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };

  return {
    transient: true,
    mount(root) {
      phraseEl = h('p', {class: 'working-phrase muted is-in', 'aria-live': 'polite',
        text: fixed !== null ? fixed : (phrases[0] || '')});
      progressEl = h('div', {class: 'working-bar'});
      root.append(h('section', {class: 'screen screen-center working'},
          h('div', {class: ['working-orb', iconName === 'swap' && 'is-spin']}, icon(iconName, 40)),
          h('h1', {class: 'title', text: title}),
          phraseEl,
          progressEl,
          spinner('sm'),
          onCancel ? h('div', {class: 'actions is-centered'},
              button(t('common.cancel'), {onClick: onCancel})) : null));
      paintProgress();
      if (fixed === null && phrases.length >= 2) {
        timer = setInterval(() => {
          if (fixed !== null) return stopTimer();
          index = (index + 1) % phrases.length;
          showPhrase(phrases[index]);
        }, PHRASE_MS);
      }
    },
    unmount() {
      stopTimer();
      phraseEl = null;
      progressEl = null;
    },
    setPhase(text, prog) {
      fixed = text;
      progress = prog || null;
      stopTimer();
      if (phraseEl) phraseEl.textContent = text;
      paintProgress();
    },
  };
}
