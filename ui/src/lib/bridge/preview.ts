import type { CommandName, ErrorCode, EventName, Phase } from '../contract.gen';
import { EventHub } from './event_hub';
import type { Backend, EventHandler, SettingsStorage, Unsubscribe } from './types';

/** The screen states a designer can ask for through the page address. */
export interface PreviewScenario {
  installed: boolean;
  update: boolean;
  offline: boolean;
  newsFails: boolean;
  selfUpdate: boolean;
}

export function scenarioFromQuery(search: string): PreviewScenario {
  const params = new URLSearchParams(search);
  const on = (name: string) => params.get(name) === '1';
  return {
    installed: on('installed') || on('update'),
    update: on('update'),
    offline: on('offline'),
    newsFails: params.get('news') === 'none',
    selfUpdate: on('selfupdate'),
  };
}

const FULL_FILES = 11662;
const FULL_BYTES = 469_800_000;
const UPDATE_FILES = 3;
const UPDATE_BYTES = 2_310_000;
const INSTALLED_VERSION = '1.0.3';
const NEXT_VERSION = '1.0.4';
const CHANNEL = 'production';
const WEBSITE = 'https://www.brenikmorvane.com/';
const INSTALL_DIR = 'C:\\Users\\Player\\AppData\\Local\\Brenik Morvane';
const PREVIEW_FOLDER = 'D:\\Games';
const GAME_RUN_MS = 8000;
const SELF_UPDATE_BYTES = 12_000_000;
const SELF_UPDATE_STEP = 600_000;

/** The settings the preview keeps in local storage under "morvane.{key}". */
export const PERSISTED_SETTINGS = [
  'onLaunch',
  'restoreAfterExit',
  'bandwidthLimitKBps',
  'disableAnimatedBackground',
] as const;

const manifestId = (version: string) => `${CHANNEL}-${version}-3f9c2a7d1e0b4c58`;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const fail = (code: ErrorCode, message: string) => ({ code, message });

const NEWS = {
  schemaVersion: 1,
  updatedAt: '2026-10-05T09:00:00Z',
  items: [
    {
      id: 'autumn-fair',
      title: 'The Autumn Fair comes to Harrowgate',
      date: '2026-10-03T18:00:00Z',
      summary: 'Lantern races, brass-duelling and a travelling menagerie fill the market square for two weeks.',
      url: 'https://www.brenikmorvane.com/news/autumn-fair',
      category: 'event',
    },
    {
      id: 'patch-1-0-4',
      title: 'Patch 1.0.4: tidewater fixes',
      date: '2026-10-01T12:00:00Z',
      summary: 'Ferry timetables, smoother lamplight and a long list of quest fixes along the Tidewater coast.',
      url: 'https://www.brenikmorvane.com/news/patch-1-0-4',
      category: 'patch',
    },
    {
      id: 'welcome',
      title: 'Welcome to Brenik',
      date: '2026-09-12T08:00:00Z',
      summary: 'New to the city? Start here: the guilds, the wards and where to find a warm meal.',
      url: 'https://www.brenikmorvane.com/news/welcome',
      pinned: true,
      category: 'announcement',
    },
  ],
};

const SERVER_STATUS = {
  schemaVersion: 1,
  world: 'Brenik',
  online: true,
  playersOnline: 37,
  onlineRecord: 112,
  uptime: '4h 12m',
  maintenance: null,
};

/** Local-storage settings of the preview; unreadable entries are skipped. */
export function localSettings(storage: Storage | undefined): SettingsStorage {
  return {
    async load() {
      const values: Record<string, unknown> = {};
      if (!storage) return values;
      for (const key of PERSISTED_SETTINGS) {
        const text = storage.getItem(`morvane.${key}`);
        if (text === null) continue;
        try {
          values[key] = JSON.parse(text);
        } catch {
          // a hand-edited or foreign value: keep the default
        }
      }
      return values;
    },
    async save(key, value) {
      storage?.setItem(`morvane.${key}`, JSON.stringify(value));
    },
  };
}

export interface PreviewOptions {
  scenario: PreviewScenario;
  storage?: Storage;
  /** Opens a URL in a new tab; the page passes a wrapper around window.open. */
  openTab?: (url: string) => void;
  /** A number in [0, 1); replaceable so tests get a fixed download speed. */
  random?: () => number;
}

/**
 * A stand-alone launcher for designing and demonstrating the page in a plain browser: no network,
 * no files, only timed simulations of every screen state.
 */
export class PreviewBackend implements Backend {
  readonly hasWindow = false;
  readonly settings: SettingsStorage;

  private readonly scenario: PreviewScenario;
  private readonly events = new EventHub();
  private readonly openTab: (url: string) => void;
  private readonly random: () => number;

  private installed: boolean;
  private updateAvailable: boolean;
  private version: string | null;
  private running = 0;
  private cancelRequested = false;

  constructor(options: PreviewOptions) {
    this.scenario = options.scenario;
    this.settings = localSettings(options.storage);
    this.openTab = options.openTab ?? (() => {});
    this.random = options.random ?? Math.random;
    this.installed = this.scenario.installed;
    this.updateAvailable = this.scenario.update;
    this.version = this.installed ? INSTALLED_VERSION : null;
  }

  async listen(event: EventName, handler: EventHandler): Promise<Unsubscribe> {
    return this.events.listen(event, handler);
  }

  async invoke(command: CommandName, args: Record<string, unknown> = {}): Promise<unknown> {
    switch (command) {
      case 'get_launcher_config':
        return {
          launcherVersion: '1.0.0 (preview)',
          websiteUrl: WEBSITE,
          selfUpdateEnabled: this.scenario.selfUpdate,
        };
      case 'get_game_status':
        return {
          installed: this.installed,
          complete: true,
          gameVersion: this.version,
          manifestId: this.installed && this.version ? manifestId(this.version) : null,
          channel: this.installed ? CHANNEL : null,
          installDir: INSTALL_DIR,
          runningClients: this.running,
        };
      case 'check_for_game_update':
        return this.check();
      case 'update_game':
        return this.simulateUpdate(false);
      case 'repair_game':
        return this.simulateUpdate(true);
      case 'cancel_update':
        this.cancelRequested = true;
        return null;
      case 'launch_game':
        this.launch();
        return null;
      case 'get_news':
        await wait(300);
        if (this.scenario.newsFails) throw fail('network', 'Network error');
        return structuredClone(NEWS);
      case 'get_server_status':
        return structuredClone(SERVER_STATUS);
      case 'check_launcher_update':
        return this.scenario.selfUpdate
          ? { version: '1.0.1', notes: null, downloadUrl: `${WEBSITE}download` }
          : null;
      case 'install_launcher_update':
        for (let bytes = 0; bytes <= SELF_UPDATE_BYTES; bytes += SELF_UPDATE_STEP) {
          this.emit('launcher://self-update', { downloadedBytes: bytes, totalBytes: SELF_UPDATE_BYTES });
          if (bytes < SELF_UPDATE_BYTES) await wait(80);
        }
        return null;
      case 'set_install_directory':
        return typeof args.path === 'string' ? args.path : '';
      case 'restart_launcher':
      case 'quit_launcher':
      case 'open_install_directory':
      case 'open_logs_directory':
        console.info(`mock: ${command}`, args);
        return null;
      default:
        // Every contract command has its case above; a name from an untyped caller lands here.
        command satisfies never;
        // Mirrors the shell, which answers an unknown name with plain text rather than a coded error.
        throw `mock backend: unknown command ${String(command)}`;
    }
  }

  async minimizeWindow(): Promise<void> {}
  async closeWindow(): Promise<void> {}
  async restoreWindow(): Promise<void> {}
  async startWindowDrag(): Promise<void> {}

  async pickFolder(): Promise<string | null> {
    return PREVIEW_FOLDER;
  }

  async openExternal(url: string): Promise<void> {
    this.openTab(url);
  }

  private emit(event: EventName, payload: unknown): void {
    this.events.emit(event, payload);
  }

  private announce(phase: Phase): void {
    this.emit('launcher://phase', { phase });
  }

  private async check() {
    await wait(600);
    if (this.scenario.offline) {
      throw fail('network', 'Network error: could not connect to the server');
    }
    const upToDate = this.installed && !this.updateAvailable;
    const [fileCount, totalDownloadSize] = upToDate
      ? [0, 0]
      : this.installed
        ? [UPDATE_FILES, UPDATE_BYTES]
        : [FULL_FILES, FULL_BYTES];
    return {
      manifestId: manifestId(NEXT_VERSION),
      gameVersion: NEXT_VERSION,
      channel: CHANNEL,
      upToDate,
      fileCount,
      deleteCount: 0,
      totalDownloadSize,
    };
  }

  private async simulateUpdate(repair: boolean) {
    this.cancelRequested = false;
    this.announce('checking');
    await wait(400);
    this.announce(repair ? 'repairing' : 'planning');

    const scanPause = repair ? 90 : 25;
    for (let checked = 0; checked < FULL_FILES; checked += 731) {
      this.emit('launcher://scan', { checked, total: FULL_FILES });
      await wait(scanPause);
    }
    this.emit('launcher://scan', { checked: FULL_FILES, total: FULL_FILES });

    const [size, count] = this.installed ? [UPDATE_BYTES, UPDATE_FILES] : [FULL_BYTES, FULL_FILES];
    this.announce('downloading');
    let bytes = 0;
    while (bytes < size) {
      if (this.cancelRequested) throw fail('cancelled', 'Operation cancelled');
      bytes = Math.min(size, bytes + size / 60);
      const filesDone = Math.floor((bytes / size) * count);
      this.emit('launcher://progress', {
        downloadedBytes: bytes,
        totalBytes: size,
        currentFile: `data/things/chunk-${String(filesDone).padStart(5, '0')}.esx`,
        filesDone,
        totalFiles: count,
      });
      this.emit('launcher://speed', {
        bytesPerSecond: Math.round(21_000_000 + this.random() * 9_000_000),
        etaSeconds: Math.round((size - bytes) / 24_000_000),
      });
      await wait(100);
    }

    this.announce('installing');
    await wait(700);
    this.installed = true;
    this.updateAvailable = false;
    this.version = NEXT_VERSION;
    this.announce('ready');
    return {
      gameVersion: NEXT_VERSION,
      manifestId: manifestId(NEXT_VERSION),
      updatedFiles: 3,
      deletedFiles: 0,
    };
  }

  private launch(): void {
    this.running += 1;
    this.emit('launcher://game-started', { running: this.running });
    setTimeout(() => {
      this.running = Math.max(0, this.running - 1);
      this.emit('launcher://game-exited', { running: this.running, exitCode: 0, ranForMs: GAME_RUN_MS });
    }, GAME_RUN_MS);
  }
}
