import { describe, expect, it } from 'vitest';
import { REST_MS, autoScrollStep, startAutoScroll, thumbGeometry, trackJump } from './autoscroll';

const box = (scrollLeft: number, scrollWidth = 1400, clientWidth = 800) => ({ scrollLeft, scrollWidth, clientWidth });

/** Runs frames every `dt` ms from `from` to `to`, feeding each applied position back as the DOM would. */
function run(state: ReturnType<typeof startAutoScroll>, from: number, to: number, dt: number, start: number) {
  let pos = start;
  for (let t = from; t <= to; t += dt) {
    const next = autoScrollStep(state, t, box(pos), false);
    if (next !== null) pos = next;
  }
  return pos;
}

describe('autoScrollStep', () => {
  it('rests before moving, then drifts at 18 px per second', () => {
    const state = startAutoScroll(0);
    expect(run(state, 0, REST_MS - 20, 20, 0)).toBe(0);
    expect(run(state, REST_MS, REST_MS + 980, 20, 0)).toBeCloseTo(18, 5);
  });

  it('caps a long gap between frames at 100 ms', () => {
    const state = startAutoScroll(0);
    autoScrollStep(state, REST_MS, box(0), false);
    expect(autoScrollStep(state, REST_MS + 5000, box(0), false)).toBeCloseTo(1.8, 5);
  });

  it.each([
    ['while the pointer is over the strip', box(0), true],
    ['when the content fits', box(0, 700, 800), false],
  ])('stays still %s', (_, b, pointer) => {
    const state = startAutoScroll(0);
    autoScrollStep(state, REST_MS + 1, b, pointer);
    expect(autoScrollStep(state, REST_MS + 50, b, pointer)).toBeNull();
  });

  it('adopts a position the player scrolled to by hand', () => {
    const state = startAutoScroll(0);
    autoScrollStep(state, REST_MS, box(0), false);
    expect(autoScrollStep(state, REST_MS + 100, box(300), false)).toBeCloseTo(301.8, 5);
  });

  it('turns at the end and rests before coming back', () => {
    const state = startAutoScroll(0);
    autoScrollStep(state, REST_MS, box(598), false);
    expect(autoScrollStep(state, REST_MS + 100, box(598), false)).toBeCloseTo(599.8, 5);
    expect(state.direction).toBe(-1);
    expect(autoScrollStep(state, REST_MS + 200, box(599.8), false)).toBeNull();
    const back = autoScrollStep(state, REST_MS + 100 + REST_MS + 100, box(599.8), false);
    expect(back).toBeLessThan(599.8);
  });

  it('turns forward again at the start', () => {
    const state = { position: 1, direction: -1 as const, resumeAt: 0, lastFrame: 0 };
    expect(autoScrollStep(state, 100, box(1), false)).toBe(0);
    expect(state.direction).toBe(1);
    expect(state.resumeAt).toBe(100 + REST_MS);
  });
});

describe('scroll indicator', () => {
  it.each([
    ['content fits', box(0, 500, 800), { width: 100, offset: 0 }],
    ['at the start', box(0, 1600, 800), { width: 50, offset: 0 }],
    ['half way', box(400, 1600, 800), { width: 50, offset: 25 }],
    ['at the end', box(800, 1600, 800), { width: 50, offset: 50 }],
  ])('thumb when %s', (_, b, expected) => {
    expect(thumbGeometry(b)).toEqual(expected);
  });

  it.each([
    [100, 0],
    [150, 200],
    [300, 800],
    [400, 800],
  ])('a click at x=%s on a track from 100 to 300 jumps to %s', (x, expected) => {
    expect(trackJump(x, 100, 200, box(0, 1600, 800))).toBe(expected);
  });
});
