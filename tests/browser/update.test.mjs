// The update status in the page, against the real update service talking to the test host's
// in-memory update server: a check from the settings dialog, the ready version's banner on the
// home screen with Not now, and the restart that installs it.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {expectEventually, openApp} from './harness.mjs';

// Runs a check and resolves once the status has gone through "verificando" to `tipo`.
function checkUntil(page, tipo) {
  return page.evaluate(async (wanted) => {
    const {invoke, on} = await import('/js/bridge.js');
    await new Promise((resolve, reject) => {
      let checking = false;
      const off = on('qvx://update', (state) => {
        if (state.tipo === 'verificando') checking = true;
        else if (checking && state.tipo === wanted) {
          off();
          resolve();
        }
      });
      invoke('qvx_update_check').catch(reject);
    });
  }, tipo);
}

async function openUpdates(page) {
  await page.getByRole('button', {name: 'Settings'}).click();
  const dialog = page.getByRole('dialog', {name: 'Settings'});
  await dialog.getByRole('heading', {name: 'Updates'}).waitFor();
  return dialog;
}

test('a check without a newer version says so, with the time of the check', async (t) => {
  const {page} = await openApp(t);
  const dialog = await openUpdates(page);
  await dialog.getByText('You are on version 1.7.2.').waitFor();
  await expectEventually(() => dialog.getByText('Last check:', {exact: false}).count(), 0);
  await dialog.getByRole('button', {name: 'Check for updates'}).click();
  await dialog.getByText('You have the latest version (1.7.2).').waitFor();
  await dialog.getByText('Last check:', {exact: false}).waitFor();
  await expectEventually(() => dialog.getByRole('button', {name: 'Restart now'}).count(), 0);
});

test('a ready version shows in the dialog and as a banner that Not now hides for that version', async (t) => {
  const {page, offerUpdate} = await openApp(t);
  await expectEventually(() => page.locator('.update-banner').count(), 0);
  await offerUpdate('1.8.0');
  const dialog = await openUpdates(page);
  await dialog.getByRole('button', {name: 'Check for updates'}).click();
  await dialog.getByText('Version 1.8.0 is ready. It is installed when the app restarts.').waitFor();
  await dialog.getByRole('button', {name: 'Restart now'}).waitFor();
  await page.keyboard.press('Escape');

  // The banner appeared on the home screen behind the dialog, without a reload.
  const banner = page.locator('.update-banner');
  await banner.getByText('Version 1.8.0 is ready to install').waitFor();
  await banner.getByRole('button', {name: 'Not now'}).click();
  await banner.waitFor({state: 'detached'});

  // The same version again stays hidden; a newer one shows the banner again.
  await checkUntil(page, 'pronta');
  await expectEventually(() => page.locator('.update-banner').count(), 0);
  await offerUpdate('1.9.0');
  await checkUntil(page, 'pronta');
  await page.locator('.update-banner', {hasText: 'Version 1.9.0 is ready to install'}).waitFor();
});

test('Restart now ends the application so that the ready version installs', async (t) => {
  const {page, app, offerUpdate} = await openApp(t);
  // Without a ready version the restart is refused with its own error.
  const refused = await page.evaluate(() => window.qvxHost.invoke('qvx_update_restart', {}).catch((e) => e));
  assert.equal(refused.code, 'noUpdate');

  await offerUpdate('2.0.0');
  await checkUntil(page, 'pronta');
  const banner = page.locator('.update-banner');
  await banner.getByText('Version 2.0.0 is ready to install').waitFor();
  await banner.getByRole('button', {name: 'Restart now'}).click();
  const {code} = await app.exited;
  assert.equal(code, 0);
});

test('a build without updates says only that, and where new versions come from', async (t) => {
  const {page, emit} = await openApp(t, {language: 'pt'});
  await emit('qvx://update', {tipo: 'indisponivel', versaoAtual: '1.7.2', ultimaVerificacao: null});
  await page.getByRole('button', {name: 'Configurações'}).click();
  const dialog = page.getByRole('dialog', {name: 'Configurações'});
  const group = dialog.locator('.settings-group', {has: page.getByRole('heading', {name: 'Atualizações'})});
  await group.getByText('As atualizações não estão disponíveis nesta versão do aplicativo.').waitFor();
  await group.getByText('Versões novas chegam por onde você instalou o app', {exact: false}).waitFor();
  // Nothing about a daily check that never happens, and no button to ask for one.
  await expectEventually(() => group.getByText('uma vez por dia', {exact: false}).count(), 0);
  await expectEventually(() => group.getByRole('button').count(), 0);
});
