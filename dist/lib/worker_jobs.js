// Jobs for a module worker, each answered by its id. Where no worker can be made, or the worker
// fails, a job is done on the page instead, when the page is next idle.
export function workerJobs(url) {
  let worker = null;
  let failed = false;
  let next = 0;
  const waiting = new Map();

  const settle = (job, work) => {
    try {
      job.resolve(work());
    } catch (err) {
      job.reject(err);
    }
  };

  const fallBack = () => {
    failed = true;
    worker = null;
    for (const [, job] of waiting) setTimeout(() => settle(job, job.onPage), 0);
    waiting.clear();
  };

  const start = () => {
    if (worker || failed) return worker;
    try {
      worker = new Worker(url, { type: 'module' });
      worker.addEventListener('message', (e) => {
        const job = waiting.get(e.data.id);
        waiting.delete(e.data.id);
        if (job) settle(job, () => job.answer(e.data));
      });
      worker.addEventListener('error', fallBack);
    } catch {
      fallBack();
    }
    return worker;
  };

  return {
    // Where the jobs run: 'worker', 'page' (no worker could be made) or 'none' yet.
    where: () => (worker ? 'worker' : failed ? 'page' : 'none'),
    // Sends `message` to the worker; the promise gets `answer(reply)`, or `onPage()` where the
    // job is done on the page.
    run(message, answer, onPage) {
      return new Promise((resolve, reject) => {
        const job = { resolve, reject, answer, onPage };
        const w = start();
        if (!w) { setTimeout(() => settle(job, onPage), 0); return; }
        const id = (next += 1);
        waiting.set(id, job);
        w.postMessage({ id, ...message });
      });
    },
  };
}
