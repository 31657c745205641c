import type { Backend, EventHandler, SettingsStorage, Unsubscribe } from '../bridge';
import type { CommandName, ErrorCode, EventName } from '../contract.gen';

type Answer = (args: Record<string, unknown>) => unknown;

/** A promise the test settles by hand, to hold a command open while it looks at the stores. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * A scripted back end: each command answers through a function the test sets (returning a value,
 * a promise, or throwing the error the real back end would reject with). Unscripted commands answer
 * null. Every call and window operation is recorded in order.
 */
export class FakeBackend implements Backend {
  hasWindow = true;
  readonly calls: { command: CommandName; args: Record<string, unknown> }[] = [];
  readonly windowOps: string[] = [];
  readonly stored: Record<string, unknown> = {};
  readonly saved: [string, unknown][] = [];
  private readonly answers = new Map<CommandName, Answer>();
  private readonly handlers = new Map<EventName, Set<EventHandler>>();

  readonly settings: SettingsStorage = {
    load: async () => ({ ...this.stored }),
    save: async (key, value) => {
      this.saved.push([key, value]);
    },
  };

  answer(command: CommandName, fn: Answer | unknown): this {
    this.answers.set(command, typeof fn === 'function' ? (fn as Answer) : () => fn);
    return this;
  }

  fail(command: CommandName, code: ErrorCode, message: string = code): this {
    return this.answer(command, () => {
      throw { code, message };
    });
  }

  callsOf(command: CommandName): number {
    return this.calls.filter((c) => c.command === command).length;
  }

  async invoke(command: CommandName, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ command, args });
    const fn = this.answers.get(command);
    return fn ? await fn(args) : null;
  }

  async listen(event: EventName, handler: EventHandler): Promise<Unsubscribe> {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  }

  emit(event: EventName, payload: unknown): void {
    for (const handler of this.handlers.get(event) ?? []) handler(payload);
  }

  listening(event: EventName): boolean {
    return (this.handlers.get(event)?.size ?? 0) > 0;
  }

  async minimizeWindow() {
    this.windowOps.push('minimize');
  }
  async closeWindow() {
    this.windowOps.push('close');
  }
  async restoreWindow() {
    this.windowOps.push('restore');
  }
  async startWindowDrag() {
    this.windowOps.push('start_drag');
  }
  async pickFolder() {
    return 'D:\\Games';
  }
  async openExternal(url: string) {
    this.windowOps.push(`open ${url}`);
  }
}

export const status = (over: Record<string, unknown> = {}) => ({
  installed: true,
  complete: true,
  gameVersion: '1.0.3',
  manifestId: 'production-1.0.3-x',
  channel: 'production',
  installDir: 'C:\\Games\\Brenik Morvane',
  runningClients: 0,
  ...over,
});

export const plan = (over: Record<string, unknown> = {}) => ({
  manifestId: 'production-1.0.4-x',
  gameVersion: '1.0.4',
  channel: 'production',
  upToDate: false,
  fileCount: 3,
  deleteCount: 0,
  totalDownloadSize: 2_310_000,
  ...over,
});

export const config = (over: Record<string, unknown> = {}) => ({
  launcherVersion: '0.0.3',
  websiteUrl: 'https://www.brenikmorvane.com/',
  selfUpdateEnabled: false,
  ...over,
});
