import type { Backend } from '../bridge';
import { logFailure } from '../errors';
import { sortNews } from '../news';
import {
  NewsDocumentSchema,
  ServerStatusSchema,
  validate,
  type NewsItem,
  type ServerStatus,
} from '../schemas';

export type NewsSource = 'loading' | 'live' | 'cached' | 'none';

/** Local-storage key of the last good news document, kept as the feed's own JSON text. */
export const NEWS_CACHE_KEY = 'morvane.news-cache';

export class FeedsStore {
  items = $state<NewsItem[]>([]);
  source = $state<NewsSource>('loading');
  serverStatus = $state<ServerStatus | null>(null);

  constructor(
    private readonly backend: Backend,
    private readonly storage: Storage | undefined,
  ) {}

  /** Live news, else the cached copy, else nothing; never an error the player sees. */
  async loadNews(): Promise<void> {
    try {
      const raw = await this.backend.invoke('get_news');
      const doc = validate(NewsDocumentSchema, raw, 'get_news');
      this.items = sortNews(doc.items);
      this.source = 'live';
      try {
        this.storage?.setItem(NEWS_CACHE_KEY, JSON.stringify(raw));
      } catch {
        // a full or blocked storage only costs the offline fallback
      }
      return;
    } catch (err) {
      logFailure('news unavailable', err);
    }
    const cached = this.readCache();
    this.items = cached ? sortNews(cached) : [];
    this.source = cached ? 'cached' : 'none';
  }

  async loadStatus(): Promise<void> {
    try {
      this.serverStatus = validate(
        ServerStatusSchema,
        await this.backend.invoke('get_server_status'),
        'get_server_status',
      );
    } catch (err) {
      logFailure('server status unavailable', err);
      this.serverStatus = null;
    }
  }

  /** A corrupt or foreign cache is ignored, not deleted: the next good fetch overwrites it. */
  private readCache(): NewsItem[] | null {
    try {
      const text = this.storage?.getItem(NEWS_CACHE_KEY);
      if (!text) return null;
      return validate(NewsDocumentSchema, JSON.parse(text), 'news cache').items;
    } catch {
      return null;
    }
  }
}
