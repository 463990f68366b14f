// Jobs for a module worker, each answered by its id; `serveJobs` is the worker's side. A worker
// that fails (its script, or an error no job caught) is ended and the next job starts a new one;
// the jobs it still held are sent once more to the new worker, and a job that fails there too is
// refused. Jobs are done on the page, when it is next idle, only where the browser can make no
// worker at all.
export function workerJobs(url) {
  let worker = null;
  let noWorkers = typeof Worker === 'undefined';
  let next = 0;
  let failures = 0;
  const waiting = new Map();   // id → job, for the worker now running

  const settle = (job, work) => {
    try {
      job.resolve(work());
    } catch (err) {
      job.reject(err);
    }
  };
  const doOnPage = (job) => setTimeout(() => settle(job, job.onPage), 0);

  const start = () => {
    if (worker || noWorkers) return worker;
    let made;
    try {
      made = new Worker(url, { type: 'module' });
    } catch {
      noWorkers = true;
      return null;
    }
    made.addEventListener('message', (e) => {
      const job = waiting.get(e.data.id);
      if (!job) return;
      waiting.delete(e.data.id);
      if (e.data.error !== undefined) job.reject(new Error(String(e.data.error)));
      else settle(job, () => job.answer(e.data));
    });
    made.addEventListener('error', (e) => {
      e.preventDefault();
      if (worker === made) replace();
    });
    worker = made;
    return worker;
  };

  // Ends the failed worker; what it held goes to a new one, at most once per job.
  const replace = () => {
    failures += 1;
    worker.terminate();
    worker = null;
    const held = [...waiting.values()];
    waiting.clear();
    for (const job of held) {
      if (job.sent > 1) job.reject(new Error(`后台计算失败（${url}）`));
      else send(job);
    }
  };

  const send = (job) => {
    const w = start();
    if (!w) { doOnPage(job); return; }
    const id = (next += 1);
    job.sent += 1;
    waiting.set(id, job);
    w.postMessage({ id, ...job.message });
  };

  return {
    // Where the jobs run: 'worker', 'page' (no worker can be made) or 'none' yet.
    where: () => (worker ? 'worker' : noWorkers ? 'page' : 'none'),
    // How many workers failed and were replaced.
    failures: () => failures,
    // Sends `message` to the worker; the promise gets `answer(reply)`, or `onPage()` where no
    // worker can be made. A job the worker refused (`{ error }`) or that failed twice rejects.
    run(message, answer, onPage) {
      return new Promise((resolve, reject) => send({ resolve, reject, answer, onPage, message, sent: 0 }));
    },
  };
}

// The worker's side: each job is answered by its id with what `work(job)` gives, or with its
// error (`{ error }`); the worker stays for the next.
export function serveJobs(work) {
  addEventListener('message', (e) => {
    const { id, ...job } = e.data;
    try {
      postMessage({ id, ...work(job) });
    } catch (err) {
      postMessage({ id, error: String(err && err.message || err) });
    }
  });
}
