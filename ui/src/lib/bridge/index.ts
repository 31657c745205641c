import { PreviewBackend, scenarioFromQuery } from './preview';
import { ShellBackend, type ShellPort } from './shell';
import type { Backend } from './types';
import { isOpenableUrl } from './url';

export type { Backend, EventHandler, Unsubscribe, SettingsStorage } from './types';
export { isOpenableUrl } from './url';

declare global {
  interface Window {
    __morvane?: ShellPort;
  }
}

/** The launcher's window when it defined its port before our scripts ran, the preview otherwise. */
export function connectBackend(win: Window = window): Backend {
  if (win.__morvane && typeof win.__morvane.post === 'function') {
    return new ShellBackend(win.__morvane);
  }
  let storage: Storage | undefined;
  try {
    storage = win.localStorage;
  } catch {
    storage = undefined; // storage blocked by the browser: the preview simply forgets settings
  }
  return new PreviewBackend({
    scenario: scenarioFromQuery(win.location.search),
    storage,
    openTab: (url) => {
      win.open(url, '_blank', 'noopener,noreferrer');
    },
  });
}

/** Opens a web page in the player's browser; anything but a lower-case http(s) URL is ignored. */
export function openUrl(backend: Backend, url: unknown): void {
  if (!isOpenableUrl(url)) return;
  backend.openExternal(url).catch((err) => console.warn('open url failed', err));
}
