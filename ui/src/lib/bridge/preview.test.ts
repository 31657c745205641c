import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../testing/memory-storage';
import { PreviewBackend, scenarioFromQuery } from './preview';
import { createPage } from '../app';
import { primaryView, progressBlock } from '../format';
import type { CommandName } from '../contract.gen';

function preview(query = '', storage = new MemoryStorage()) {
  const opened: string[] = [];
  const backend = new PreviewBackend({
    scenario: scenarioFromQuery(query),
    storage,
    openTab: (url) => opened.push(url),
    random: () => 0.5,
  });
  const events: [string, unknown][] = [];
  for (const name of ['phase', 'scan', 'progress', 'speed', 'game-started', 'game-exited', 'self-update'] as const) {
    void backend.listen(`launcher://${name}`, (p) => events.push([name, p]));
  }
  return { backend, events, opened, storage };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe('scenarioFromQuery', () => {
  it.each([
    ['', { installed: false, update: false, offline: false, newsFails: false, selfUpdate: false }],
    ['?installed=1', { installed: true, update: false, offline: false, newsFails: false, selfUpdate: false }],
    ['?update=1', { installed: true, update: true, offline: false, newsFails: false, selfUpdate: false }],
    ['?installed=true&offline=yes', { installed: false, update: false, offline: false, newsFails: false, selfUpdate: false }],
    ['?offline=1&news=none&selfupdate=1', { installed: false, update: false, offline: true, newsFails: true, selfUpdate: true }],
    ['?news=1', { installed: false, update: false, offline: false, newsFails: false, selfUpdate: false }],
  ])('%s', (query, expected) => {
    expect(scenarioFromQuery(query)).toEqual(expected);
  });
});

describe('PreviewBackend', () => {
  async function settle<T>(promise: Promise<T>, ms = 120_000): Promise<T> {
    await vi.advanceTimersByTimeAsync(ms);
    return promise;
  }

  it.each([
    ['', { upToDate: false, fileCount: 11662, totalDownloadSize: 469_800_000 }],
    ['?update=1', { upToDate: false, fileCount: 3, totalDownloadSize: 2_310_000 }],
    ['?installed=1', { upToDate: true, fileCount: 0, totalDownloadSize: 0 }],
  ])('check with "%s" answers after 600 ms', async (query, expected) => {
    const { backend } = preview(query);
    let answered = false;
    const check = backend.invoke('check_for_game_update').then((v) => ((answered = true), v));
    await vi.advanceTimersByTimeAsync(599);
    expect(answered).toBe(false);
    expect(await settle(check, 1)).toEqual({
      manifestId: 'production-1.0.4-3f9c2a7d1e0b4c58', gameVersion: '1.0.4', channel: 'production', deleteCount: 0,
      ...expected,
    });
  });

  it('fails the check offline', async () => {
    const { backend } = preview('?offline=1');
    const check = backend.invoke('check_for_game_update');
    check.catch(() => {});
    await vi.advanceTimersByTimeAsync(600);
    await expect(check).rejects.toEqual({ code: 'network', message: 'Network error: could not connect to the server' });
  });

  it('installs a fresh machine in 60 download steps, then reports version 1.0.4', async () => {
    const { backend, events } = preview();
    const result = await settle(backend.invoke('update_game'));
    expect(result).toEqual({
      gameVersion: '1.0.4', manifestId: 'production-1.0.4-3f9c2a7d1e0b4c58', updatedFiles: 3, deletedFiles: 0,
    });
    const phases = events.filter(([n]) => n === 'phase').map(([, p]) => (p as { phase: string }).phase);
    expect(phases).toEqual(['checking', 'planning', 'downloading', 'installing', 'ready']);
    const scans = events.filter(([n]) => n === 'scan').map(([, p]) => (p as { checked: number }).checked);
    expect(scans.slice(0, 3)).toEqual([0, 731, 1462]);
    expect(scans.at(-1)).toBe(11662);
    const progress = events.filter(([n]) => n === 'progress').map(([, p]) => p as Record<string, unknown>);
    expect(progress).toHaveLength(60);
    expect(progress.at(-1)).toEqual({
      downloadedBytes: 469_800_000, totalBytes: 469_800_000, currentFile: 'data/things/chunk-11662.esx',
      filesDone: 11662, totalFiles: 11662,
    });
    expect(progress[0].currentFile).toBe('data/things/chunk-00194.esx');
    expect(events.find(([n]) => n === 'speed')?.[1]).toEqual({ bytesPerSecond: 25_500_000, etaSeconds: 19 });

    const status = (await backend.invoke('get_game_status')) as Record<string, unknown>;
    expect(status).toMatchObject({ installed: true, complete: true, gameVersion: '1.0.4', channel: 'production' });
  });

  it('repairs with the repairing phase and the small download when installed', async () => {
    const { backend, events } = preview('?installed=1');
    await settle(backend.invoke('repair_game'));
    expect(events.filter(([n]) => n === 'phase').map(([, p]) => (p as { phase: string }).phase)[1]).toBe('repairing');
    expect(events.filter(([n]) => n === 'progress').at(-1)?.[1]).toMatchObject({ totalBytes: 2_310_000, totalFiles: 3 });
  });

  it('stops a download on cancel and stays not installed', async () => {
    const { backend, events } = preview();
    const run = backend.invoke('update_game');
    run.catch(() => {});
    while (!events.some(([n]) => n === 'progress')) await vi.advanceTimersByTimeAsync(100);
    await backend.invoke('cancel_update');
    await vi.advanceTimersByTimeAsync(200);
    await expect(run).rejects.toEqual({ code: 'cancelled', message: 'Operation cancelled' });
    expect(events.filter(([n]) => n === 'progress').length).toBeLessThan(60);
    expect(await backend.invoke('get_game_status')).toMatchObject({ installed: false, gameVersion: null });
  });

  it('a stray cancel does not stop the next update', async () => {
    const { backend } = preview('?installed=1');
    await backend.invoke('cancel_update');
    await expect(settle(backend.invoke('update_game'))).resolves.toMatchObject({ gameVersion: '1.0.4' });
  });

  it('runs a game for eight seconds', async () => {
    const { backend, events } = preview('?installed=1');
    await backend.invoke('launch_game');
    expect(events).toEqual([['game-started', { running: 1 }]]);
    expect(await backend.invoke('get_game_status')).toMatchObject({ runningClients: 1 });
    await vi.advanceTimersByTimeAsync(7999);
    expect(events).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(events[1]).toEqual(['game-exited', { running: 0, exitCode: 0, ranForMs: 8000 }]);
  });

  it('offers a launcher release only with selfupdate, and streams its download', async () => {
    expect(await preview().backend.invoke('check_launcher_update')).toBeNull();
    const { backend, events } = preview('?selfupdate=1');
    expect(await backend.invoke('get_launcher_config')).toMatchObject({ selfUpdateEnabled: true });
    expect(await backend.invoke('check_launcher_update')).toMatchObject({ version: '1.0.1', notes: null });
    await settle(backend.invoke('install_launcher_update'));
    const steps = events.map(([, p]) => (p as { downloadedBytes: number }).downloadedBytes);
    expect(steps).toHaveLength(21);
    expect([steps[0], steps[1], steps.at(-1)]).toEqual([0, 600_000, 12_000_000]);
  });

  it.each([
    ['', 'live'],
    ['?news=none', 'fails'],
  ])('news with "%s" %s after 300 ms', async (query, outcome) => {
    const news = preview(query).backend.invoke('get_news');
    news.catch(() => {});
    await vi.advanceTimersByTimeAsync(300);
    if (outcome === 'fails') await expect(news).rejects.toEqual({ code: 'network', message: 'Network error' });
    else expect(((await news) as { items: unknown[] }).items).toHaveLength(3);
  });

  it.each([
    [{ path: 'D:\\Games' }, 'D:\\Games'],
    [{}, ''],
  ])('set_install_directory(%j) answers %j', async (args, expected) => {
    expect(await preview().backend.invoke('set_install_directory', args)).toBe(expected);
  });

  it('rejects an unknown command with plain text', async () => {
    // Only an untyped caller can send a name outside the contract.
    const unknown = 'format_disk' as CommandName;
    await expect(preview().backend.invoke(unknown)).rejects.toBe('mock backend: unknown command format_disk');
  });

  it('keeps settings in local storage and skips unreadable entries', async () => {
    const storage = new MemoryStorage();
    storage.setItem('morvane.onLaunch', '"close"');
    storage.setItem('morvane.restoreAfterExit', 'not json');
    storage.setItem('morvane.installDir', '"X:\\\\ignored"');
    const { backend } = preview('', storage);
    expect(await backend.settings.load()).toEqual({ onLaunch: 'close' });
    await backend.settings.save('bandwidthLimitKBps', 2048);
    expect(storage.getItem('morvane.bandwidthLimitKBps')).toBe('2048');
  });

  it('picks the fixed preview folder and opens links in a tab', async () => {
    const { backend, opened } = preview();
    expect(await backend.pickFolder()).toBe('D:\\Games');
    await backend.openExternal('https://example.org/');
    expect(opened).toEqual(['https://example.org/']);
  });
});

describe('the page against the preview', () => {
  it('a fresh machine offers Install with the full plan, downloads, and becomes playable', async () => {
    const storage = new MemoryStorage();
    const { backend } = preview('', storage);
    const page = createPage(backend, storage);
    void page.launcher.init();
    await vi.advanceTimersByTimeAsync(600);
    expect(primaryView(page.launcher)).toEqual({ kind: 'install', label: 'Install' });
    expect(progressBlock(page.launcher)).toMatchObject({
      title: 'Ready to install', subtitle: '11,662 files to download', detail: '448 MB',
    });

    const install = page.launcher.update();
    await vi.advanceTimersByTimeAsync(400 + 16 * 25 + 30 * 100);
    expect(primaryView(page.launcher).label).toBe('Cancel');
    expect(progressBlock(page.launcher)).toMatchObject({ title: 'Downloading', showPercent: true });
    await vi.advanceTimersByTimeAsync(60_000);
    await install;
    expect(primaryView(page.launcher).label).toBe('Play');
    expect(progressBlock(page.launcher)).toMatchObject({ title: 'Ready to play', subtitle: 'The client is up to date.' });
  });

  it('with installed and offline the page plays offline; offline alone shows the error', async () => {
    for (const [query, phase, code] of [['?installed=1&offline=1', 'ready', undefined], ['?offline=1', 'error', 'network']]) {
      const { backend } = preview(query);
      const page = createPage(backend, undefined);
      const init = page.launcher.init();
      await vi.advanceTimersByTimeAsync(600);
      await init;
      expect(page.launcher.phase).toBe(phase);
      expect(page.launcher.error?.code).toBe(code);
      page.launcher.dispose();
    }
  });

  it('Play shows "Game running" with one client for eight seconds', async () => {
    const { backend } = preview('?installed=1');
    const page = createPage(backend, undefined);
    const init = page.launcher.init();
    await vi.advanceTimersByTimeAsync(600);
    await init;
    await page.launcher.play();
    await vi.advanceTimersByTimeAsync(0);
    expect(progressBlock(page.launcher)).toMatchObject({ title: 'Game running', subtitle: '1 client running' });
    await vi.advanceTimersByTimeAsync(8000);
    expect(progressBlock(page.launcher)).toMatchObject({ title: 'Ready to play', subtitle: 'The client is up to date.' });
    page.launcher.dispose();
  });
});
