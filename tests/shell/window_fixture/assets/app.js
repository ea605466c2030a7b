// Calls commands through the bridge and publishes what it got with push_output.
const bridge = window.webkit.messageHandlers.valdrin;
const call = (cmd, args) => bridge.postMessage(args === undefined ? { cmd } : { cmd, args });
const params = new URLSearchParams(location.search);

// Tells the test's WebSocket sink something while the command thread is busy.
function tell(text) {
  const ws = new WebSocket(params.get('ws'));
  ws.onopen = () => { ws.send(JSON.stringify({ type: 'output', payload: { progress: text } })); ws.close(); };
}

async function storageOnly() {
  const storage = localStorage.getItem('probe');
  await call('push_output', { payload: { fixture: { storage } } });
}

async function everything() {
  const r = {};
  // open_in_browser waits on a handler on the command thread that the test holds until
  // the title has come: the main loop must answer the window title meanwhile.
  const order = [];
  const open = call('open_in_browser', { url: params.get('url') }).then((v) => { order.push('open_in_browser'); return v; });
  const title = call('plugin:window|title', {}).then((v) => { order.push('title'); tell('title answered'); return v; });
  r.open = await open;
  r.title = await title;
  r.order = order;
  r.visible = await call('plugin:window|is_visible');
  r.center = await call('plugin:window|center', {});
  r.create = await call('plugin:window|create', {});
  r.attention = await call('plugin:window|request_user_attention', {});
  r.unknown = await call('no_such_command', {});
  r.capital = await call('Push_output', { payload: 1 });
  r.missing = await call('push_output', {});
  r.eventLog = await call('get_event_log');
  r.notObject = await bridge.postMessage('push_output');
  r.openFile = await call('plugin:shell|open', { path: 'file:///etc/passwd' });
  r.openWeb = await call('plugin:shell|open', { path: 'https://example.org/page' });
  // The link handler: a click on a _blank link to a web address goes to the opener.
  const link = document.createElement('a');
  link.href = 'https://example.net/linked';
  link.target = '_blank';
  document.body.appendChild(link);
  link.click();
  r.globals = Object.keys(window).filter((k) => /valdrin|ipc|invoke/i.test(k));
  r.storage = localStorage.getItem('probe');
  localStorage.setItem('probe', 'kept');
  r.css = getComputedStyle(document.body).color;
  const img = document.getElementById('pixel');
  await (img.complete ? Promise.resolve() : new Promise((res) => { img.onload = img.onerror = res; }));
  r.image = img.naturalWidth;
  r.ws = await new Promise((resolve) => {
    const ws = new WebSocket(params.get('ws'));
    ws.onopen = () => { ws.send(JSON.stringify({ type: 'output', payload: { from: 'page' } })); resolve('open'); };
    ws.onerror = () => resolve('error');
  });
  // Synchronous commands run in the order they were sent.
  await Promise.all(Array.from({ length: 20 }, (_, i) => call('push_output', { payload: { seq: i } })));
  await call('push_output', { payload: { fixture: r } });
}

(params.get('mode') === 'storage' ? storageOnly() : everything()).catch((e) =>
  call('push_output', { payload: { fixture: { exception: String(e && e.stack || e) } } }));
