import type { CommandName, EventName } from '../contract.gen';

/** Removes an event handler again; calling it twice is harmless. */
export type Unsubscribe = () => void;

export type EventHandler = (payload: unknown) => void;

/** The settings file shared with the back end, seen as a flat key/value object. */
export interface SettingsStorage {
  /** Every persisted key the store holds; keys it cannot read are left out. */
  load(): Promise<Record<string, unknown>>;
  /** Writes one key and makes it durable. */
  save(key: string, value: unknown): Promise<void>;
}

/**
 * Everything the page needs from whatever runs behind it: the launcher's back end inside the
 * window, or the stand-alone preview in a plain browser. Nothing outside `bridge/` knows which.
 */
export interface Backend {
  /** Calls a back-end command; rejects with the back end's error value unchanged. */
  invoke(command: CommandName, args?: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a back-end event; resolves once the subscription is in place. */
  listen(event: EventName, handler: EventHandler): Promise<Unsubscribe>;

  /** True when the page lives in the launcher's own window and can move or hide it. */
  readonly hasWindow: boolean;
  minimizeWindow(): Promise<void>;
  closeWindow(): Promise<void>;
  /** Un-minimises the window, then gives it focus. */
  restoreWindow(): Promise<void>;
  /** Starts moving the window with the pointer; sent on a primary-button press in the title strip. */
  startWindowDrag(): Promise<void>;
  /** Asks the player for one folder; null when they cancel. */
  pickFolder(): Promise<string | null>;
  /** Opens a URL that has already passed `isOpenableUrl` in the default browser. */
  openExternal(url: string): Promise<void>;

  readonly settings: SettingsStorage;
}
