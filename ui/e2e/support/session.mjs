// One headless Debian chromium per test file, a fresh browser context (and
// so fresh local storage) per page, and the checks every test shares: no
// console error or warning, no failed request, no uncaught exception.
import { after, afterEach, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { serveStatic } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const DIST = path.resolve(process.env.MORVANE_UI_DIST ?? path.join(here, '../../dist'));
export const SHOTS = path.resolve(here, '../screenshots');
export const VIEWPORT = { width: 1180, height: 740 };

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  // The machine has no network beyond loopback: keep chromium from trying.
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * Registers the hooks of one test file and returns its launcher:
 * `open(query, { context })` loads the built page with the given preview
 * scenario ("?installed=1") and resolves with { page, context, problems,
 * requests }. Every page opened during a test is checked for problems when
 * the test ends.
 */
export function useLauncher() {
  let browser;
  let server;
  let opened = [];

  before(async () => {
    assert.ok(existsSync(path.join(DIST, 'index.html')), `no built page in ${DIST}: run "npm run build" in ui/ first`);
    mkdirSync(SHOTS, { recursive: true });
    server = await serveStatic(DIST);
    browser = await chromium.launch({
      executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
      headless: true,
      // Headless chromium hides scroll bars unless told otherwise; the window shows them, and the
      // page styles them, so the tests see them too.
      ignoreDefaultArgs: ['--hide-scrollbars'],
      args: CHROMIUM_ARGS,
    });
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  afterEach(async () => {
    const pages = opened;
    opened = [];
    const problems = pages.flatMap((p) => p.problems);
    await Promise.all([...new Set(pages.map((p) => p.context))].map((c) => c.close()));
    assert.deepEqual(problems, [], 'the page reported problems');
  });

  return {
    async newContext(options = {}) {
      return browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 1, ...options });
    },
    async open(query = '', { context, beforeLoad } = {}) {
      const ctx = context ?? (await this.newContext());
      const page = await ctx.newPage();
      const problems = [];
      const requests = [];
      page.on('console', (m) => {
        if (m.type() === 'error' || m.type() === 'warning') problems.push(`console.${m.type()}: ${m.text()}`);
      });
      page.on('pageerror', (e) => problems.push(`uncaught: ${e.message}`));
      page.on('request', (r) => requests.push(new URL(r.url()).pathname));
      page.on('requestfailed', (r) => {
        // A media download cut short because the element went away is not a fault.
        if (r.failure()?.errorText !== 'net::ERR_ABORTED') problems.push(`failed: ${r.url()} ${r.failure()?.errorText}`);
      });
      page.on('response', (r) => {
        if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`);
      });
      const entry = { page, context: ctx, problems, requests };
      opened.push(entry);
      if (beforeLoad) await beforeLoad(page);
      await page.goto(server.url + query);
      return entry;
    },
  };
}

/** Matches the whole text of an element, ignoring surrounding white space. */
export function whole(text) {
  return new RegExp(`^\\s*${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\s*$`);
}

/**
 * Waits until one element of `locator` shows `expected` (a whole text or a
 * RegExp); on a time-out the error names what was there instead.
 */
export async function expectText(locator, expected, { timeout = 30_000 } = {}) {
  const pattern = typeof expected === 'string' ? whole(expected) : expected;
  try {
    await locator.filter({ hasText: pattern }).first().waitFor({ state: 'visible', timeout });
  } catch (err) {
    const seen = await locator.allTextContents().catch(() => []);
    throw new Error(`expected ${pattern} in ${locator}, saw ${JSON.stringify(seen)} (${err.message.split('\n')[0]})`);
  }
}

/** Waits until the locator matches nothing (or only hidden elements). */
export async function expectGone(locator, { timeout = 30_000 } = {}) {
  await locator.first().waitFor({ state: 'hidden', timeout });
}

export async function screenshot(page, name) {
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`) });
}

/** The main screen's parts by their test ids. */
export function screen(page) {
  const id = (name) => page.getByTestId(name);
  return {
    button: id('primary-button'),
    title: id('progress-title'),
    subtitle: id('progress-subtitle'),
    percent: id('progress-percent'),
    detail: id('progress-detail'),
    version: id('version-line'),
    error: id('error-strip'),
    errorMessage: id('error-message'),
    errorAction: id('error-action'),
    errorDismiss: id('error-dismiss'),
    serverStatus: id('server-status'),
    newsCards: id('news-card'),
    newsEmpty: id('news-empty'),
    settingsButton: id('settings-button'),
    panel: id('settings-panel'),
  };
}
