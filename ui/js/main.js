// A placeholder page until the interface arrives: it shows what `qvx_app_info` answers and
// every event the backend sends, which proves the command and event bridge end to end.
import {EVENTS, errorText, invoke, on, preListen} from './bridge.js';

const info = document.getElementById('info');
const status = document.getElementById('status');
const events = document.getElementById('events');

function row(key, value) {
  const dt = document.createElement('dt');
  dt.textContent = key;
  const dd = document.createElement('dd');
  dd.textContent = value;
  info.append(dt, dd);
}

function showEvent(name, payload) {
  const item = document.createElement('li');
  item.textContent = `${new Date().toLocaleTimeString()} ${name} ${JSON.stringify(payload)}`;
  events.prepend(item);
  while (events.children.length > 50) events.lastElementChild.remove();
}

async function boot() {
  preListen();
  for (const name of EVENTS) on(name, (payload) => showEvent(name, payload));
  try {
    const record = await invoke('qvx_app_info');
    for (const [key, value] of Object.entries(record)) row(key, String(value));
    status.textContent = 'ok';
  } catch (e) {
    status.textContent = errorText(e);
    status.classList.add('error');
  }
}

boot();
