// Time to the page's first frame in headless chromium, beside a reference
// page in the same run: a minimal static page with one line of text.
//
//   node bench/first_frame.mjs [runs]        (default 15 runs of each)
//
// Measures first-contentful-paint from the browser's paint timing, each run
// in a fresh browser context (empty cache), the two pages alternating so
// that both see the same machine load. Prints the medians and their ratio.
// Serves ui/dist (or MORVANE_UI_DIST) with the page's preview back end; the
// browser and playwright-core are the ones the page's browser tests use
// (run "npm ci" in ui/e2e first).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const e2e = path.join(here, '../ui/e2e');
const { chromium } = createRequire(path.join(e2e, 'package.json'))('playwright-core');
const { serveStatic } = await import(path.join(e2e, 'support/server.mjs'));

const runs = Number(process.argv[2] ?? 15);
const dist = path.resolve(process.env.MORVANE_UI_DIST ?? path.join(here, '../ui/dist'));

const referenceDir = mkdtempSync(path.join(os.tmpdir(), 'first-frame-ref-'));
writeFileSync(
  path.join(referenceDir, 'index.html'),
  '<!doctype html><html><head><meta charset="utf-8"><title>reference</title></head>' +
    '<body style="margin:0;background:#0b0603;color:#ecdcb8"><h1>Morvane Launcher</h1></body></html>',
);

const site = await serveStatic(dist);
const referenceSite = await serveStatic(referenceDir);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});

async function firstPaint(url) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 740 } });
  const tab = await context.newPage();
  await tab.goto(url);
  const fcp = await tab.waitForFunction(
    () => performance.getEntriesByName('first-contentful-paint')[0]?.startTime,
    undefined,
    { timeout: 30_000 },
  );
  const value = await fcp.jsonValue();
  await context.close();
  return value;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

try {
  // One run of each to warm the disk cache and the browser's code.
  await firstPaint(site.url);
  await firstPaint(referenceSite.url);
  const ours = [];
  const theirs = [];
  for (let i = 0; i < runs; i++) {
    ours.push(await firstPaint(site.url));
    theirs.push(await firstPaint(referenceSite.url));
  }
  const a = median(ours);
  const b = median(theirs);
  console.log(`first-contentful-paint, median of ${runs} runs`);
  console.log(`  launcher page   ${a.toFixed(1)} ms`);
  console.log(`  reference page  ${b.toFixed(1)} ms`);
  console.log(`  ratio           ${(a / b).toFixed(2)}`);
} finally {
  await browser.close();
  await site.close();
  await referenceSite.close();
  rmSync(referenceDir, { recursive: true, force: true });
}
