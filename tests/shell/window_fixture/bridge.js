// Calls through the bridge as the front end does and reports every outcome to the test.
(async () => {
  const t = window.__TANDREL__;
  const results = {};
  const settle = async (name, promise) => {
    try { results[name] = { ok: await promise }; } catch (err) { results[name] = { err }; }
  };
  await settle('create', t.invoke('create_book', { book: { title: '测试之书' } }));
  await settle('books', t.invoke('get_books'));
  await settle('badArgs', t.invoke('create_book', {}));
  await settle('unknown', t.invoke('no_such_command_here'));
  // Nested deeper than the back end's reader allows: refused, never copied.
  await settle('tooDeep', t.invoke('create_book', { book: JSON.parse('['.repeat(1000) + ']'.repeat(1000)) }));
  await settle('version', t.invoke('plugin:app|version'));
  await settle('identifier', t.invoke('plugin:app|identifier'));
  await settle('refused', t.invoke('plugin:window|set_size', { width: 10, height: 10 }));
  await settle('writeRefused', t.invoke('plugin:fs|write_text_file', { path: '/tmp/x', data: 'x' }));
  await settle('title', t.invoke('plugin:window|title'));
  await settle('innerSize', t.invoke('plugin:window|inner_size'));
  await settle('forbidden', t.invoke('plugin:fs|read_text_file', { path: '/etc/hostname' }));
  await settle('scopeName', t.invoke('plugin:fs|scope-app-index'));
  await settle('menu', t.invoke('plugin:menu|new'));
  await settle('join', t.invoke('plugin:path|join', { paths: ['/a', 'b', '../c'] }));

  let fromWorker;
  const workerEvent = new Promise((resolve) => { fromWorker = resolve; });
  await t.listen('test-event', (e) => fromWorker(e));
  await settle('trigger', t.invoke('test_emit_from_worker'));
  results.workerEvent = await workerEvent;

  let fromPage;
  const pageEvent = new Promise((resolve) => { fromPage = resolve; });
  const id = await t.listen('page-event', (e) => fromPage(e.payload));
  await t.invoke('plugin:event|emit', { event: 'page-event', payload: { n: 1, text: '你好' } });
  results.pageEvent = await pageEvent;
  await t.unlisten('page-event', id);

  let local = null;
  try {
    const localFile = await t.invoke('test_local_file');
    const response = await fetch(t.convertFileSrc(localFile), { headers: { Range: 'bytes=2-5' } });
    local = { status: response.status, text: await response.text() };
  } catch (err) {
    local = { err: String(err) };
  }
  results.localRange = local;

  await t.invoke('test_report', { results });
})();
