// The window shows the static first frame of index.html (the scene) before anything here runs. The
// screen itself is fetched and built only once that frame is on screen: on a busy machine, loading and
// running it first would hold the scene back.

// A window that is not shown draws no frames; past this, the screen is built without waiting for one.
const FIRST_FRAME_WAIT_MS = 1000;

function firstFrameShown(): Promise<void> {
  if (document.visibilityState === 'hidden') return Promise.resolve();
  const picture = document.querySelector<HTMLImageElement>('#first-frame img');
  // A picture that fails to load leaves the scene's painted fallback: nothing to wait for then.
  const decoded = picture ? picture.decode().catch(() => {}) : Promise.resolve();
  // The animation frame runs just before the frame is drawn; the task it queues runs after.
  const drawn = decoded.then(() => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  const limit = new Promise<void>((resolve) => setTimeout(resolve, FIRST_FRAME_WAIT_MS));
  return Promise.race([drawn, limit]);
}

void firstFrameShown()
  .then(() => import('./start'))
  .then(({ start }) => start());
