import type { Backend } from './bridge';
import { FeedsStore } from './stores/feeds.svelte';
import { LauncherStore } from './stores/launcher.svelte';
import { SettingsStore } from './stores/settings.svelte';

export const SERVER_STATUS_POLL_MS = 60_000;
export const NEWS_POLL_MS = 600_000;

/** Everything the screens read: the bridge and the three stores built on it. */
export interface PageContext {
  backend: Backend;
  settings: SettingsStore;
  launcher: LauncherStore;
  feeds: FeedsStore;
}

export function createPage(backend: Backend, storage: Storage | undefined): PageContext {
  const settings = new SettingsStore(backend);
  return {
    backend,
    settings,
    launcher: new LauncherStore(backend, settings),
    feeds: new FeedsStore(backend, storage),
  };
}

/**
 * Starts the page: the four loads run side by side, so one failing (news, say) holds up nothing
 * else. Returns the function that stops the feed timers when the page goes away.
 */
export function startPage(page: PageContext): () => void {
  void page.settings.load();
  void page.launcher.init();
  void page.feeds.loadNews();
  void page.feeds.loadStatus();
  const status = setInterval(() => void page.feeds.loadStatus(), SERVER_STATUS_POLL_MS);
  const news = setInterval(() => void page.feeds.loadNews(), NEWS_POLL_MS);
  return () => {
    clearInterval(status);
    clearInterval(news);
    page.launcher.dispose();
  };
}
