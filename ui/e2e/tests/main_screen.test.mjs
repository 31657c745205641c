// The main screen against the preview back end's scenarios, as a player
// sees it: labels, progress texts and the primary button.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { expectGone, expectText, screen, screenshot, useLauncher } from '../support/session.mjs';

const launcher = useLauncher();

test('a fresh machine offers the full game, downloads it in sixty steps and ends ready to play', { timeout: 120_000 }, async () => {
  const { page } = await launcher.open();
  const ui = screen(page);

  await expectText(ui.title, 'Ready to install');
  await expectText(ui.button, 'Install');
  await expectText(ui.subtitle, '11,662 files to download');
  await expectText(ui.detail, '448 MB');
  await expectText(ui.version, /Client\s*not installed/);
  await screenshot(page, 'fresh-install-offer');

  // Every value the download figure shows, recorded as the page draws it.
  await page.evaluate(() => {
    const seen = (window.__downloadFigures = []);
    new MutationObserver(() => {
      const block = document.querySelector('[data-testid="progress-block"]');
      const detail = block?.querySelector('.line.bottom [data-testid="progress-detail"]')?.textContent;
      if (block?.dataset.phase === 'downloading' && detail) {
        const downloaded = detail.split(' / ')[0];
        if (seen.at(-1) !== downloaded) seen.push(downloaded);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });

  await ui.button.click();
  await expectText(ui.button, 'Cancel');
  await expectText(ui.title, 'Downloading');
  await expectText(ui.subtitle, /^data\/things\/chunk-\d{5}\.esx — [\d,]+\/11,662 files$/);
  await expectText(ui.percent, /^(?:[3-9]\d)%$/);
  await screenshot(page, 'fresh-install-downloading');

  await expectText(ui.button, 'Installing…');
  assert.equal(await ui.button.isDisabled(), true, 'the button is disabled while installing');
  await expectText(ui.title, 'Ready to play');
  await expectText(ui.subtitle, 'The client is up to date.');
  await expectText(ui.button, 'Play');
  await expectText(ui.version, /Client\s*v1\.0\.4/);
  await screenshot(page, 'ready-to-play');

  const figures = await page.evaluate(() => window.__downloadFigures);
  assert.equal(figures.length, 60, `download figures: ${figures.join(', ')}`);
  assert.equal(figures.at(-1), '448 MB');
});

// Start-up states of the preview's scenarios, after the first update check.
const startups = [
  {
    name: 'an update offers three files',
    query: '?update=1',
    title: 'An update is ready',
    subtitle: '3 files to download',
    detail: '2.2 MB',
    button: 'Update',
    version: /Client\s*v1\.0\.3/,
    shot: 'update-available',
  },
  {
    name: 'an installed game is up to date',
    query: '?installed=1',
    title: 'Ready to play',
    subtitle: 'The client is up to date.',
    button: 'Play',
    version: /Client\s*v1\.0\.3/,
  },
  {
    name: 'an installed game without network plays offline',
    query: '?installed=1&offline=1',
    title: 'Offline',
    subtitle: 'Playing the installed version without checking for updates.',
    button: 'Play',
    version: /Client\s*v1\.0\.3/,
    shot: 'offline-play',
  },
  {
    name: 'no network and no game shows the network error',
    query: '?offline=1',
    title: 'Something went wrong',
    button: 'Install',
    version: /Client\s*not installed/,
    error: { code: 'NETWORK', message: 'Network error: could not connect to the server', action: 'Try again' },
    shot: 'network-error',
  },
];

for (const s of startups) {
  test(`start-up: ${s.name}`, { timeout: 60_000 }, async () => {
    const { page } = await launcher.open(s.query);
    const ui = screen(page);
    await expectText(ui.title, s.title);
    await expectText(ui.button, s.button);
    await expectText(ui.version, s.version);
    await expectText(ui.version, /Launcher\s*v1\.0\.0 \(preview\)/);
    if (s.subtitle) await expectText(ui.subtitle, s.subtitle);
    if (s.detail) await expectText(ui.detail, s.detail);
    if (s.error) {
      await expectText(ui.errorMessage, s.error.message);
      // The heading is the code with hyphens as spaces, in capitals.
      assert.equal((await ui.error.locator('h2, h3, .code, strong').first().innerText()).trim(), s.error.code);
      await expectText(ui.errorAction, s.error.action);
    } else {
      assert.equal(await ui.error.count(), 0, 'no error strip');
    }
    if (s.shot) await screenshot(page, s.shot);
  });
}

test('the network error can be retried and dismissed', { timeout: 60_000 }, async () => {
  const { page } = await launcher.open('?offline=1');
  const ui = screen(page);
  await expectText(ui.errorAction, 'Try again');
  await ui.errorAction.click();
  // The retry runs the check again, which fails again the same way.
  await expectText(ui.button, 'Checking…');
  await expectText(ui.errorMessage, 'Network error: could not connect to the server');
  await ui.errorDismiss.click();
  await expectGone(ui.error);
  await expectText(ui.button, 'Install');
});

test('an update from the offer ends on the new version', { timeout: 60_000 }, async () => {
  const { page } = await launcher.open('?update=1');
  const ui = screen(page);
  await expectText(ui.button, 'Update');
  await ui.button.click();
  await expectText(ui.title, 'Downloading');
  await expectText(ui.subtitle, /— [\d,]+\/3 files$/);
  await expectText(ui.title, 'Ready to play');
  await expectText(ui.button, 'Play');
  await expectText(ui.version, /Client\s*v1\.0\.4/);
});

test('cancelling an installation ends in Cancelled without an error', { timeout: 60_000 }, async () => {
  const { page } = await launcher.open();
  const ui = screen(page);
  await expectText(ui.button, 'Install');
  await ui.button.click();
  await expectText(ui.title, 'Downloading');
  await ui.button.click();
  await expectText(ui.title, 'Cancelled');
  await expectText(ui.button, 'Install');
  assert.equal(await ui.error.count(), 0, 'no error strip');
});

test('a launcher self-update downloads, then waits for the restart without checking the game', { timeout: 60_000 }, async () => {
  const { page } = await launcher.open('?selfupdate=1');
  const ui = screen(page);
  await expectText(ui.title, 'Updating the launcher to v1.0.1');
  await expectText(ui.button, 'Updating…');
  assert.equal(await ui.button.isDisabled(), true);
  await expectText(ui.subtitle, 'The launcher restarts by itself.');
  await screenshot(page, 'launcher-self-update');
  await expectText(ui.subtitle, 'Restarting…');
  await expectText(ui.title, 'Updating the launcher to v1.0.1');
  await expectText(ui.button, 'Updating…');
});

test('Play shows the running game for eight seconds, then the ready state again', { timeout: 60_000 }, async () => {
  const { page } = await launcher.open('?installed=1', { beforeLoad: (p) => p.clock.install() });
  const ui = screen(page);
  await expectText(ui.button, 'Play');
  await expectText(ui.subtitle, 'The client is up to date.');

  // From here the page's time moves only when the test says so.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await ui.button.click();
  await expectText(ui.title, 'Game running');
  await expectText(ui.subtitle, '1 client running');
  await screenshot(page, 'game-running');

  await page.clock.runFor(7_900);
  await expectText(ui.title, 'Game running');
  await page.clock.runFor(200);
  await expectText(ui.subtitle, 'The client is up to date.');
  await expectText(ui.title, 'Ready to play');
  await expectText(ui.button, 'Play');
  await page.clock.resume();
});

test('news: three cards with the pinned one first, and a click opens its page in a new tab', { timeout: 60_000 }, async () => {
  const { page, context } = await launcher.open();
  const ui = screen(page);
  await expectText(ui.newsCards.first(), /Welcome to Brenik/);
  assert.equal(await ui.newsCards.count(), 3);
  await expectText(ui.newsCards.first(), /ANNOUNCEMENT|announcement/i);

  await context.route('https://www.brenikmorvane.com/**', (route) =>
    route.fulfill({ contentType: 'text/html', body: '<title>news</title>' }),
  );
  const [tab] = await Promise.all([context.waitForEvent('page'), ui.newsCards.first().click()]);
  await tab.waitForLoadState();
  assert.equal(tab.url(), 'https://www.brenikmorvane.com/news/welcome');
  assert.equal(await tab.evaluate(() => window.opener), null, 'the tab has no opener');
});

test('news: without a feed and without a cache the empty card shows', { timeout: 60_000 }, async () => {
  const { page } = await launcher.open('?news=none');
  const ui = screen(page);
  await expectText(ui.newsEmpty, 'No news from the brenik right now.');
  assert.equal(await ui.newsCards.count(), 0);
  await screenshot(page, 'no-news');
});

test('news: without a feed the cards of the last good fetch come back from the cache', { timeout: 60_000 }, async () => {
  const first = await launcher.open();
  await expectText(screen(first.page).newsCards.first(), /Welcome to Brenik/);
  await first.page.close();

  const { page } = await launcher.open('?news=none', { context: first.context });
  const ui = screen(page);
  await expectText(ui.newsCards.first(), /Welcome to Brenik/);
  assert.equal(await ui.newsCards.count(), 3);
  assert.equal(await ui.newsEmpty.count(), 0);
});

test('the server indicator reads the preview status document', { timeout: 60_000 }, async () => {
  const { page } = await launcher.open('?installed=1');
  const ui = screen(page);
  await expectText(ui.serverStatus, /Online\s*· 37 players online · up 4h 12m/);
  assert.equal(await ui.serverStatus.getAttribute('data-tone'), 'online');
});

test('the scene shows before any script runs, and the screen then takes its place', { timeout: 60_000 }, async () => {
  const still = await launcher.open('', { context: await launcher.newContext({ javaScriptEnabled: false }) });
  const shown = await still.page.locator('#first-frame img').evaluate(async (img) => {
    await img.decode();
    const box = img.getBoundingClientRect();
    return { width: img.naturalWidth, box: [box.width, box.height] };
  });
  assert.ok(shown.width > 0, 'the picture did not load');
  assert.deepEqual(shown.box, [1180, 740]);
  assert.deepEqual(await still.page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(11, 6, 3)');

  const { page } = await launcher.open('?installed=1');
  await expectText(screen(page).button, 'Play');
  assert.equal(await page.locator('#first-frame').count(), 0, 'the first frame stayed under the screen');
});

test('the background video plays over the picture', { timeout: 60_000 }, async () => {
  const { page } = await launcher.open('?installed=1');
  await page.waitForFunction(() => {
    const v = document.querySelector('video');
    return v !== null && !v.paused && v.currentTime > 0;
  }, undefined, { timeout: 30_000 });
  const picture = await page.evaluate(() => getComputedStyle(document.querySelector('.picture')).backgroundImage);
  assert.match(picture, /art\/background\.webp/);
});

test('controls drawn as icons carry their names for assistive technology', { timeout: 60_000 }, async () => {
  const { page } = await launcher.open('?offline=1');
  await expectText(screen(page).errorAction, 'Try again');
  const names = ['Minimize', 'Close', 'Settings', 'Dismiss', 'Try again', 'Install'];
  for (const name of names) {
    assert.equal(await page.getByRole('button', { name, exact: true }).count(), 1, `one button named ${name}`);
  }
  await screen(page).settingsButton.click();
  assert.equal(await page.getByRole('button', { name: 'Close settings', exact: true }).count(), 1);
  assert.equal(await page.getByRole('dialog').count(), 1);
});
