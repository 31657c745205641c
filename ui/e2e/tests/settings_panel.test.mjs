// The settings panel's controls, what they change on the main screen, and
// what survives a reload (the preview keeps settings in local storage).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { expectGone, expectText, screen, screenshot, useLauncher } from '../support/session.mjs';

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

test('the download limit follows the slider, in steps of 1024 KB/s, and is remembered', { timeout: 60_000 }, async () => {
  const { page, context } = await launcher.open('?installed=1');
  const panel = await openPanel(page);
  await expectText(panel.limit, '— unlimited');
  const steps = [
    { key: 'ArrowRight', label: '— 1.0 MB/s', value: '1024' },
    { key: 'ArrowRight', label: '— 2.0 MB/s', value: '2048' },
    { key: 'End', label: '— 50.0 MB/s', value: '51200' },
    { key: 'Home', label: '— unlimited', value: '0' },
    { key: 'ArrowRight', label: '— 1.0 MB/s', value: '1024' },
  ];
  await panel.slider.focus();
  for (const step of steps) {
    await page.keyboard.press(step.key);
    await expectText(panel.limit, step.label);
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
