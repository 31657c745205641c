// The settings panel's controls, what they change on the main screen, and
// what survives a reload (the preview keeps settings in local storage).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';
import { VIEWPORT, expectGone, expectText, screen, screenshot, useLauncher } from '../support/session.mjs';

const launcher = useLauncher();

async function openPanel(page) {
  const ui = screen(page);
  await ui.settingsButton.click();
  await ui.panel.waitFor();
  return {
    ...ui,
    close: page.getByTestId('settings-close'),
    folder: page.getByTestId('settings-folder'),
    folderError: page.getByTestId('settings-folder-error'),
    browse: page.getByTestId('settings-browse'),
    openFolder: page.getByTestId('settings-open-folder'),
    restore: page.getByTestId('settings-restore'),
    limit: page.getByTestId('settings-limit'),
    slider: page.getByTestId('settings-limit-slider'),
    noAnimation: page.getByTestId('settings-disable-animation'),
    repair: page.getByTestId('settings-repair'),
    check: page.getByTestId('settings-check'),
    openLogs: page.getByTestId('settings-open-logs'),
    versions: page.getByTestId('settings-versions'),
    onLaunch: (value) => page.getByTestId(`on-launch-${value}`),
  };
}

async function stored(page, key) {
  return page.evaluate((k) => localStorage.getItem(`morvane.${k}`), key);
}

/**
 * The colour on screen at one point, as [r, g, b]. A one-pixel PNG needs no
 * unfiltering: every filter predicts 0 from the missing neighbours.
 */
async function pixelAt(page, x, y) {
  const png = await page.screenshot({ clip: { x: Math.round(x), y: Math.round(y), width: 1, height: 1 } });
  const ihdr = png.indexOf('IHDR');
  const [bitDepth, colourType] = [png[ihdr + 12], png[ihdr + 13]];
  assert.ok(bitDepth === 8 && (colourType === 2 || colourType === 6), `unexpected PNG format ${bitDepth}/${colourType}`);
  const chunks = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') chunks.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  return [...inflateSync(Buffer.concat(chunks)).subarray(1, 4)];
}

function assertColour(actual, expected, what) {
  assert.ok(actual.every((c, i) => Math.abs(c - expected[i]) <= 2), `${what}: saw rgb(${actual}), expected rgb(${expected})`);
}

test('the panel shows the game folder and both versions', { timeout: 60_000 }, async () => {
  const { page } = await launcher.open('?installed=1');
  await expectText(screen(page).button, 'Play');
  const panel = await openPanel(page);
  await expectText(panel.panel.locator('h2'), 'SETTINGS');
  await expectText(panel.folder, 'C:\\Users\\Player\\AppData\\Local\\Brenik Morvane');
  assert.equal(await panel.folder.getAttribute('title'), 'C:\\Users\\Player\\AppData\\Local\\Brenik Morvane');
  await expectText(panel.versions, 'Launcher v1.0.0 (preview) · Client v1.0.3');
  await screenshot(page, 'settings-panel');
});

// Each way of closing the panel, and a click inside that must not close it.
const closers = [
  { name: 'its close button', act: (page, panel) => panel.close.click() },
  { name: 'a click on the backdrop', act: (page) => page.mouse.click(20, 700) },
  {
    name: 'Escape in one of its controls',
    act: async (page, panel) => {
      await panel.slider.focus();
      await page.keyboard.press('Escape');
    },
  },
  {
    // Such a click takes the focus out of the panel, to the page's body.
    name: 'Escape after a click on an empty spot of it',
    act: async (page, panel) => {
      const box = await panel.panel.boundingBox();
      await panel.slider.focus();
      await page.mouse.click(box.x + 12, box.y + box.height / 2);
      assert.equal(await page.evaluate(() => document.activeElement === document.body), true, 'the click did not leave the focus on the body');
      await page.keyboard.press('Escape');
    },
  },
];

for (const closer of closers) {
  test(`the panel closes on ${closer.name}, not on a click inside it`, { timeout: 60_000 }, async () => {
    const { page } = await launcher.open('?installed=1');
    const panel = await openPanel(page);
    await panel.versions.click();
    await panel.panel.waitFor();
    await closer.act(page, panel);
    await expectGone(panel.panel);
  });
}

// A press and its release in different places: only one that both starts and ends on the backdrop
// closes the panel, so selecting text or dragging the slider past the panel's edge keeps it open.
const drags = [
  { name: 'pressed inside it and released over the backdrop', from: 'panel', to: 'backdrop', closes: false },
  { name: 'pressed on the backdrop and released inside it', from: 'backdrop', to: 'panel', closes: false },
  { name: 'pressed on the backdrop and released elsewhere on the backdrop', from: 'backdrop', to: 'backdrop-far', closes: true },
];

for (const drag of drags) {
  test(`the panel ${drag.closes ? 'closes' : 'stays open'} when the pointer is ${drag.name}`, { timeout: 60_000 }, async () => {
    const { page } = await launcher.open('?installed=1');
    const panel = await openPanel(page);
    const box = await panel.panel.boundingBox();
    const points = {
      // An empty spot at the panel's left edge, level with its middle.
      panel: { x: box.x + 12, y: box.y + box.height / 2 },
      backdrop: { x: 20, y: 700 },
      'backdrop-far': { x: VIEWPORT.width - 20, y: 60 },
    };
    const [from, to] = [points[drag.from], points[drag.to]];
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 8 });
    await page.mouse.up();
    if (drag.closes) {
      await expectGone(panel.panel);
    } else {
      // The click lands on release; a frame later the screen shows whatever it did.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
      assert.equal(await panel.panel.isVisible(), true, 'the panel closed');
      await page.mouse.click(points.backdrop.x, points.backdrop.y);
      await expectGone(panel.panel);
    }
  });
}

test('an error that arrives while the panel is open shows above it, and its buttons answer', { timeout: 60_000 }, async () => {
  const { page } = await launcher.open('?offline=1');
  const ui = screen(page);
  await expectText(ui.errorAction, 'Try again');
  await ui.errorDismiss.click();
  await expectGone(ui.error);

  // Browse checks the new folder at once, and offline that check fails with the panel still open.
  const panel = await openPanel(page);
  await panel.browse.click();
  await expectText(ui.errorAction, 'Try again');
  assert.equal(await panel.panel.isVisible(), true);
  const box = await ui.error.boundingBox();
  assert.ok(Math.abs(box.x + box.width / 2 - VIEWPORT.width / 2) <= 1, `the strip is not centred: ${JSON.stringify(box)}`);
  assert.ok(Math.abs(VIEWPORT.height - 24 - (box.y + box.height)) <= 1, `the strip is not 24 px up: ${JSON.stringify(box)}`);
  assert.ok(box.width <= 620, `the strip is ${box.width} px wide`);
  await screenshot(page, 'error-over-settings');

  // Real clicks: they fail when anything covers the button.
  await ui.errorAction.click({ timeout: 10_000 });
  await expectText(ui.button, 'Checking…');
  await expectText(ui.errorAction, 'Try again');
  await ui.errorDismiss.click({ timeout: 10_000 });
  await expectGone(ui.error);
  assert.equal(await panel.panel.isVisible(), true, 'a click on the strip closed the panel');
});

test('the panel scrolls on a short window with an 8-pixel dark brown scroll bar that turns brass under the pointer', { timeout: 60_000 }, async () => {
  const context = await launcher.newContext({ viewport: { width: VIEWPORT.width, height: 420 } });
  const { page } = await launcher.open('?installed=1', { context });
  const panel = await openPanel(page);
  const bar = await panel.panel.evaluate((el) => {
    const style = getComputedStyle(el);
    const borders = parseFloat(style.borderLeftWidth) + parseFloat(style.borderRightWidth);
    return {
      scrolls: el.scrollHeight > el.clientHeight,
      width: el.offsetWidth - el.clientWidth - borders,
      top: el.getBoundingClientRect().top + parseFloat(style.borderTopWidth),
      thumb: (el.clientHeight * el.clientHeight) / el.scrollHeight,
    };
  });
  assert.equal(bar.scrolls, true, 'the panel does not scroll at this height');
  assert.equal(bar.width, 8);

  const box = await panel.panel.boundingBox();
  const thumb = { x: box.x + box.width - 1 - 4, y: bar.top + bar.thumb / 2 };
  await page.mouse.move(box.x + box.width / 2, box.y + 40);
  assertColour(await pixelAt(page, thumb.x, thumb.y), [0x4a, 0x2f, 0x18], 'the thumb');
  await page.mouse.move(thumb.x, thumb.y);
  assertColour(await pixelAt(page, thumb.x, thumb.y), [0xb9, 0x8f, 0x52], 'the thumb under the pointer');
});

test('the download limit follows the slider, in steps of 1024 KB/s, and is remembered', { timeout: 60_000 }, async () => {
  const { page, context } = await launcher.open('?installed=1');
  const panel = await openPanel(page);
  await expectText(panel.limit, '— unlimited');
  // What a screen reader says for the slider: the label's value without its dash.
  assert.equal(await panel.slider.getAttribute('aria-valuetext'), 'unlimited');
  const steps = [
    { key: 'ArrowRight', label: '— 1.0 MB/s', spoken: '1.0 MB/s', value: '1024' },
    { key: 'ArrowRight', label: '— 2.0 MB/s', spoken: '2.0 MB/s', value: '2048' },
    { key: 'End', label: '— 50.0 MB/s', spoken: '50.0 MB/s', value: '51200' },
    { key: 'Home', label: '— unlimited', spoken: 'unlimited', value: '0' },
    { key: 'ArrowRight', label: '— 1.0 MB/s', spoken: '1.0 MB/s', value: '1024' },
  ];
  await panel.slider.focus();
  for (const step of steps) {
    await page.keyboard.press(step.key);
    await expectText(panel.limit, step.label);
    assert.equal(await panel.slider.getAttribute('aria-valuetext'), step.spoken, `after ${step.key}`);
    assert.equal(await stored(page, 'bandwidthLimitKBps'), step.value, `after ${step.key}`);
  }
  await page.close();

  const again = await launcher.open('?installed=1', { context });
  const reopened = await openPanel(again.page);
  await expectText(reopened.limit, '— 1.0 MB/s');
  assert.equal(await reopened.slider.inputValue(), '1024');
});

test('the launch choice is a single selection and only Minimize offers to bring the launcher back', { timeout: 60_000 }, async () => {
  const { page, context } = await launcher.open('?installed=1');
  const panel = await openPanel(page);
  const choices = ['stay-open', 'minimize', 'close'];
  const expectChoice = async (selected) => {
    for (const c of choices) {
      assert.equal(await panel.onLaunch(c).getAttribute('aria-checked'), String(c === selected), `${c} with ${selected} chosen`);
    }
  };
  await expectChoice('minimize');
  assert.equal(await panel.restore.isChecked(), true);
  assert.equal(await panel.restore.isEnabled(), true);

  const texts = { 'stay-open': 'Stay open', minimize: 'Minimize', close: 'Close' };
  for (const c of choices) await expectText(panel.onLaunch(c), texts[c]);

  await panel.onLaunch('close').click();
  await expectChoice('close');
  // Greyed out, but the player's choice is kept for when Minimize returns.
  assert.equal(await panel.restore.isEnabled(), false);
  assert.equal(await panel.restore.isChecked(), true);
  assert.equal(await stored(page, 'onLaunch'), '"close"');

  await panel.onLaunch('minimize').click();
  await panel.restore.uncheck();
  assert.equal(await stored(page, 'restoreAfterExit'), 'false');
  await panel.onLaunch('stay-open').click();
  await expectChoice('stay-open');
  await page.close();

  const again = await launcher.open('?installed=1', { context });
  const reopened = await openPanel(again.page);
  assert.equal(await reopened.onLaunch('stay-open').getAttribute('aria-checked'), 'true');
  assert.equal(await reopened.restore.isChecked(), false);
});

test('disabling the animated background removes the video at once and it never loads again', { timeout: 60_000 }, async () => {
  const { page, context } = await launcher.open('?installed=1');
  await page.locator('video').waitFor({ state: 'attached' });
  const panel = await openPanel(page);
  await panel.noAnimation.check();
  await expectGone(page.locator('video'));
  assert.equal(await stored(page, 'disableAnimatedBackground'), 'true');
  await page.close();

  const again = await launcher.open('?installed=1', { context });
  await expectText(screen(again.page).button, 'Play');
  assert.equal(await again.page.locator('video').count(), 0);
  assert.ok(!again.requests.some((p) => p.endsWith('/background.webm')), 'the video was requested');
  assert.ok(again.requests.some((p) => p.endsWith('/background.webp')), 'the picture was not requested');
  await screenshot(again.page, 'still-background');
});

test('Repair closes the panel and verifies the files, and can be cancelled', { timeout: 90_000 }, async () => {
  const { page } = await launcher.open('?installed=1');
  const ui = screen(page);
  await expectText(ui.button, 'Play');
  const panel = await openPanel(page);
  assert.equal(await panel.repair.getAttribute('title'), 'Check every file and fix what differs');
  await panel.repair.click();
  await expectGone(panel.panel);
  await expectText(ui.title, 'Verifying files');
  await expectText(ui.subtitle, /^Checking files — [\d,]+ \/ 11,662$/);
  await expectText(ui.button, 'Cancel');
  await screenshot(page, 'repair-verifying');

  // Busy: the panel's operations wait, its preferences do not.
  const during = await openPanel(page);
  assert.equal(await during.repair.isDisabled(), true);
  assert.equal(await during.check.isDisabled(), true);
  assert.equal(await during.browse.isDisabled(), true);
  assert.equal(await during.onLaunch('close').isEnabled(), true);
  await during.close.click();

  await ui.button.click();
  await expectText(ui.title, 'Cancelled');
  assert.equal(await ui.error.count(), 0);
  await expectText(ui.button, 'Play');
});

test('on a fresh machine Repair is unavailable and Check for updates runs a check', { timeout: 60_000 }, async () => {
  const { page } = await launcher.open();
  const ui = screen(page);
  await expectText(ui.button, 'Install');
  const panel = await openPanel(page);
  await expectText(panel.versions, 'Launcher v1.0.0 (preview)');
  assert.equal(await panel.repair.isDisabled(), true);
  await panel.check.click();
  await expectGone(panel.panel);
  await expectText(ui.button, 'Checking…');
  await expectText(ui.title, 'Ready to install');
});

test('Browse takes the chosen folder and checks for updates again without an error', { timeout: 60_000 }, async () => {
  const { page } = await launcher.open();
  const ui = screen(page);
  await expectText(ui.button, 'Install');
  const panel = await openPanel(page);
  await panel.browse.click();
  await expectText(ui.button, 'Checking…');
  await expectText(ui.button, 'Install');
  assert.equal(await panel.folderError.count(), 0);
  // The folder and logs buttons only ask the back end; the preview logs them.
  await panel.openFolder.click();
  await panel.openLogs.click();
  await panel.panel.waitFor();
});

test('while the game runs, Browse and Repair wait and say why; Check for updates stays', { timeout: 60_000 }, async () => {
  const { page } = await launcher.open('?installed=1', { beforeLoad: (p) => p.clock.install() });
  const ui = screen(page);
  await expectText(ui.button, 'Play');
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await ui.button.click();
  await expectText(ui.title, 'Game running');

  const panel = await openPanel(page);
  assert.equal(await panel.browse.isDisabled(), true);
  assert.equal(await panel.repair.isDisabled(), true);
  assert.equal(await panel.repair.getAttribute('title'), 'Close the game first');
  assert.equal(await panel.check.isEnabled(), true);
  await page.clock.resume();
});
