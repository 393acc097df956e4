// Runs inside the page of the smoke test, after the host's own script and before the page's.
// Every finding goes to the console (which the smoke executable writes out) as
// "QVX-SMOKE <what> <JSON>"; the driver script reads them.
(() => {
  const report = (what, value) => console.log(`QVX-SMOKE ${what} ${JSON.stringify(value)}`);
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(e.violatedDirective);
  });

  async function finish() {
    try {
      await window.qvxHost.invoke('qvx_smoke_snapshot');
      report('snapshot', true);
    } catch (e) {
      report('snapshot-failed', String(e));
    }
    report('quitting', true);
    window.qvxHost.invoke('qvx_quit');
  }

  document.addEventListener('visibilitychange', () => {
    report('visibility', document.visibilityState);
    // Give the page a moment to paint before the picture is taken.
    if (document.visibilityState === 'visible')
      requestAnimationFrame(() => requestAnimationFrame(finish));
  });

  window.addEventListener('load', async () => {
    report('loaded', location.href);
    report('initial-visibility', document.visibilityState);
    try {
      report('app-info', await window.qvxHost.invoke('qvx_app_info'));
    } catch (e) {
      report('app-info-failed', e);
    }

    // The policy refuses inline script and style attributes.
    const script = document.createElement('script');
    script.textContent = 'window.__qvxInlineRan = true;';
    document.head.appendChild(script);
    const box = document.createElement('div');
    box.setAttribute('style', 'width: 123px; height: 7px');
    document.body.appendChild(box);
    await new Promise((resolve) => setTimeout(resolve, 0));
    report('inline-script-ran', window.__qvxInlineRan === true);
    report('style-attribute-applied', box.getBoundingClientRect().width === 123);
    report('violations', violations);

    // A call the host refuses rejects with a text.
    try {
      await window.qvxHost.invoke('qvx_no_such_command');
      report('unknown-command', 'resolved');
    } catch (e) {
      report('unknown-command', e);
    }

    // An event the backend sends reaches the page before the answer of the call that caused it.
    const order = [];
    await window.qvxHost.listen('qvx://settings-changed', (record) => {
      order.push('event');
      report('settings-changed', record.payload);
    });
    const settings = await window.qvxHost.invoke('qvx_settings_get');
    await window.qvxHost.invoke('qvx_settings_set', {settings});
    order.push('reply');
    report('order', order);

    // The interface itself has booted: its language, its frame and the home screen's cards.
    await new Promise((resolve) => {
      if (document.body.classList.contains('is-ready')) return resolve();
      const watch = new MutationObserver(() => {
        if (!document.body.classList.contains('is-ready')) return;
        watch.disconnect();
        resolve();
      });
      watch.observe(document.body, {attributes: true, attributeFilter: ['class']});
    });
    report('interface-ready', {
      lang: document.documentElement.lang,
      cards: document.querySelectorAll('.home-cards .action-card').length,
      bootError: document.querySelector('.boot-error') !== null,
    });
    report('ready', true);
  });
})();
