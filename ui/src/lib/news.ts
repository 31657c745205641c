import type { NewsItem } from './schemas';

/** Cards shown in the strip; the rest of the feed stays on the web site. */
export const MAX_CARDS = 5;

const time = (date: string) => {
  const t = Date.parse(date);
  // Undated items sort after dated ones of the same pinned state, in document order.
  return Number.isNaN(t) ? -Infinity : t;
};

/** Pinned first, then newest first; ties keep the document's order. */
export function sortNews(items: readonly NewsItem[]): NewsItem[] {
  return items
    .map((item, index) => ({ item, index, t: time(item.date) }))
    .sort((a, b) => {
      if (a.item.pinned !== b.item.pinned) return a.item.pinned ? -1 : 1;
      if (a.t !== b.t) return a.t > b.t ? -1 : 1;
      return a.index - b.index;
    })
    .map((entry) => entry.item);
}

export interface Badge {
  text: string;
  colour: string;
}

const INK = '#2e1e0f';

const BADGES: Readonly<Record<string, Badge>> = {
  announcement: { text: 'announcement', colour: INK },
  event: { text: 'event', colour: '#c8452c' },
  maintenance: { text: 'maintenance', colour: '#8a5f1c' },
  update: { text: 'update', colour: '#3f5a2e' },
  patch: { text: 'patch notes', colour: '#2f4a5a' },
  dev: { text: 'dev note', colour: '#4a3a5c' },
};

/** The category badge; shown in capitals by the card. */
export function badgeFor(category: string | null | undefined): Badge {
  const key = (category ?? 'announcement').toLowerCase();
  return Object.hasOwn(BADGES, key) ? BADGES[key] : { text: category as string, colour: INK };
}

const MONTHS = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];

/**
 * "OCT 03, 2026". The calendar date is taken as the publisher wrote it, so a post dated late in the
 * evening in its own time zone does not move to the next day on the player's machine.
 */
export function formatNewsDate(date: string): string {
  const t = Date.parse(date);
  if (Number.isNaN(t)) return date;
  const written = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  let year: number, month: number, day: number;
  if (written) {
    [year, month, day] = [Number(written[1]), Number(written[2]) - 1, Number(written[3])];
  } else {
    const d = new Date(t);
    [year, month, day] = [d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate()];
  }
  return `${MONTHS[month]} ${String(day).padStart(2, '0')}, ${year}`;
}
