import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../testing/fake-backend';
import { SettingsStore } from './settings.svelte';

const DEFAULTS = {
  onLaunch: 'minimize',
  restoreAfterExit: true,
  bandwidthLimitKBps: 0,
  disableAnimatedBackground: false,
  installDir: '',
};

const values = (s: SettingsStore) => ({
  onLaunch: s.onLaunch,
  restoreAfterExit: s.restoreAfterExit,
  bandwidthLimitKBps: s.bandwidthLimitKBps,
  disableAnimatedBackground: s.disableAnimatedBackground,
  installDir: s.installDir,
});

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

describe('SettingsStore.load', () => {
  it.each<[string, Record<string, unknown>, Partial<typeof DEFAULTS>]>([
    ['an empty file keeps the defaults', {}, {}],
    ['stored values are taken', {
      onLaunch: 'close', restoreAfterExit: false, bandwidthLimitKBps: 2048,
      disableAnimatedBackground: true, installDir: 'D:\\Games',
    }, { onLaunch: 'close', restoreAfterExit: false, bandwidthLimitKBps: 2048,
      disableAnimatedBackground: true, installDir: 'D:\\Games' }],
    ['null keeps the default', { onLaunch: null, restoreAfterExit: null }, {}],
    ['a wrong type keeps the default', { onLaunch: 'explode', bandwidthLimitKBps: '5', restoreAfterExit: 'no' }, {}],
    ['a negative limit keeps the default', { bandwidthLimitKBps: -1 }, {}],
    ['a limit off the slider steps is kept as written', { bandwidthLimitKBps: 1536 }, { bandwidthLimitKBps: 1536 }],
  ])('%s', async (_, stored, expected) => {
    const backend = new FakeBackend();
    Object.assign(backend.stored, stored);
    const settings = new SettingsStore(backend);
    await settings.load();
    expect(values(settings)).toEqual({ ...DEFAULTS, ...expected });
    expect(settings.loaded).toBe(true);
  });

  it('marks the store loaded with defaults when the file cannot be read', async () => {
    const backend = new FakeBackend();
    backend.settings.load = () => Promise.reject('no store');
    const settings = new SettingsStore(backend);
    await settings.load();
    expect(settings.loaded).toBe(true);
    expect(values(settings)).toEqual(DEFAULTS);
    expect(console.info).toHaveBeenCalledWith('failed to load settings', 'no store');
  });

  it('reads the file once', async () => {
    const backend = new FakeBackend();
    const load = vi.spyOn(backend.settings, 'load');
    const settings = new SettingsStore(backend);
    await Promise.all([settings.load(), settings.load()]);
    await settings.load();
    expect(load).toHaveBeenCalledTimes(1);
  });
});

describe('SettingsStore.set', () => {
  it('applies at once and persists only the page’s own settings', () => {
    const backend = new FakeBackend();
    const settings = new SettingsStore(backend);
    settings.set('bandwidthLimitKBps', 4096);
    settings.set('installDir', 'E:\\Elsewhere');
    settings.set('onLaunch', 'stay-open');
    expect(settings.bandwidthLimitKBps).toBe(4096);
    expect(settings.installDir).toBe('E:\\Elsewhere');
    expect(backend.saved).toEqual([['bandwidthLimitKBps', 4096], ['onLaunch', 'stay-open']]);
  });

  it('swallows a failed write', async () => {
    const backend = new FakeBackend();
    backend.settings.save = () => Promise.reject('disk full');
    const settings = new SettingsStore(backend);
    settings.set('disableAnimatedBackground', true);
    await Promise.resolve();
    expect(settings.disableAnimatedBackground).toBe(true);
  });
});

describe('SettingsStore.setInstallDir', () => {
  it.each([
    ['the folder the back end chose', 'D:\\Games\\Brenik Morvane', 'D:\\Games\\Brenik Morvane'],
    ['the picked folder when the answer is empty', '', 'D:\\Games'],
  ])('stores %s', async (_, answer, expected) => {
    const backend = new FakeBackend().answer('set_install_directory', answer);
    const settings = new SettingsStore(backend);
    await settings.setInstallDir('D:\\Games');
    expect(backend.calls).toEqual([{ command: 'set_install_directory', args: { path: 'D:\\Games' } }]);
    expect(settings.installDir).toBe(expected);
  });

  it('passes a refusal on and keeps the previous folder', async () => {
    const refusal = { code: 'permission-denied', message: 'Permission denied: C:\\Program Files is not writable' };
    const backend = new FakeBackend().answer('set_install_directory', () => {
      throw refusal;
    });
    const settings = new SettingsStore(backend);
    settings.set('installDir', 'D:\\Old');
    await expect(settings.setInstallDir('C:\\Program Files')).rejects.toBe(refusal);
    expect(settings.installDir).toBe('D:\\Old');
  });
});
