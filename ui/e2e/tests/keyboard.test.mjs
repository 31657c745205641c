// Every control can be reached with Tab alone and shows where the focus is.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { expectGone, expectText, screen, useLauncher } from '../support/session.mjs';

const launcher = useLauncher();

const FOCUS_STYLE = ['outlineStyle', 'outlineWidth', 'outlineColor', 'boxShadow', 'borderColor', 'backgroundColor', 'color'];

/**
 * Presses Tab until the focus has gone round once (or `limit` presses) and
 * returns the controls inside `scope` that it never reached, each with a
 * readable name, those whose look did not change while focused, and the
 * radio groups that Tab stepped through radio by radio.
 */
async function walkWithTab(page, scope, limit = 80) {
  await page.evaluate(
    ({ scope, props }) => {
      const root = document.querySelector(scope);
      // Real controls count even when taken out of the tab order; other
      // elements only when they put themselves into it. A radio group is
      // one stop: Tab reaches its checked radio, the arrow keys the others.
      const stop = (el) => el.closest('[role="radiogroup"]') ?? el;
      const controls = [
        ...root.querySelectorAll('button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])'),
      ].filter((el) => {
        if (el.disabled) return false;
        if (el.closest('[inert]')) return false;
        const style = getComputedStyle(el);
        return el.getClientRects().length > 0 && style.visibility !== 'hidden';
      });
      window.__walk = {
        controls: [...new Set(controls.map(stop))],
        stop,
        reached: new Set(),
        focused: new Map(),
        splitGroups: new Set(),
        props,
      };
      window.__walk.controls.forEach((el, i) => (el.dataset.walk = String(i)));
      document.activeElement?.blur?.();
    },
    { scope, props: FOCUS_STYLE },
  );
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    const done = await page.evaluate(() => {
      const w = window.__walk;
      const el = document.activeElement;
      const key = el && w.stop(el).dataset.walk;
      if (key === undefined) return false;
      // Tab from one radio of a group to the next: the group is more than one stop.
      if (key === w.last && el !== w.focused.get(key).el) {
        w.splitGroups.add(key);
        return false;
      }
      w.last = key;
      if (w.reached.has(key)) return true;
      w.reached.add(key);
      const style = getComputedStyle(el);
      w.focused.set(key, { el, look: w.props.map((p) => style[p]).join('|') });
      return w.reached.size === w.controls.length;
    });
    if (done) break;
  }
  return page.evaluate(() => {
    const w = window.__walk;
    document.activeElement?.blur?.();
    const name = (el) =>
      el.dataset.testid ?? el.getAttribute('aria-label') ?? (el.textContent.trim() || el.outerHTML.slice(0, 60));
    const unreached = w.controls.filter((el) => !w.reached.has(el.dataset.walk)).map(name);
    const noFocusLook = w.controls
      .filter((el) => w.reached.has(el.dataset.walk))
      .filter((el) => {
        const focused = w.focused.get(el.dataset.walk);
        const style = getComputedStyle(focused.el);
        return w.props.map((p) => style[p]).join('|') === focused.look;
      })
      .map(name);
    const splitGroups = w.controls.filter((el) => w.splitGroups.has(el.dataset.walk)).map(name);
    return { count: w.controls.length, unreached, noFocusLook, splitGroups };
  });
}

// Screens whose controls differ: the offer, an error with its action, the
// news cards, the settings panel.
const screens = [
  { name: 'the main screen with news cards', query: '?installed=1', ready: (ui) => expectText(ui.button, 'Play') },
  {
    name: 'the main screen with an error',
    query: '?offline=1',
    ready: (ui) => expectText(ui.errorAction, 'Try again'),
  },
  {
    name: 'the settings panel',
    query: '?installed=1',
    scope: '[data-testid="settings-panel"]',
    ready: async (ui, page) => {
      await expectText(ui.button, 'Play');
      await ui.settingsButton.focus();
      await page.keyboard.press('Enter');
      await ui.panel.waitFor();
    },
  },
];

for (const s of screens) {
  test(`keyboard: every control of ${s.name} is reached by Tab and shows its focus`, { timeout: 60_000 }, async () => {
    const { page } = await launcher.open(s.query);
    const ui = screen(page);
    await s.ready(ui, page);
    const walk = await walkWithTab(page, s.scope ?? 'body');
    assert.ok(walk.count > 0, 'no controls found');
    assert.deepEqual(walk.unreached, [], 'controls Tab never reached');
    assert.deepEqual(walk.noFocusLook, [], 'controls that look the same with and without focus');
    assert.deepEqual(walk.splitGroups, [], 'radio groups that take more than one Tab');
  });
}

test('keyboard: the settings panel keeps the focus inside and gives it back on Escape', { timeout: 60_000 }, async () => {
  const { page } = await launcher.open('?installed=1');
  const ui = screen(page);
  await expectText(ui.button, 'Play');
  await ui.settingsButton.focus();
  await page.keyboard.press('Enter');
  await ui.panel.waitFor();
  for (let i = 0; i < 15; i++) {
    await page.keyboard.press('Tab');
    assert.ok(await page.evaluate(() => !!document.activeElement?.closest('[data-testid="settings-panel"]')), `Tab ${i + 1} left the panel`);
  }
  // A click on an empty spot at the panel's top drops the focus to the body; Shift+Tab from there
  // would otherwise walk back to the controls behind the panel.
  const box = await ui.panel.boundingBox();
  await page.mouse.click(box.x + 12, box.y + 12);
  await page.keyboard.press('Shift+Tab');
  assert.ok(await page.evaluate(() => !!document.activeElement?.closest('[data-testid="settings-panel"]')), 'Shift+Tab left the panel');
  await page.keyboard.press('Escape');
  await expectGone(ui.panel);
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'settings-button');
});

test('keyboard: the launch choice is one Tab stop and the arrow keys move its selection round', { timeout: 60_000 }, async () => {
  const { page } = await launcher.open('?installed=1');
  const ui = screen(page);
  await expectText(ui.button, 'Play');
  await ui.settingsButton.focus();
  await page.keyboard.press('Enter');
  await ui.panel.waitFor();
  const choices = ['stay-open', 'minimize', 'close'];
  const focused = () => page.evaluate(() => document.activeElement?.dataset.testid);
  const expectSelected = async (selected, after) => {
    assert.equal(await focused(), `on-launch-${selected}`, `focus after ${after}`);
    for (const c of choices) {
      const radio = page.getByTestId(`on-launch-${c}`);
      assert.equal(await radio.getAttribute('aria-checked'), String(c === selected), `${c} after ${after}`);
      assert.equal(await radio.getAttribute('tabindex'), c === selected ? '0' : '-1', `${c}'s tab stop after ${after}`);
    }
    assert.equal(await page.evaluate(() => localStorage.getItem('morvane.onLaunch')), JSON.stringify(selected), `stored after ${after}`);
  };

  // Into the group from the control before it: the focus lands on the chosen one, Minimize.
  await page.getByTestId('settings-open-folder').focus();
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'on-launch-minimize');
  const steps = [
    { key: 'ArrowRight', selected: 'close' },
    { key: 'ArrowRight', selected: 'stay-open' },
    { key: 'ArrowLeft', selected: 'close' },
    { key: 'ArrowUp', selected: 'minimize' },
    { key: 'ArrowDown', selected: 'close' },
    { key: 'Space', selected: 'close' },
    { key: 'ArrowDown', selected: 'stay-open' },
    { key: 'ArrowUp', selected: 'close' },
  ];
  for (const step of steps) {
    await page.keyboard.press(step.key);
    await expectSelected(step.selected, step.key);
  }

  // One Tab leaves the group (past the greyed-out "bring back" box, to the slider) and one Shift+Tab
  // comes back to the chosen radio.
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'settings-limit-slider');
  await page.keyboard.press('Shift+Tab');
  await expectSelected('close', 'Shift+Tab');
});

test('keyboard: Enter on the primary button starts the installation and Space cancels it', { timeout: 60_000 }, async () => {
  const { page } = await launcher.open();
  const ui = screen(page);
  await expectText(ui.button, 'Install');
  await ui.button.focus();
  await page.keyboard.press('Enter');
  await expectText(ui.title, 'Downloading');
  await expectText(ui.button, 'Cancel');
  await ui.button.focus();
  await page.keyboard.press('Space');
  await expectText(ui.title, 'Cancelled');
});
