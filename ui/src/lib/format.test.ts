import { describe, expect, it } from 'vitest';
import {
  formatCount,
  formatLimit,
  formatSize,
  formatSpeed,
  formatTimeLeft,
  limitValueText,
  percentOf,
  primaryView,
  progressBlock,
  serverIndicator,
  type LauncherView,
} from './format';
import { plan, status } from './testing/fake-backend';

describe('formats', () => {
  it.each([
    [0, 100, 0],
    [50, 0, 0],
    [50, -1, 0],
    [25, 100, 25],
    [150, 100, 100],
    [-5, 100, 0],
    [Number.NaN, 100, 0],
  ])('percentOf(%s, %s) = %s', (part, whole, expected) => {
    expect(percentOf(part, whole)).toBe(expected);
  });

  it.each([
    [0, '0 B'],
    [900, '900 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [102400, '100 KB'],
    [2_310_000, '2.2 MB'],
    [469_800_000, '448 MB'],
    [1_073_741_824, '1.0 GB'],
    [5 * 1024 ** 4, '5.0 TB'],
    [2048 * 1024 ** 4, '2048 TB'],
    [-1, '—'],
    [Number.NaN, '—'],
    [Number.POSITIVE_INFINITY, '—'],
  ])('formatSize(%s) = %s', (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });

  it.each([
    [0, '—'],
    [-10, '—'],
    [Number.NaN, '—'],
    [512, '512 B/s'],
    [24_000_000, '22.9 MB/s'],
  ])('formatSpeed(%s) = %s', (speed, expected) => {
    expect(formatSpeed(speed)).toBe(expected);
  });

  it.each([
    [null, '—'],
    [undefined, '—'],
    [Number.NaN, '—'],
    [0, '1s'],
    [0.2, '1s'],
    [45, '45s'],
    [59.4, '59s'],
    [60, '1m 0s'],
    [125, '2m 5s'],
    [119.6, '2m 0s'],
    [3599, '59m 59s'],
    [3600, '1h 0m'],
    [3725, '1h 2m'],
    [90061, '25h 1m'],
  ])('formatTimeLeft(%s) = %s', (seconds, expected) => {
    expect(formatTimeLeft(seconds)).toBe(expected);
  });

  it.each([
    [0, '0'],
    [999, '999'],
    [2500, '2,500'],
    [12345, '12,345'],
    [1234567.6, '1,234,568'],
    [Number.NaN, '—'],
  ])('formatCount(%s) = %s', (n, expected) => {
    expect(formatCount(n)).toBe(expected);
  });

  it.each([
    [0, '— unlimited'],
    [1024, '— 1.0 MB/s'],
    [1536, '— 1.5 MB/s'],
    [51200, '— 50.0 MB/s'],
  ])('formatLimit(%s) = %s', (kbps, expected) => {
    expect(formatLimit(kbps)).toBe(expected);
  });

  // The slider's spoken value: the label's words without the dash.
  it.each([
    [0, 'unlimited'],
    [1024, '1.0 MB/s'],
    [1536, '1.5 MB/s'],
    [10240, '10.0 MB/s'],
    [51200, '50.0 MB/s'],
  ])('limitValueText(%s) = %s', (kbps, expected) => {
    expect(limitValueText(kbps)).toBe(expected);
  });
});

const idle: LauncherView = {
  phase: 'idle',
  operation: null,
  offline: false,
  status: null,
  plan: null,
  scanChecked: 0,
  scanTotal: 0,
  downloadedBytes: 0,
  totalBytes: 0,
  currentFile: null,
  filesDone: 0,
  totalFiles: 0,
  downloadSpeed: 0,
  etaSeconds: null,
  runningClients: 0,
  selfUpdate: null,
};
const view = (over: Partial<LauncherView>): LauncherView => ({ ...idle, ...over });
const selfUpdating = { stage: 'downloading' as const, version: '1.0.1', downloaded: 0, total: 0 };

describe('primaryView', () => {
  it.each<[string, Partial<LauncherView>, string, string]>([
    ['nothing known yet', {}, 'install', 'Install'],
    ['self-update beats everything', { selfUpdate: selfUpdating, operation: 'update' }, 'busy', 'Updating…'],
    ['update installing', { operation: 'update', phase: 'installing' }, 'busy', 'Installing…'],
    ['repair installing', { operation: 'repair', phase: 'installing' }, 'busy', 'Installing…'],
    ['update downloading', { operation: 'update', phase: 'downloading' }, 'cancel', 'Cancel'],
    ['repair verifying', { operation: 'repair', phase: 'repairing' }, 'cancel', 'Cancel'],
    ['check running', { operation: 'check', phase: 'ready', status: status() }, 'busy', 'Checking…'],
    ['back end planning', { phase: 'planning' }, 'busy', 'Checking…'],
    ['interrupted install', { status: status({ complete: false }), plan: plan({ upToDate: true }) }, 'update', 'Finish update'],
    ['update offered', { status: status(), plan: plan() }, 'update', 'Update'],
    ['install offered', { status: status({ installed: false }), plan: plan() }, 'install', 'Install'],
    ['up to date', { status: status(), plan: plan({ upToDate: true }) }, 'play', 'Play'],
    ['offline play', { status: status(), phase: 'ready', offline: true }, 'play', 'Play'],
    ['incomplete but never installed', { status: status({ installed: false, complete: false }) }, 'install', 'Install'],
  ])('%s', (_, over, kind, label) => {
    expect(primaryView(view(over))).toEqual({ kind, label });
  });
});

describe('progressBlock', () => {
  it('right after start-up shows an empty bar under "Ready to update"', () => {
    expect(progressBlock(idle)).toEqual({
      title: 'Ready to update',
      percent: 0,
      indeterminate: false,
      subtitle: ' ',
      detail: null,
      showPercent: false,
      active: false,
    });
  });

  it.each<[string, Partial<LauncherView>, Partial<ReturnType<typeof progressBlock>>]>([
    [
      'self-update downloading',
      { selfUpdate: { ...selfUpdating, downloaded: 3_000_000, total: 12_000_000 } },
      { title: 'Updating the launcher to v1.0.1', percent: 25, indeterminate: false,
        subtitle: 'The launcher restarts by itself.', showPercent: true, active: true },
    ],
    [
      'self-update before its size is known',
      { selfUpdate: selfUpdating },
      { indeterminate: true, showPercent: false, active: true },
    ],
    [
      'self-update restarting',
      { selfUpdate: { ...selfUpdating, stage: 'restarting', downloaded: 12, total: 12 } },
      { indeterminate: true, subtitle: 'Restarting…', showPercent: false },
    ],
    [
      'downloading with a current file',
      { phase: 'downloading', operation: 'update', downloadedBytes: 1536, totalBytes: 6144,
        currentFile: 'data/a.esx', filesDone: 1200, totalFiles: 11662, downloadSpeed: 24_000_000, etaSeconds: 125 },
      { title: 'Downloading', percent: 25, subtitle: 'data/a.esx — 1,200/11,662 files',
        detail: '1.5 KB / 6.0 KB · 22.9 MB/s · 2m 5s', showPercent: true, active: true },
    ],
    [
      'downloading at a standstill',
      { phase: 'downloading', operation: 'update', totalBytes: 100 },
      { subtitle: ' ', detail: '0 B / 100 B · — · —', showPercent: true },
    ],
    [
      'scanning during an update',
      { phase: 'planning', operation: 'update', scanChecked: 1462, scanTotal: 11662 },
      { title: 'Comparing files…', subtitle: 'Checking files — 1,462 / 11,662', showPercent: true },
    ],
    [
      'scanning during a repair',
      { phase: 'repairing', operation: 'repair', scanChecked: 11662, scanTotal: 11662 },
      { title: 'Verifying files', percent: 100, showPercent: true },
    ],
    ['planning before the first scan report', { phase: 'planning', operation: 'update' },
      { indeterminate: true, showPercent: false, active: true }],
    ['checking', { phase: 'checking', operation: 'check' },
      { title: 'Checking for updates…', indeterminate: true, active: true }],
    ['installing', { phase: 'installing', operation: 'update' }, { title: 'Installing', indeterminate: true }],
    [
      'update offered',
      { phase: 'idle', status: status(), plan: plan() },
      { title: 'An update is ready', subtitle: '3 files to download', detail: '2.2 MB', showPercent: false },
    ],
    [
      'install of one small file offered',
      { phase: 'idle', plan: plan({ fileCount: 1, totalDownloadSize: 900 }) },
      { title: 'Ready to install', subtitle: '1 file to download', detail: '900 B' },
    ],
    [
      'install of many files offered',
      { phase: 'idle', plan: plan({ fileCount: 2500 }) },
      { subtitle: '2,500 files to download' },
    ],
    ['up to date', { phase: 'ready', status: status() },
      { title: 'Ready to play', percent: 100, subtitle: 'The client is up to date.' }],
    ['one client running', { phase: 'ready', status: status(), runningClients: 1 },
      { title: 'Game running', percent: 100, subtitle: '1 client running' }],
    ['two clients running', { phase: 'ready', runningClients: 2 }, { subtitle: '2 clients running' }],
    [
      'offline play',
      { phase: 'ready', offline: true, runningClients: 1 },
      { title: 'Offline', percent: 100, subtitle: 'Playing the installed version without checking for updates.' },
    ],
    ['cancelled', { phase: 'cancelled' }, { title: 'Cancelled', percent: 0, indeterminate: false }],
    ['error', { phase: 'error' }, { title: 'Something went wrong' }],
  ])('%s', (_, over, expected) => {
    expect(progressBlock(view(over))).toMatchObject(expected);
  });
});

describe('serverIndicator', () => {
  const doc = { online: true, playersOnline: 37, uptime: '4h 12m', maintenance: null };
  it.each<[string, Parameters<typeof serverIndicator>[0], ReturnType<typeof serverIndicator>]>([
    ['no document', null, { tone: 'unknown', label: 'Unknown', detail: null, tooltip: null }],
    ['online', doc, { tone: 'online', label: 'Online', detail: '· 37 players online · up 4h 12m', tooltip: null }],
    ['one player, no uptime', { ...doc, playersOnline: 1, uptime: null },
      { tone: 'online', label: 'Online', detail: '· 1 player online', tooltip: null }],
    ['offline', { ...doc, online: false, playersOnline: 0 },
      { tone: 'offline', label: 'Offline', detail: '· 0 players online · up 4h 12m', tooltip: null }],
    ['maintenance with a message', { ...doc, maintenance: { active: true, message: 'Back at noon' } },
      { tone: 'maintenance', label: 'Maintenance', detail: '· Back at noon', tooltip: 'Back at noon' }],
    ['maintenance without a message', { ...doc, maintenance: { active: true } },
      { tone: 'maintenance', label: 'Maintenance', detail: null, tooltip: null }],
    ['inactive maintenance is ignored', { ...doc, maintenance: { active: false, message: 'x' } },
      { tone: 'online', label: 'Online', detail: '· 37 players online · up 4h 12m', tooltip: null }],
  ])('%s', (_, doc, expected) => {
    expect(serverIndicator(doc)).toEqual(expected);
  });
});
