// Every control can be reached with Tab alone and shows where the focus is.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { expectGone, expectText, screen, useLauncher } from '../support/session.mjs';

const launcher = useLauncher();

const FOCUS_STYLE = ['outlineStyle', 'outlineWidth', 'outlineColor', 'boxShadow', 'borderColor', 'backgroundColor', 'color'];

/**
 * Presses Tab until the focus has gone round once (or `limit` presses) and
 * returns the controls inside `scope` that it never reached, each with a
 * readable name, and those whose look did not change while focused.
 */
async function walkWithTab(page, scope, limit = 80) {
  await page.evaluate(
    ({ scope, props }) => {
      const root = document.querySelector(scope);
      // Real controls count even when taken out of the tab order; other
      // elements only when they put themselves into it.
      const controls = [
        ...root.querySelectorAll('button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])'),
      ].filter((el) => {
        if (el.disabled) return false;
        if (el.closest('[inert]')) return false;
        const style = getComputedStyle(el);
        return el.getClientRects().length > 0 && style.visibility !== 'hidden';
      });
      window.__walk = { controls, reached: new Set(), focusedLook: new Map(), props };
      controls.forEach((el, i) => (el.dataset.walk = String(i)));
      document.activeElement?.blur?.();
    },
    { scope, props: FOCUS_STYLE },
  );
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    const done = await page.evaluate(() => {
      const w = window.__walk;
      const el = document.activeElement;
      if (!el || el.dataset.walk === undefined) return false;
      if (w.reached.has(el.dataset.walk)) return true;
      w.reached.add(el.dataset.walk);
      const style = getComputedStyle(el);
      w.focusedLook.set(el.dataset.walk, w.props.map((p) => style[p]).join('|'));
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
        const style = getComputedStyle(el);
        return w.props.map((p) => style[p]).join('|') === w.focusedLook.get(el.dataset.walk);
      })
      .map(name);
    return { count: w.controls.length, unreached, noFocusLook };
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
