// The page inside the window: a stand-in for the shell's message port
// (window.__morvane) answers the page's requests and pushes events, so the
// page's own transport, its window operations and its settings file are
// exercised in a real browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { expectText, screen, useLauncher } from '../support/session.mjs';

const launcher = useLauncher();

/** Runs in the page before its scripts: the shell's side of the port. */
function installShell(settingsFile) {
  const state = { running: 0, settings: settingsFile };
  const requests = (window.__shellRequests = []);
  const port = {
    post(text) {
      const { id, cmd, args } = JSON.parse(text);
      requests.push({ cmd, args });
      const reply = (ok, value) => setTimeout(() => port.settle(id, ok, value), 0);
      const status = () => ({
        installed: true,
        complete: true,
        gameVersion: '1.2.0',
        manifestId: 'production-1.2.0-0123456789abcdef',
        channel: 'production',
        installDir: '/home/player/.local/share/morvane/game',
        runningClients: state.running,
      });
      switch (cmd) {
        case 'shell:store.load':
          return reply(true, state.settings);
        case 'shell:store.set':
          state.settings = { ...state.settings, [args.key]: args.value };
          return reply(true, null);
        case 'shell:window.minimize':
        case 'shell:window.restore':
        case 'shell:window.close':
        case 'shell:window.start_drag':
          return reply(true, null);
        case 'shell:dialog.pick_folder':
          return reply(true, '/mnt/games/brenik');
        case 'set_install_directory':
          return reply(true, args.path);
        case 'get_launcher_config':
          return reply(true, { launcherVersion: '0.0.3', websiteUrl: 'https://www.brenikmorvane.com/', selfUpdateEnabled: false });
        case 'get_game_status':
          return reply(true, status());
        case 'check_for_game_update':
          return reply(true, {
            manifestId: 'production-1.2.0-0123456789abcdef',
            gameVersion: '1.2.0',
            channel: 'production',
            upToDate: true,
            fileCount: 0,
            deleteCount: 0,
            totalDownloadSize: 0,
          });
        case 'get_news':
        case 'get_server_status':
          return reply(false, { code: 'network', message: 'Network error: offline' });
        case 'launch_game':
          state.running += 1;
          reply(true, null);
          return setTimeout(() => port.emit('launcher://game-started', { running: state.running }), 0);
        default:
          return reply(false, `unknown command ${cmd}`);
      }
    },
  };
  window.__morvane = port;
  window.__exitGame = (exitCode, ranForMs) => {
    state.running -= 1;
    port.emit('launcher://game-exited', { running: state.running, exitCode, ranForMs });
  };
}

async function openInWindow(settingsFile = {}, { context } = {}) {
  const opened = await launcher.open('', { context, beforeLoad: (p) => p.addInitScript(installShell, settingsFile) });
  const ui = screen(opened.page);
  await expectText(ui.button, 'Play');
  await expectText(ui.subtitle, 'The client is up to date.');
  const sent = (cmd) => opened.page.evaluate((c) => window.__shellRequests.filter((r) => r.cmd === c).map((r) => r.args), cmd);
  const waitSent = (cmd) =>
    opened.page.waitForFunction((c) => window.__shellRequests.some((r) => r.cmd === c), cmd, { timeout: 30_000 });
  return { ...opened, ui, sent, waitSent };
}

test('inside the window the page uses the shell: its versions, settings file and window buttons', { timeout: 60_000 }, async () => {
  const { page, ui, sent, waitSent } = await openInWindow({ bandwidthLimitKBps: 2048, onLaunch: 'stay-open' });
  await expectText(ui.version, /Client\s*v1\.2\.0\s*Launcher\s*v0\.0\.3$/);
  assert.deepEqual(await sent('get_news'), [{}], 'the preview back end answered instead of the shell');

  await page.getByTestId('window-minimize').click();
  await waitSent('shell:window.minimize');
  await page.getByTestId('window-close').click();
  await waitSent('shell:window.close');
  await page.getByTestId('title-strip').dispatchEvent('pointerdown', { button: 0, isPrimary: true });
  await waitSent('shell:window.start_drag');

  await ui.settingsButton.click();
  await expectText(page.getByTestId('settings-limit'), '— 2.0 MB/s');
  assert.equal(await page.getByTestId('on-launch-stay-open').getAttribute('aria-checked'), 'true');
  await page.getByTestId('on-launch-close').click();
  await page.waitForFunction(() => window.__shellRequests.some((r) => r.cmd === 'shell:store.set'));
  assert.deepEqual(await sent('shell:store.set'), [{ key: 'onLaunch', value: 'close' }]);

  await page.getByTestId('settings-browse').click();
  await waitSent('set_install_directory');
  assert.deepEqual(await sent('set_install_directory'), [{ path: '/mnt/games/brenik' }]);
  assert.equal(await page.evaluate(() => localStorage.length), 0, 'settings went to local storage');
});

test('a game started with Minimize brings the window back when it exits', { timeout: 60_000 }, async () => {
  const { page, ui, sent, waitSent } = await openInWindow({ onLaunch: 'minimize', restoreAfterExit: true });
  await ui.button.click();
  await waitSent('shell:window.minimize');
  await expectText(ui.title, 'Game running');
  assert.equal((await sent('shell:window.restore')).length, 0);

  await page.evaluate(() => window.__exitGame(0, 3_600_000));
  await waitSent('shell:window.restore');
  await expectText(ui.title, 'Ready to play');
  assert.equal(await ui.error.count(), 0);
});

test('a game that closes right after it started offers a repair', { timeout: 60_000 }, async () => {
  const { page, ui } = await openInWindow({ onLaunch: 'stay-open' });
  await ui.button.click();
  await expectText(ui.title, 'Game running');
  await page.evaluate(() => window.__exitGame(1, 5_000));
  await expectText(
    ui.errorMessage,
    'The game closed right after it started. If it said the installation is damaged or was modified, repair it.',
  );
  await expectText(ui.error.locator('h2'), 'GAME CLOSED');
  await expectText(ui.errorAction, 'Repair');
});

// The stand-in cannot reach the server, so the indicator stays at Unknown: its dot flickers gently,
// unless the player asked for less motion.
const motions = [
  { reducedMotion: 'no-preference', loops: true },
  { reducedMotion: 'reduce', loops: false },
];

for (const motion of motions) {
  test(`with the server status unknown the dot ${motion.loops ? 'flickers' : 'stays still'} (${motion.reducedMotion} motion)`, { timeout: 60_000 }, async () => {
    const context = await launcher.newContext({ reducedMotion: motion.reducedMotion });
    const { ui } = await openInWindow({}, { context });
    await expectText(ui.serverStatus, 'Unknown');
    assert.equal(await ui.serverStatus.getAttribute('data-tone'), 'unknown');
    const animations = await ui.serverStatus.locator('.dot').evaluate((dot) =>
      dot.getAnimations().map((a) => {
        const timing = a.effect.getComputedTiming();
        return {
          opacities: a.effect.getKeyframes().map((k) => Number(k.opacity)),
          duration: timing.duration,
          iterations: timing.iterations,
        };
      }),
    );
    if (motion.loops) {
      assert.equal(animations.length, 1, 'the dot has no animation');
      const [flicker] = animations;
      assert.equal(flicker.duration, 3200);
      assert.equal(flicker.iterations, Infinity);
      // Full brightness between the dips, in this order.
      assert.deepEqual(flicker.opacities.filter((o) => o !== 1), [0.82, 0.95, 0.85]);
    } else {
      assert.ok(animations.every((a) => a.iterations !== Infinity && a.duration < 1), `still animated: ${JSON.stringify(animations)}`);
    }
  });
}
