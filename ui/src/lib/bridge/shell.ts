import type { CommandName, EventName } from '../contract.gen';
import { EventHub } from './event_hub';
import type { Backend, EventHandler, SettingsStorage, Unsubscribe } from './types';

/**
 * The object the window defines before the page's scripts run. The shell only provides `post`;
 * the page installs `settle` and `emit`, through which the shell answers requests and pushes events.
 */
export interface ShellPort {
  post(text: string): void;
  settle?: (id: number, ok: boolean, value: unknown) => void;
  emit?: (name: string, payload: unknown) => void;
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

/** Talks to the launcher's back end through the window's message port. */
export class ShellBackend implements Backend {
  readonly hasWindow = true;
  readonly settings: SettingsStorage;

  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly events = new EventHub();

  constructor(private readonly port: ShellPort) {
    port.settle = (id, ok, value) => this.settle(id, ok, value);
    port.emit = (name, payload) => this.events.emit(name, payload);
    this.settings = {
      load: async () => {
        const value = await this.request('shell:store.load');
        return value !== null && typeof value === 'object' && !Array.isArray(value)
          ? (value as Record<string, unknown>)
          : {};
      },
      save: async (key, value) => {
        await this.request('shell:store.set', { key, value });
      },
    };
  }

  invoke(command: CommandName, args: Record<string, unknown> = {}): Promise<unknown> {
    return this.request(command, args);
  }

  async listen(event: EventName, handler: EventHandler): Promise<Unsubscribe> {
    return this.events.listen(event, handler);
  }

  /** One request on the port: a back-end command, or one of the shell's own `shell:` facilities. */
  private request(name: CommandName | `shell:${string}`, args: Record<string, unknown> = {}): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.port.post(JSON.stringify({ id, cmd: name, args }));
      } catch (err) {
        this.pending.delete(id);
        reject(err instanceof Error ? err.message : String(err));
      }
    });
  }

  async minimizeWindow(): Promise<void> {
    await this.request('shell:window.minimize');
  }

  async closeWindow(): Promise<void> {
    await this.request('shell:window.close');
  }

  async restoreWindow(): Promise<void> {
    await this.request('shell:window.restore');
  }

  async startWindowDrag(): Promise<void> {
    await this.request('shell:window.start_drag');
  }

  async pickFolder(): Promise<string | null> {
    const value = await this.request('shell:dialog.pick_folder');
    return typeof value === 'string' && value !== '' ? value : null;
  }

  async openExternal(url: string): Promise<void> {
    await this.request('shell:open_url', { url });
  }

  private settle(id: number, ok: boolean, value: unknown): void {
    const entry = this.pending.get(id);
    if (!entry) return; // an answer to nothing we asked, or a second answer: ignore
    this.pending.delete(id);
    if (ok) entry.resolve(value);
    else entry.reject(value);
  }
}
