/** The news strip drifts at this speed, resting at either end. */
export const SCROLL_SPEED_PX_PER_S = 18;
export const REST_MS = 2600;
/** A long pause (a hidden tab, a busy frame) must not turn into one big jump. */
export const MAX_FRAME_MS = 100;

export interface AutoScrollState {
  position: number;
  direction: 1 | -1;
  resumeAt: number;
  lastFrame: number | null;
}

export interface ScrollBox {
  scrollLeft: number;
  scrollWidth: number;
  clientWidth: number;
}

export function startAutoScroll(now: number, position = 0): AutoScrollState {
  return { position, direction: 1, resumeAt: now + REST_MS, lastFrame: null };
}

/**
 * Advances the drift by one display frame. Returns the scroll position to apply, or null when
 * nothing moves this frame. The player's own scrolling is adopted rather than fought.
 */
export function autoScrollStep(
  state: AutoScrollState,
  now: number,
  box: ScrollBox,
  pointerInside: boolean,
): number | null {
  const elapsed = state.lastFrame === null ? 0 : Math.min(MAX_FRAME_MS, Math.max(0, now - state.lastFrame));
  state.lastFrame = now;
  const range = box.scrollWidth - box.clientWidth;
  if (pointerInside || range <= 0 || now < state.resumeAt) return null;

  if (Math.abs(box.scrollLeft - state.position) > 1) state.position = box.scrollLeft;
  const next = state.position + (state.direction * SCROLL_SPEED_PX_PER_S * elapsed) / 1000;
  state.position = Math.min(range, Math.max(0, next));

  if (state.direction === 1 && state.position >= range - 0.5) {
    state.direction = -1;
    state.resumeAt = now + REST_MS;
  } else if (state.direction === -1 && state.position <= 0.5) {
    state.direction = 1;
    state.resumeAt = now + REST_MS;
  }
  return state.position;
}

/** Scroll-indicator thumb, as percentages of the track. */
export function thumbGeometry(box: ScrollBox): { width: number; offset: number } {
  const range = box.scrollWidth - box.clientWidth;
  if (range <= 0 || box.scrollWidth <= 0) return { width: 100, offset: 0 };
  const width = (box.clientWidth / box.scrollWidth) * 100;
  const ratio = Math.min(1, Math.max(0, box.scrollLeft / range));
  return { width, offset: ratio * (100 - width) };
}

/** Where a click on the indicator's track sends the strip. */
export function trackJump(clickX: number, trackLeft: number, trackWidth: number, box: ScrollBox): number {
  const range = Math.max(0, box.scrollWidth - box.clientWidth);
  if (trackWidth <= 0) return 0;
  const ratio = Math.min(1, Math.max(0, (clickX - trackLeft) / trackWidth));
  return ratio * range;
}
