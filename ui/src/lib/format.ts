import type { Phase } from './contract.gen';
import type { Operation } from './errors';
import type { GameStatus, Plan } from './schemas';

export const DASH = '—';

/** Share of `part` in `whole` as 0–100; an empty whole counts as nothing done. */
export function percentOf(part: number, whole: number): number {
  if (!(whole > 0) || !Number.isFinite(part) || !Number.isFinite(whole)) return 0;
  return Math.min(100, Math.max(0, (part / whole) * 100));
}

const UNITS = ['KB', 'MB', 'GB', 'TB'] as const;

/** Byte counts in binary units: 1536 → "1.5 KB", 1073741824 → "1.0 GB". */
export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return DASH;
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = value >= 100 ? String(Math.round(value)) : value.toFixed(1);
  return `${text} ${UNITS[unit]}`;
}

export function formatSpeed(bytesPerSecond: number): string {
  if (!Number.isFinite(bytesPerSecond) || !(bytesPerSecond > 0)) return DASH;
  return `${formatSize(bytesPerSecond)}/s`;
}

/**
 * Time left: "45s", "2m 5s", "1h 3m". The seconds are rounded before splitting so a value just
 * under a minute boundary never reads "1m 60s".
 */
export function formatTimeLeft(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return DASH;
  const total = Math.round(seconds);
  if (total < 60) return `${Math.max(1, total)}s`;
  if (total < 3600) {
    const minutes = Math.floor(total / 60);
    return `${minutes}m ${total - minutes * 60}s`;
  }
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total - hours * 3600) / 60);
  return `${hours}h ${minutes}m`;
}

const grouping = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0, useGrouping: true });

/** Whole numbers grouped in thousands with commas: 12345 → "12,345". */
export function formatCount(n: number): string {
  if (!Number.isFinite(n)) return DASH;
  return grouping.format(Math.round(n));
}

export const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

/** Download limit as words: kilobytes per second as megabytes per second, 0 as "unlimited". */
export function limitValueText(kbps: number): string {
  return kbps === 0 ? 'unlimited' : `${(kbps / 1024).toFixed(1)} MB/s`;
}

/** Download limit beside its label in the settings, set off by a dash. */
export function formatLimit(kbps: number): string {
  return `— ${limitValueText(kbps)}`;
}

// ---------------------------------------------------------------------------------------------
// What the main screen shows, derived from the launcher store.

export interface SelfUpdateProgress {
  stage: 'downloading' | 'restarting';
  version: string;
  downloaded: number;
  total: number;
}

/**
 * Where the main screen stands: the phase the back end announced last, or how the page saw the
 * operation end (cancelled, or failed with an error it shows).
 */
export type ScreenPhase = Phase | 'cancelled' | 'error';

/** The part of the launcher store the primary button and the progress block depend on. */
export interface LauncherView {
  phase: ScreenPhase;
  operation: Operation | null;
  offline: boolean;
  status: GameStatus | null;
  plan: Plan | null;
  scanChecked: number;
  scanTotal: number;
  downloadedBytes: number;
  totalBytes: number;
  currentFile: string | null;
  filesDone: number;
  totalFiles: number;
  downloadSpeed: number;
  etaSeconds: number | null;
  runningClients: number;
  selfUpdate: SelfUpdateProgress | null;
}

export type PrimaryKind = 'busy' | 'cancel' | 'update' | 'install' | 'play';

export interface PrimaryView {
  kind: PrimaryKind;
  label: string;
}

/** The primary button: the first row that matches the launcher's state wins. */
export function primaryView(s: LauncherView): PrimaryView {
  const installed = s.status?.installed === true;
  const longOp = s.operation === 'update' || s.operation === 'repair';
  const offersWork = s.plan !== null && !s.plan.upToDate;
  if (s.selfUpdate) return { kind: 'busy', label: 'Updating…' };
  if (longOp && s.phase === 'installing') return { kind: 'busy', label: 'Installing…' };
  if (longOp) return { kind: 'cancel', label: 'Cancel' };
  if (s.operation === 'check' || s.phase === 'checking' || s.phase === 'planning') {
    return { kind: 'busy', label: 'Checking…' };
  }
  if (installed && s.status?.complete === false) return { kind: 'update', label: 'Finish update' };
  if (offersWork && installed) return { kind: 'update', label: 'Update' };
  if (offersWork) return { kind: 'install', label: 'Install' };
  if (installed) return { kind: 'play', label: 'Play' };
  return { kind: 'install', label: 'Install' };
}

export const PHASE_TITLES: Readonly<Record<ScreenPhase, string>> = {
  idle: 'Ready to update',
  checking: 'Checking for updates…',
  planning: 'Comparing files…',
  downloading: 'Downloading',
  installing: 'Installing',
  repairing: 'Verifying files',
  ready: 'Ready to play',
  cancelled: 'Cancelled',
  error: 'Something went wrong',
};

export function phaseTitle(phase: ScreenPhase): string {
  return PHASE_TITLES[phase];
}

/** Phases of work shown with a moving bar while nothing has said how far they are. */
const WORKING_PHASES: readonly ScreenPhase[] = ['checking', 'planning', 'repairing', 'installing'];

export interface ProgressBlock {
  title: string;
  percent: number;
  indeterminate: boolean;
  /** A single space when there is nothing to say, so the line keeps its height. */
  subtitle: string;
  detail: string | null;
  /** The percentage is shown top right (and the detail bottom right) instead of the detail alone. */
  showPercent: boolean;
  /** Something is running: an indeterminate bar animates only then. */
  active: boolean;
}

export function progressBlock(s: LauncherView): ProgressBlock {
  let title = phaseTitle(s.phase);
  let percent = 0;
  let indeterminate = false;
  let subtitle = ' ';
  let detail: string | null = null;

  const scanning = (s.phase === 'planning' || s.phase === 'repairing') && s.scanTotal > 0;
  const offer = s.phase === 'idle' && s.plan !== null && !s.plan.upToDate;

  if (s.selfUpdate) {
    const restarting = s.selfUpdate.stage === 'restarting';
    title = `Updating the launcher to v${s.selfUpdate.version}`;
    percent = percentOf(s.selfUpdate.downloaded, s.selfUpdate.total);
    indeterminate = restarting || s.selfUpdate.total === 0;
    subtitle = restarting ? 'Restarting…' : 'The launcher restarts by itself.';
  } else if (s.phase === 'downloading') {
    percent = percentOf(s.downloadedBytes, s.totalBytes);
    if (s.currentFile) {
      subtitle = `${s.currentFile} — ${formatCount(s.filesDone)}/${formatCount(s.totalFiles)} files`;
    }
    detail = [
      `${formatSize(s.downloadedBytes)} / ${formatSize(s.totalBytes)}`,
      formatSpeed(s.downloadSpeed),
      formatTimeLeft(s.etaSeconds),
    ].join(' · ');
  } else if (scanning) {
    percent = percentOf(s.scanChecked, s.scanTotal);
    subtitle = `Checking files — ${formatCount(s.scanChecked)} / ${formatCount(s.scanTotal)}`;
  } else if (WORKING_PHASES.includes(s.phase)) {
    indeterminate = true;
  } else if (offer && s.plan) {
    title = s.status?.installed ? 'An update is ready' : 'Ready to install';
    const n = s.plan.fileCount;
    subtitle = `${formatCount(n)} ${plural(n, 'file', 'files')} to download`;
    detail = formatSize(s.plan.totalDownloadSize);
  } else if (s.phase === 'ready') {
    percent = 100;
    if (s.offline) {
      title = 'Offline';
      subtitle = 'Playing the installed version without checking for updates.';
    } else if (s.runningClients > 0) {
      title = 'Game running';
      subtitle = `${s.runningClients} ${plural(s.runningClients, 'client', 'clients')} running`;
    } else {
      subtitle = 'The client is up to date.';
    }
  }

  const showPercent =
    !indeterminate && (s.phase === 'downloading' || scanning || s.selfUpdate !== null);
  const active = s.operation !== null || s.selfUpdate !== null;
  return { title, percent, indeterminate, subtitle, detail, showPercent, active };
}

// ---------------------------------------------------------------------------------------------
// Server-status indicator.

export interface ServerIndicator {
  tone: 'maintenance' | 'online' | 'offline' | 'unknown';
  label: string;
  /** Muted text after the label, starting with "· ". */
  detail: string | null;
  tooltip: string | null;
}

export interface ServerStatusLike {
  online: boolean;
  playersOnline: number;
  uptime?: string | null;
  maintenance?: { active: boolean; message?: string | null } | null;
}

export function serverIndicator(status: ServerStatusLike | null): ServerIndicator {
  if (status?.maintenance?.active) {
    const message = status.maintenance.message || null;
    return { tone: 'maintenance', label: 'Maintenance', detail: message && `· ${message}`, tooltip: message };
  }
  if (!status) return { tone: 'unknown', label: 'Unknown', detail: null, tooltip: null };
  const n = status.playersOnline;
  let detail = `· ${formatCount(n)} ${plural(n, 'player', 'players')} online`;
  if (status.uptime != null) detail += ` · up ${status.uptime}`;
  return {
    tone: status.online ? 'online' : 'offline',
    label: status.online ? 'Online' : 'Offline',
    detail,
    tooltip: null,
  };
}
