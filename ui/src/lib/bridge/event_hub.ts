import type { EventName } from '../contract.gen';
import type { EventHandler, Unsubscribe } from './types';

/** The page's own subscriptions to back-end events; both back ends deliver through one. */
export class EventHub {
  private readonly handlers = new Map<string, Set<EventHandler>>();

  listen(event: EventName, handler: EventHandler): Unsubscribe {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    // Wrapped so the same function may be subscribed twice and removed independently.
    const entry: EventHandler = (payload) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  /**
   * Calls every handler subscribed now; one that throws does not keep the others from the event.
   * Takes any name, as the window delivers them: one outside the contract has no handlers.
   */
  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) {
      try {
        handler(payload);
      } catch (err) {
        console.error(`handler for ${event} failed`, err);
      }
    }
  }
}
