import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../testing/fake-backend';
import { MemoryStorage } from '../testing/memory-storage';
import { FeedsStore, NEWS_CACHE_KEY } from './feeds.svelte';

const newsItem = (id: string, date: string, extra: Record<string, unknown> = {}) => ({
  id, title: `Title ${id}`, date, summary: 's', ...extra,
});
const doc = (items: unknown[], extra: Record<string, unknown> = {}) => ({
  schemaVersion: 1, updatedAt: '2026-10-05T00:00:00Z', items, ...extra,
});
const serverDoc = {
  schemaVersion: 1, world: 'Brenik', online: true, playersOnline: 37, onlineRecord: 112, uptime: '4h 12m', maintenance: null,
};

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

function setup(news: unknown | Error) {
  const backend = new FakeBackend().answer('get_news', () => {
    if (news instanceof Error) throw { code: 'network', message: news.message };
    return news;
  });
  const storage = new MemoryStorage();
  return { backend, storage, feeds: new FeedsStore(backend, storage) };
}

describe('loadNews', () => {
  it('shows live news sorted with the feed defaults applied, and caches the document', async () => {
    const live = doc([
      newsItem('a', '2026-01-01T00:00:00Z'),
      newsItem('b', '2026-02-01T00:00:00Z', { pinned: null, category: null, extra: 'ignored' }),
      newsItem('c', '2025-01-01T00:00:00Z', { pinned: true, url: 'https://x.org/c', category: 'Patch' }),
    ]);
    const { feeds, storage } = setup(live);
    expect(feeds.source).toBe('loading');
    await feeds.loadNews();
    expect(feeds.source).toBe('live');
    expect(feeds.items.map((i) => i.id)).toEqual(['c', 'b', 'a']);
    expect(feeds.items[1]).toMatchObject({ pinned: false, category: null, url: null });
    expect(JSON.parse(storage.getItem(NEWS_CACHE_KEY)!)).toEqual(live);
  });

  it('falls back to the cache of the last good fetch, unchanged', async () => {
    const cached = doc([newsItem('old', '2026-01-01T00:00:00Z')]);
    const { feeds, storage } = setup(new Error('offline'));
    storage.setItem(NEWS_CACHE_KEY, JSON.stringify(cached));
    await feeds.loadNews();
    expect(feeds.source).toBe('cached');
    expect(feeds.items.map((i) => i.id)).toEqual(['old']);
    expect(storage.getItem(NEWS_CACHE_KEY)).toBe(JSON.stringify(cached));
  });

  it.each<[string, unknown, string | null]>([
    ['no cache', new Error('offline'), null],
    ['a corrupt cache', new Error('offline'), '{"schemaVersion":1,'],
    ['a cache of another format', new Error('offline'), JSON.stringify(doc([], { schemaVersion: 2 }))],
    ['a live document of another version', doc([], { schemaVersion: 2 }), null],
    ['a live item without an id', doc([{ title: 't', date: 'd', summary: 's' }]), null],
  ])('shows no news with %s, and keeps the cache', async (_, news, cache) => {
    const { feeds, storage } = setup(news);
    if (cache !== null) storage.setItem(NEWS_CACHE_KEY, cache);
    await feeds.loadNews();
    expect(feeds.source).toBe('none');
    expect(feeds.items).toEqual([]);
    expect(storage.getItem(NEWS_CACHE_KEY)).toBe(cache);
    expect(console.info).toHaveBeenCalledWith('news unavailable', expect.anything());
  });

  it('still shows live news when the cache cannot be written', async () => {
    const { feeds, storage } = setup(doc([newsItem('a', '2026-01-01')]));
    storage.failWrites = true;
    await feeds.loadNews();
    expect(feeds.source).toBe('live');
  });

  it('an empty live feed is live, not the empty-news state', async () => {
    const { feeds } = setup(doc([]));
    await feeds.loadNews();
    expect(feeds.source).toBe('live');
  });
});

describe('loadStatus', () => {
  it.each<[string, unknown, boolean]>([
    ['a valid document', serverDoc, true],
    ['maintenance with a message', { ...serverDoc, maintenance: { active: true, message: 'Back soon' } }, true],
    ['a fractional player count', { ...serverDoc, playersOnline: 1.5 }, false],
    ['another schema version', { ...serverDoc, schemaVersion: 2 }, false],
    ['maintenance without its flag', { ...serverDoc, maintenance: { message: 'x' } }, false],
  ])('%s', async (_, answer, kept) => {
    const backend = new FakeBackend().answer('get_server_status', answer);
    const feeds = new FeedsStore(backend, undefined);
    await feeds.loadStatus();
    expect(feeds.serverStatus !== null).toBe(kept);
  });

  it('a failure clears an earlier status', async () => {
    const backend = new FakeBackend().answer('get_server_status', serverDoc);
    const feeds = new FeedsStore(backend, undefined);
    await feeds.loadStatus();
    backend.fail('get_server_status', 'network');
    await feeds.loadStatus();
    expect(feeds.serverStatus).toBeNull();
    expect(console.info).toHaveBeenCalledWith('server status unavailable', expect.anything());
  });
});
