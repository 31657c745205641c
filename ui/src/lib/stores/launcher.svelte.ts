import { openUrl, type Backend, type Unsubscribe } from '../bridge';
import type { CommandName } from '../contract.gen';
import {
  hasCode,
  launchAction,
  logFailure,
  normalizeError,
  suggestedAction,
  type ErrorAction,
  type Operation,
  type ShownError,
} from '../errors';
import type { LauncherView, ScreenPhase, SelfUpdateProgress } from '../format';
import {
  GameExitedEventSchema,
  GameStartedEventSchema,
  GameStatusSchema,
  LauncherConfigSchema,
  LauncherUpdateSchema,
  PhaseEventSchema,
  PlanSchema,
  ProgressEventSchema,
  ScanEventSchema,
  SelfUpdateEventSchema,
  SpeedEventSchema,
  parseEvent,
  validate,
  type GameStatus,
  type LauncherConfig,
  type Plan,
} from '../schemas';
import type { SettingsStore } from './settings.svelte';

export const STATUS_POLL_MS = 10_000;
export const UPDATE_POLL_MS = 300_000;
/** A periodic check runs only when the last successful one is older than this. */
export const CHECK_STALE_MS = 1_800_000;
/** Play re-checks first when the last successful check is older than this. */
export const PLAY_CHECK_STALE_MS = 600_000;
/** A crash within this long after start suggests damaged game files. */
export const EARLY_EXIT_MS = 20_000;

/** The phases in which a periodic check may run: nothing is under way. */
const RESTING_PHASES: readonly ScreenPhase[] = ['ready', 'idle', 'cancelled'];

export const GAME_CLOSED_MESSAGE =
  'The game closed right after it started. If it said the installation is damaged or was modified, repair it.';

export class LauncherStore implements LauncherView {
  phase = $state<ScreenPhase>('idle');
  operation = $state<Operation | null>(null);
  offline = $state(false);
  config = $state<LauncherConfig | null>(null);
  status = $state<GameStatus | null>(null);
  plan = $state<Plan | null>(null);
  scanChecked = $state(0);
  scanTotal = $state(0);
  downloadedBytes = $state(0);
  totalBytes = $state(0);
  currentFile = $state<string | null>(null);
  filesDone = $state(0);
  totalFiles = $state(0);
  downloadSpeed = $state(0);
  etaSeconds = $state<number | null>(null);
  error = $state<ShownError | null>(null);
  selfUpdate = $state<SelfUpdateProgress | null>(null);

  #runningClients = $state(0);

  private initStarted = false;
  private lastCheckAt = 0;
  /** Set while the window is minimised because the game started, not because the player did it. */
  private selfMinimized = false;
  private timers: ReturnType<typeof setInterval>[] = [];
  private unsubscribers: Unsubscribe[] = [];

  constructor(
    private readonly backend: Backend,
    private readonly settings: SettingsStore,
  ) {}

  get runningClients(): number {
    return this.#runningClients;
  }

  /**
   * Every change of the running-client count passes here, so bringing the window back after the
   * last client exits cannot be missed by one of the several places that learn the count.
   */
  private setRunningClients(n: number): void {
    const before = this.#runningClients;
    this.#runningClients = n;
    if (before > 0 && n === 0 && this.selfMinimized) {
      this.selfMinimized = false;
      if (this.settings.restoreAfterExit) {
        this.backend.restoreWindow().catch((err) => logFailure('restore window failed', err));
      }
    }
  }

  /** Subscribes, loads, starts the timers and the first check. Runs once. */
  async init(): Promise<void> {
    if (this.initStarted) return;
    this.initStarted = true;

    this.unsubscribers = await Promise.all([
      this.backend.listen('launcher://phase', (p) => {
        const e = parseEvent(PhaseEventSchema, p);
        if (e) this.phase = e.phase;
      }),
      this.backend.listen('launcher://scan', (p) => {
        const e = parseEvent(ScanEventSchema, p);
        if (!e) return;
        this.scanChecked = e.checked;
        this.scanTotal = e.total;
      }),
      this.backend.listen('launcher://progress', (p) => {
        const e = parseEvent(ProgressEventSchema, p);
        if (!e) return;
        this.downloadedBytes = e.downloadedBytes;
        this.totalBytes = e.totalBytes;
        this.currentFile = e.currentFile ?? null;
        this.filesDone = e.filesDone;
        this.totalFiles = e.totalFiles;
      }),
      this.backend.listen('launcher://speed', (p) => {
        const e = parseEvent(SpeedEventSchema, p);
        if (!e) return;
        this.downloadSpeed = e.bytesPerSecond;
        this.etaSeconds = e.etaSeconds ?? null;
      }),
      this.backend.listen('launcher://game-started', (p) => {
        const e = parseEvent(GameStartedEventSchema, p);
        if (!e) return;
        this.setRunningClients(Math.max(this.#runningClients, e.running));
        void this.refreshStatus();
      }),
      this.backend.listen('launcher://game-exited', (p) => {
        const e = parseEvent(GameExitedEventSchema, p);
        if (!e) return;
        const exitCode = e.exitCode ?? null;
        if (exitCode !== null && exitCode !== 0 && e.ranForMs < EARLY_EXIT_MS) {
          this.error = {
            code: 'game-closed',
            message: GAME_CLOSED_MESSAGE,
            action: { kind: 'retry', label: 'Repair', operation: 'repair' },
          };
        }
        void this.refreshStatus();
      }),
      this.backend.listen('launcher://self-update', (p) => {
        const e = parseEvent(SelfUpdateEventSchema, p);
        if (!e || !this.selfUpdate) return;
        this.selfUpdate = { ...this.selfUpdate, downloaded: e.downloadedBytes, total: e.totalBytes };
      }),
    ]);

    try {
      this.config = validate(LauncherConfigSchema, await this.backend.invoke('get_launcher_config'),
        'get_launcher_config');
    } catch (err) {
      logFailure('failed to load launcher config', err);
    }

    await this.refreshStatus();

    this.timers.push(
      setInterval(() => {
        if (!this.operation) void this.refreshStatus();
      }, STATUS_POLL_MS),
      setInterval(() => {
        if (
          !this.operation &&
          !this.selfUpdate &&
          RESTING_PHASES.includes(this.phase) &&
          Date.now() - this.lastCheckAt > CHECK_STALE_MS
        ) {
          void this.checkForUpdate();
        }
      }, UPDATE_POLL_MS),
    );

    if (this.config?.selfUpdateEnabled && (await this.runSelfUpdate())) return;
    // A failed self-update leaves its "Download it" error up while the game check runs; only the
    // check's own failure replaces it.
    await this.runCheck(false);
  }

  /** Stops the timers and event handlers; only needed when the page is torn down. */
  dispose(): void {
    for (const timer of this.timers) clearInterval(timer);
    for (const unsubscribe of this.unsubscribers) unsubscribe();
    this.timers = [];
    this.unsubscribers = [];
  }

  /** True when a newer launcher was installed and the restart is under way. */
  private async runSelfUpdate(): Promise<boolean> {
    let update;
    try {
      update = validate(LauncherUpdateSchema, await this.backend.invoke('check_launcher_update'),
        'check_launcher_update');
    } catch (err) {
      logFailure('launcher update check failed', err);
      return false;
    }
    if (!update) return false;

    this.selfUpdate = { stage: 'downloading', version: update.version, downloaded: 0, total: 0 };
    try {
      await this.backend.invoke('install_launcher_update');
      this.selfUpdate = { ...this.selfUpdate, stage: 'restarting' };
      await this.backend.invoke('restart_launcher');
      return true;
    } catch (err) {
      this.selfUpdate = null;
      this.error = {
        ...normalizeError(err),
        action: { kind: 'open-url', label: 'Download it', url: update.downloadUrl },
      };
      return false;
    }
  }

  async refreshStatus(): Promise<void> {
    try {
      const status = validate(GameStatusSchema, await this.backend.invoke('get_game_status'),
        'get_game_status');
      this.status = status;
      this.setRunningClients(status.runningClients);
    } catch (err) {
      logFailure('get_game_status failed', err);
    }
  }

  checkForUpdate(): Promise<void> {
    return this.runCheck(true);
  }

  private async runCheck(clearError: boolean): Promise<void> {
    if (this.operation) return;
    this.operation = 'check';
    this.phase = 'checking';
    if (clearError) this.error = null;
    this.offline = false;
    this.scanChecked = 0;
    this.scanTotal = 0;
    try {
      const plan = validate(PlanSchema, await this.backend.invoke('check_for_game_update'),
        'check_for_game_update');
      this.lastCheckAt = Date.now();
      this.plan = plan;
      this.phase = plan.upToDate ? 'ready' : 'idle';
      this.totalBytes = plan.totalDownloadSize;
      this.downloadedBytes = 0;
    } catch (err) {
      const e = normalizeError(err);
      const playable = this.status?.installed === true && this.status.complete;
      if (hasCode(e.code, 'network', 'not-found') && playable) {
        this.phase = 'ready';
        this.offline = true;
        this.plan = null;
      } else if (hasCode(e.code, 'busy')) {
        this.phase = 'idle';
      } else {
        this.phase = 'error';
        this.error = { ...e, action: suggestedAction(e.code, 'check', this.config) };
      }
    } finally {
      this.operation = null;
    }
    await this.refreshStatus();
  }

  update(): Promise<void> {
    return this.runInstall('update', 'update_game');
  }

  repair(): Promise<void> {
    return this.runInstall('repair', 'repair_game');
  }

  private async runInstall(operation: 'update' | 'repair', command: CommandName): Promise<void> {
    if (this.operation) return;
    this.operation = operation;
    this.error = null;
    this.offline = false;
    this.scanChecked = 0;
    this.scanTotal = 0;
    this.downloadedBytes = 0;
    this.filesDone = 0;
    this.totalFiles = 0;
    this.currentFile = null;
    this.etaSeconds = null;
    this.downloadSpeed = 0;
    this.totalBytes = this.plan?.totalDownloadSize ?? 0;
    try {
      await this.backend.invoke(command);
      this.plan = null;
      this.phase = 'ready';
    } catch (err) {
      const e = normalizeError(err);
      if (hasCode(e.code, 'cancelled')) {
        this.phase = 'cancelled';
      } else {
        this.phase = 'error';
        this.error = { ...e, action: suggestedAction(e.code, operation, this.config) };
      }
    } finally {
      this.operation = null;
      this.downloadSpeed = 0;
      this.etaSeconds = null;
    }
    await this.refreshStatus();
  }

  /** Asks the running operation to stop; it ends through its own failure path. */
  async cancel(): Promise<void> {
    try {
      await this.backend.invoke('cancel_update');
    } catch (err) {
      logFailure('cancel failed', err);
    }
  }

  async play(): Promise<void> {
    this.error = null;
    if (Date.now() - this.lastCheckAt > PLAY_CHECK_STALE_MS) {
      await this.checkForUpdate();
      const updatePending = this.plan !== null && !this.plan.upToDate;
      if (updatePending || (this.status !== null && !this.status.complete)) return;
    }
    try {
      await this.backend.invoke('launch_game');
    } catch (err) {
      const e = normalizeError(err);
      this.error = { ...e, action: launchAction(e.code) };
      return;
    }
    switch (this.settings.onLaunch) {
      case 'close':
        this.backend.invoke('quit_launcher').catch((err) => logFailure('quit failed', err));
        break;
      case 'minimize':
        if (this.backend.hasWindow) {
          this.selfMinimized = true;
          this.backend.minimizeWindow().catch((err) => logFailure('minimize failed', err));
        }
        break;
      case 'stay-open':
        break;
    }
  }

  runErrorAction(action: ErrorAction): void {
    this.error = null;
    if (action.kind === 'open-url') {
      openUrl(this.backend, action.url);
    } else if (action.operation === 'check') {
      void this.checkForUpdate();
    } else if (action.operation === 'update') {
      void this.update();
    } else {
      void this.repair();
    }
  }

  clearError(): void {
    this.error = null;
  }
}
