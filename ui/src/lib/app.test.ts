import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPage, startPage } from './app';
import { FakeBackend, config, plan, status } from './testing/fake-backend';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe('startPage', () => {
  it('a news and status failure at start-up leaves the other loads unaffected', async () => {
    const backend = new FakeBackend()
      .answer('get_launcher_config', config())
      .answer('get_game_status', status())
      .answer('check_for_game_update', plan({ upToDate: true }))
      .fail('get_news', 'network')
      .fail('get_server_status', 'not-found');
    backend.stored.onLaunch = 'close';
    const page = createPage(backend, undefined);
    const stop = startPage(page);
    await vi.advanceTimersByTimeAsync(0);
    expect(page.settings).toMatchObject({ loaded: true, onLaunch: 'close' });
    expect(page.launcher.phase).toBe('ready');
    expect(page.feeds.source).toBe('none');
    expect(page.feeds.serverStatus).toBeNull();
    stop();
  });

  it('polls the server status every minute and the news every ten, until stopped', async () => {
    const backend = new FakeBackend();
    const stop = startPage(createPage(backend, undefined));
    await vi.advanceTimersByTimeAsync(600_000);
    expect(backend.callsOf('get_server_status')).toBe(11);
    expect(backend.callsOf('get_news')).toBe(2);
    stop();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(backend.callsOf('get_server_status')).toBe(11);
    expect(backend.callsOf('get_news')).toBe(2);
  });
});
