import type { Backend } from '../bridge';
import { logFailure } from '../errors';
import { validate } from '../schemas';
import * as v from 'valibot';

export type OnLaunch = 'stay-open' | 'minimize' | 'close';

export interface SettingsValues {
  onLaunch: OnLaunch;
  restoreAfterExit: boolean;
  bandwidthLimitKBps: number;
  disableAnimatedBackground: boolean;
  installDir: string;
}

export type SettingKey = keyof SettingsValues;

/** Settings the page writes; `installDir` is the back end's and only read here. */
export const PERSISTED_KEYS: readonly SettingKey[] = [
  'onLaunch',
  'restoreAfterExit',
  'bandwidthLimitKBps',
  'disableAnimatedBackground',
];

// A value of the wrong type (a hand-edited file) keeps the default, like a missing one.
const accepts: Record<SettingKey, (value: unknown) => boolean> = {
  onLaunch: (x) => x === 'stay-open' || x === 'minimize' || x === 'close',
  restoreAfterExit: (x) => typeof x === 'boolean',
  bandwidthLimitKBps: (x) => typeof x === 'number' && Number.isFinite(x) && x >= 0,
  disableAnimatedBackground: (x) => typeof x === 'boolean',
  installDir: (x) => typeof x === 'string',
};

export class SettingsStore {
  onLaunch = $state<OnLaunch>('minimize');
  restoreAfterExit = $state(true);
  bandwidthLimitKBps = $state(0);
  disableAnimatedBackground = $state(false);
  installDir = $state('');
  loaded = $state(false);

  private loading: Promise<void> | null = null;

  constructor(private readonly backend: Backend) {}

  /** Reads the stored settings once; later calls share the first load. */
  load(): Promise<void> {
    if (this.loaded) return Promise.resolve();
    this.loading ??= this.readAll();
    return this.loading;
  }

  /** Changes a setting at once; persisted settings are written in the background. */
  set<K extends SettingKey>(key: K, value: SettingsValues[K]): void {
    (this as unknown as SettingsValues)[key] = value;
    if (PERSISTED_KEYS.includes(key)) {
      // Persistence failures are deliberately silent: the value still applies for this session.
      this.backend.settings.save(key, value).catch(() => {});
    }
  }

  /** Asks the back end to move the game folder; rejects with the back end's error. */
  async setInstallDir(path: string): Promise<void> {
    const answer = validate(v.string(), await this.backend.invoke('set_install_directory', { path }),
      'set_install_directory');
    this.installDir = answer === '' ? path : answer;
  }

  private async readAll(): Promise<void> {
    try {
      const stored = await this.backend.settings.load();
      const target = this as unknown as Record<SettingKey, unknown>;
      for (const key of Object.keys(accepts) as SettingKey[]) {
        const value = stored[key];
        if (value !== undefined && value !== null && accepts[key](value)) target[key] = value;
      }
    } catch (err) {
      logFailure('failed to load settings', err);
    }
    this.loaded = true;
  }
}
