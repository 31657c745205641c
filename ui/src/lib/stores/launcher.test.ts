import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend, config, deferred, plan, status } from '../testing/fake-backend';
import { GAME_CLOSED_MESSAGE, LauncherStore } from './launcher.svelte';
import { SettingsStore } from './settings.svelte';
import { primaryView } from '../format';
import { EVENTS, type ErrorCode } from '../contract.gen';

function setup(configure?: (b: FakeBackend) => void) {
  const backend = new FakeBackend()
    .answer('get_launcher_config', config())
    .answer('get_game_status', status())
    .answer('check_for_game_update', plan({ upToDate: true, fileCount: 0, totalDownloadSize: 0 }));
  configure?.(backend);
  const settings = new SettingsStore(backend);
  const launcher = new LauncherStore(backend, settings);
  return { backend, settings, launcher };
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-10-05T12:00:00Z') });
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe('init', () => {
  it('subscribes to every event before loading, then checks for a game update', async () => {
    const { backend, launcher } = setup();
    let subscribedFirst = false;
    backend.answer('get_launcher_config', () => {
      subscribedFirst = EVENTS.every((e) => backend.listening(e));
      return config();
    });
    await launcher.init();
    expect(subscribedFirst).toBe(true);
    expect(backend.calls.map((c) => c.command)).toEqual([
      'get_launcher_config',
      'get_game_status',
      'check_for_game_update',
      'get_game_status',
    ]);
    expect(launcher.phase).toBe('ready');
    expect(launcher.config?.launcherVersion).toBe('0.0.3');
  });

  it('runs once', async () => {
    const { backend, launcher } = setup();
    await Promise.all([launcher.init(), launcher.init()]);
    await launcher.init();
    expect(backend.callsOf('get_launcher_config')).toBe(1);
  });

  it('keeps going without a configuration', async () => {
    const { backend, launcher } = setup((b) => b.fail('get_launcher_config', 'other'));
    await launcher.init();
    expect(launcher.config).toBeNull();
    expect(backend.callsOf('check_for_game_update')).toBe(1);
  });

  it('refreshes the status every 10 s, except while an operation runs', async () => {
    const { backend, launcher } = setup();
    await launcher.init();
    const before = backend.callsOf('get_game_status');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(backend.callsOf('get_game_status')).toBe(before + 1);

    const op = deferred();
    backend.answer('update_game', () => op.promise);
    const running = launcher.update();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(backend.callsOf('get_game_status')).toBe(before + 1);
    op.resolve(null);
    await running;
  });

  it('re-checks every 5 minutes only once the last good check is over 30 minutes old', async () => {
    const { backend, launcher } = setup();
    await launcher.init();
    await vi.advanceTimersByTimeAsync(30 * 60_000);
    expect(backend.callsOf('check_for_game_update')).toBe(1);
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(backend.callsOf('check_for_game_update')).toBe(2);
  });

  it('does not re-check periodically after an error', async () => {
    const { backend, launcher } = setup((b) => b.fail('check_for_game_update', 'invalid-manifest'));
    await launcher.init();
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(launcher.phase).toBe('error');
    expect(backend.callsOf('check_for_game_update')).toBe(1);
  });
});

describe('checkForUpdate', () => {
  it('stores an offered plan and its size', async () => {
    const { launcher } = setup((b) => b.answer('check_for_game_update', plan()));
    await launcher.checkForUpdate();
    expect(launcher.phase).toBe('idle');
    expect(launcher.plan?.fileCount).toBe(3);
    expect(launcher.totalBytes).toBe(2_310_000);
    expect(launcher.operation).toBeNull();
  });

  it.each<[string, Record<string, unknown>, ErrorCode, { phase: string; offline: boolean; error: unknown }]>([
    ['network on a complete install goes offline', status(), 'network',
      { phase: 'ready', offline: true, error: null }],
    ['not-found on a complete install goes offline', status(), 'not-found',
      { phase: 'ready', offline: true, error: null }],
    ['network without an install shows the error', status({ installed: false, gameVersion: null }), 'network',
      { phase: 'error', offline: false,
        error: { code: 'network', message: 'network', action: { kind: 'retry', label: 'Try again', operation: 'check' } } }],
    ['network on an interrupted install shows the error', status({ complete: false }), 'network',
      { phase: 'error', offline: false, error: expect.objectContaining({ code: 'network' }) }],
    ['busy returns to idle silently', status(), 'busy', { phase: 'idle', offline: false, error: null }],
    ['disk-space has no action', status(), 'disk-space',
      { phase: 'error', offline: false, error: { code: 'disk-space', message: 'disk-space', action: undefined } }],
  ])('%s', async (_, gameStatus, code, expected) => {
    const { launcher } = setup((b) => b.answer('get_game_status', gameStatus).fail('check_for_game_update', code));
    await launcher.refreshStatus();
    await launcher.checkForUpdate();
    expect({ phase: launcher.phase, offline: launcher.offline, error: launcher.error }).toEqual(expected);
    expect(launcher.operation).toBeNull();
  });

  it('treats an answer of the wrong shape like a failed call', async () => {
    const { launcher } = setup((b) => b.answer('check_for_game_update', { upToDate: 'yes' }));
    await launcher.checkForUpdate();
    expect(launcher.phase).toBe('error');
    expect(launcher.error?.code).toBe('unknown');
    expect(launcher.plan).toBeNull();
  });

  it('is ignored while another operation runs', async () => {
    const { backend, launcher } = setup();
    const op = deferred();
    backend.answer('update_game', () => op.promise);
    const running = launcher.update();
    await launcher.checkForUpdate();
    expect(backend.callsOf('check_for_game_update')).toBe(0);
    op.resolve(null);
    await running;
  });

  it('clears an earlier offline state and error when it starts', async () => {
    const { backend, launcher } = setup((b) => b.fail('check_for_game_update', 'network'));
    await launcher.refreshStatus();
    await launcher.checkForUpdate();
    expect(launcher.offline).toBe(true);
    backend.answer('check_for_game_update', plan());
    await launcher.checkForUpdate();
    expect(launcher.offline).toBe(false);
    expect(launcher.phase).toBe('idle');
  });
});

describe('update and repair', () => {
  it('follow the back end through the phases, then end ready with the status refreshed', async () => {
    const { backend, launcher } = setup((b) => b.answer('check_for_game_update', plan()));
    await launcher.init();
    const op = deferred();
    backend.answer('update_game', () => op.promise);
    const running = launcher.update();

    expect(launcher.totalBytes).toBe(2_310_000);
    expect(primaryView(launcher).label).toBe('Cancel');
    backend.emit('launcher://phase', { phase: 'downloading' });
    backend.emit('launcher://progress', {
      downloadedBytes: 1000, totalBytes: 2_310_000, currentFile: 'data/a.esx', filesDone: 1, totalFiles: 3,
    });
    backend.emit('launcher://speed', { bytesPerSecond: 500, etaSeconds: 12 });
    expect([launcher.downloadedBytes, launcher.currentFile, launcher.filesDone]).toEqual([1000, 'data/a.esx', 1]);
    expect([launcher.downloadSpeed, launcher.etaSeconds]).toEqual([500, 12]);
    backend.emit('launcher://phase', { phase: 'installing' });
    expect(primaryView(launcher)).toEqual({ kind: 'busy', label: 'Installing…' });

    const statusCalls = backend.callsOf('get_game_status');
    backend.emit('launcher://phase', { phase: 'ready' });
    op.resolve({ gameVersion: '1.0.4', manifestId: 'm', updatedFiles: 3, deletedFiles: 0 });
    await running;
    expect(launcher.phase).toBe('ready');
    expect(launcher.plan).toBeNull();
    expect(launcher.operation).toBeNull();
    expect([launcher.downloadSpeed, launcher.etaSeconds]).toEqual([0, null]);
    expect(backend.callsOf('get_game_status')).toBe(statusCalls + 1);
  });

  it('starts with the counters of the previous run cleared', async () => {
    const { backend, launcher } = setup();
    await launcher.init();
    backend.emit('launcher://scan', { checked: 5, total: 9 });
    backend.emit('launcher://progress', { downloadedBytes: 7, totalBytes: 9, currentFile: 'x', filesDone: 2, totalFiles: 3 });
    backend.emit('launcher://speed', { bytesPerSecond: 5, etaSeconds: 1 });
    const op = deferred();
    backend.answer('repair_game', () => op.promise);
    const running = launcher.repair();
    expect(launcher).toMatchObject({
      operation: 'repair', scanChecked: 0, scanTotal: 0, downloadedBytes: 0, filesDone: 0, totalFiles: 0,
      currentFile: null, etaSeconds: null, downloadSpeed: 0, totalBytes: 0,
    });
    op.resolve(null);
    await running;
  });

  it('cancelling ends in phase cancelled with no error and a status refresh', async () => {
    const { backend, launcher } = setup();
    await launcher.init();
    const op = deferred();
    backend.answer('update_game', () => op.promise);
    backend.answer('cancel_update', () => {
      op.reject({ code: 'cancelled', message: 'Operation cancelled' });
      return null;
    });
    const running = launcher.update();
    backend.emit('launcher://phase', { phase: 'downloading' });
    const statusCalls = backend.callsOf('get_game_status');
    await launcher.cancel();
    await running;
    expect(launcher.phase).toBe('cancelled');
    expect(launcher.error).toBeNull();
    expect(backend.callsOf('get_game_status')).toBe(statusCalls + 1);
  });

  it('a failed cancel request is only logged', async () => {
    const { backend, launcher } = setup((b) => b.fail('cancel_update', 'other'));
    await expect(launcher.cancel()).resolves.toBeUndefined();
    expect(console.info).toHaveBeenCalledWith('cancel failed', expect.anything());
    expect(backend.callsOf('cancel_update')).toBe(1);
  });

  it.each([
    ['update', 'hash-mismatch', { kind: 'retry', label: 'Try again', operation: 'update' }],
    ['repair', 'network', { kind: 'retry', label: 'Try again', operation: 'repair' }],
    ['update', 'rollback-failed', { kind: 'retry', label: 'Repair', operation: 'repair' }],
    ['update', 'game-running', undefined],
  ] as const)('%s failing with %s suggests %j', async (operation, code, action) => {
    const { launcher } = setup((b) => b.fail(`${operation}_game`, code));
    await launcher[operation]();
    expect(launcher.phase).toBe('error');
    expect(launcher.error).toEqual({ code, message: code, action });
  });

  it('the error action retries the operation it names', async () => {
    const { backend, launcher } = setup((b) => b.fail('update_game', 'rollback-failed'));
    await launcher.update();
    launcher.runErrorAction(launcher.error!.action!);
    expect(launcher.error).toBeNull();
    expect(backend.callsOf('repair_game')).toBe(1);
  });
});

describe('play', () => {
  it('checks first when the last check is over 10 minutes old, and stops when it finds an update', async () => {
    const { backend, launcher } = setup();
    await launcher.init();
    await launcher.play();
    expect(backend.callsOf('launch_game')).toBe(1);
    expect(backend.callsOf('check_for_game_update')).toBe(1);

    backend.answer('check_for_game_update', plan());
    await vi.advanceTimersByTimeAsync(11 * 60_000);
    await launcher.play();
    expect(backend.callsOf('check_for_game_update')).toBe(2);
    expect(backend.callsOf('launch_game')).toBe(1);
    expect(primaryView(launcher).label).toBe('Update');
  });

  it('checks before the very first launch', async () => {
    const { backend, launcher } = setup();
    await launcher.refreshStatus();
    await launcher.play();
    expect(backend.calls.map((c) => c.command).filter((c) => c !== 'get_game_status'))
      .toEqual(['check_for_game_update', 'launch_game']);
  });

  it('does not launch an interrupted install after the check', async () => {
    const { backend, launcher } = setup((b) => b.answer('get_game_status', status({ complete: false })));
    await launcher.refreshStatus();
    await launcher.play();
    expect(backend.callsOf('launch_game')).toBe(0);
  });

  it('launches offline when the check cannot reach the server', async () => {
    const { backend, launcher } = setup((b) => b.fail('check_for_game_update', 'network'));
    await launcher.refreshStatus();
    await launcher.play();
    expect(launcher.offline).toBe(true);
    expect(backend.callsOf('launch_game')).toBe(1);
  });

  it.each([
    ['launch-failed', { kind: 'retry', label: 'Repair', operation: 'repair' }],
    ['incomplete-install', { kind: 'retry', label: 'Finish update', operation: 'update' }],
    ['not-installed', undefined],
  ] as const)('a launch failing with %s offers %j', async (code, action) => {
    const { backend, launcher } = setup((b) => b.fail('launch_game', code));
    await launcher.init();
    await launcher.play();
    expect(launcher.error).toEqual({ code, message: code, action });
    expect(backend.windowOps).toEqual([]);
  });

  it.each([
    ['close', ['quit_launcher'], []],
    ['minimize', [], ['minimize']],
    ['stay-open', [], []],
  ] as const)('onLaunch %s', async (onLaunch, commands, windowOps) => {
    const { backend, settings, launcher } = setup();
    settings.set('onLaunch', onLaunch);
    await launcher.init();
    await launcher.play();
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.calls.filter((c) => c.command === 'quit_launcher').map((c) => c.command)).toEqual(commands);
    expect(backend.windowOps).toEqual(windowOps);
  });

  it('does not minimise a browser tab', async () => {
    const { backend, launcher } = setup();
    backend.hasWindow = false;
    await launcher.init();
    await launcher.play();
    expect(backend.windowOps).toEqual([]);
  });
});

describe('after the game', () => {
  async function playAndExit(
    onLaunch: 'minimize' | 'stay-open',
    restoreAfterExit: boolean,
  ): Promise<FakeBackend> {
    const { backend, settings, launcher } = setup();
    settings.set('onLaunch', onLaunch);
    settings.set('restoreAfterExit', restoreAfterExit);
    await launcher.init();
    await launcher.play();
    backend.answer('get_game_status', status({ runningClients: 1 }));
    backend.emit('launcher://game-started', { running: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(launcher.runningClients).toBe(1);
    backend.answer('get_game_status', status({ runningClients: 0 }));
    backend.emit('launcher://game-exited', { running: 0, exitCode: 0, ranForMs: 60_000 });
    await vi.advanceTimersByTimeAsync(0);
    expect(launcher.runningClients).toBe(0);
    return backend;
  }

  it.each([
    ['minimize', true, ['minimize', 'restore']],
    ['minimize', false, ['minimize']],
    ['stay-open', true, []],
  ] as const)('onLaunch %s with restore %s', async (onLaunch, restore, ops) => {
    const backend = await playAndExit(onLaunch, restore);
    expect(backend.windowOps).toEqual(ops);
  });

  it('restores only once per self-minimise', async () => {
    const { backend, settings, launcher } = setup();
    settings.set('onLaunch', 'minimize');
    await launcher.init();
    await launcher.play();
    for (const running of [1, 0, 1, 0]) {
      backend.answer('get_game_status', status({ runningClients: running }));
      await launcher.refreshStatus();
    }
    expect(backend.windowOps).toEqual(['minimize', 'restore']);
  });

  it('a game-started event never lowers the count', async () => {
    const { backend, launcher } = setup((b) => b.answer('get_game_status', status({ runningClients: 2 })));
    await launcher.init();
    backend.emit('launcher://game-started', { running: 1 });
    expect(launcher.runningClients).toBe(2);
  });

  it.each([
    [1, 5_000, true],
    [-1073741819, 19_999, true],
    [0, 5_000, false],
    [1, 20_000, false],
    [null, 5_000, false],
  ])('exit code %s after %s ms shows the game-closed error: %s', async (exitCode, ranForMs, shown) => {
    const { backend, launcher } = setup();
    await launcher.init();
    const statusCalls = backend.callsOf('get_game_status');
    backend.emit('launcher://game-exited', { running: 0, exitCode, ranForMs });
    await vi.advanceTimersByTimeAsync(0);
    expect(launcher.error).toEqual(
      shown
        ? { code: 'game-closed', message: GAME_CLOSED_MESSAGE, action: { kind: 'retry', label: 'Repair', operation: 'repair' } }
        : null,
    );
    expect(backend.callsOf('get_game_status')).toBe(statusCalls + 1);
  });

  it('ignores malformed events', async () => {
    const { backend, launcher } = setup();
    await launcher.init();
    backend.emit('launcher://phase', { phase: 3 });
    backend.emit('launcher://phase', { phase: 'reticulating' }); // a phase outside the contract
    backend.emit('launcher://scan', null);
    expect(launcher.phase).toBe('ready');
    expect(launcher.scanTotal).toBe(0);
  });
});

describe('self-update', () => {
  const offered = { version: '1.0.1', notes: null, downloadUrl: 'https://www.brenikmorvane.com/download' };

  it('downloads, restarts and never checks for a game update', async () => {
    const install = deferred();
    const { backend, launcher } = setup((b) =>
      b.answer('get_launcher_config', config({ selfUpdateEnabled: true }))
        .answer('check_launcher_update', offered)
        .answer('install_launcher_update', () => install.promise),
    );
    const started = launcher.init();
    await vi.advanceTimersByTimeAsync(0);
    expect(launcher.selfUpdate).toEqual({ stage: 'downloading', version: '1.0.1', downloaded: 0, total: 0 });
    expect(primaryView(launcher).label).toBe('Updating…');
    backend.emit('launcher://self-update', { downloadedBytes: 600_000, totalBytes: 12_000_000 });
    expect(launcher.selfUpdate).toMatchObject({ downloaded: 600_000, total: 12_000_000 });

    install.resolve(null);
    await started;
    expect(launcher.selfUpdate?.stage).toBe('restarting');
    expect(backend.callsOf('restart_launcher')).toBe(1);
    expect(backend.callsOf('check_for_game_update')).toBe(0);
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(backend.callsOf('check_for_game_update')).toBe(0);
  });

  it.each([
    ['install_launcher_update', 'network'],
    ['restart_launcher', 'self-update'],
  ] as const)('a failing %s shows the error with a download link, then checks the game', async (command, code) => {
    const { backend, launcher } = setup((b) =>
      b.answer('get_launcher_config', config({ selfUpdateEnabled: true }))
        .answer('check_launcher_update', offered)
        .fail(command, code, `${code} message`),
    );
    await launcher.init();
    expect(launcher.selfUpdate).toBeNull();
    expect(launcher.error).toEqual({
      code,
      message: `${code} message`,
      action: { kind: 'open-url', label: 'Download it', url: offered.downloadUrl },
    });
    expect(backend.callsOf('check_for_game_update')).toBe(1);
  });

  it.each([
    ['no release', (b: FakeBackend) => b.answer('check_launcher_update', null)],
    ['a failed check', (b: FakeBackend) => b.fail('check_launcher_update', 'network')],
  ])('%s goes straight on to the game check', async (_, script) => {
    const { backend, launcher } = setup((b) => script(b.answer('get_launcher_config', config({ selfUpdateEnabled: true }))));
    await launcher.init();
    expect(launcher.error).toBeNull();
    expect(backend.callsOf('install_launcher_update')).toBe(0);
    expect(backend.callsOf('check_for_game_update')).toBe(1);
  });

  it('is not asked for when disabled', async () => {
    const { backend, launcher } = setup();
    await launcher.init();
    expect(backend.callsOf('check_launcher_update')).toBe(0);
  });
});

describe('error actions', () => {
  it('opens the new-launcher page for launcher-too-old once configured', async () => {
    const { backend, launcher } = setup((b) => b.fail('check_for_game_update', 'launcher-too-old'));
    await launcher.init();
    launcher.runErrorAction(launcher.error!.action!);
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.windowOps).toEqual(['open https://www.brenikmorvane.com/']);
  });

  it('never opens a link that is not a lower-case web address', async () => {
    const { backend, launcher } = setup();
    launcher.runErrorAction({ kind: 'open-url', label: 'x', url: 'file:///C:/Windows' });
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.windowOps).toEqual([]);
  });

  it('clearError clears the error only', async () => {
    const { launcher } = setup((b) => b.fail('check_for_game_update', 'network'));
    await launcher.checkForUpdate();
    launcher.clearError();
    expect(launcher.error).toBeNull();
    expect(launcher.phase).toBe('error');
  });
});
