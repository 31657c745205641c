import { describe, expect, it } from 'vitest';
import { badgeFor, formatNewsDate, sortNews } from './news';
import type { NewsItem } from './schemas';

const item = (id: string, date: string, pinned = false): NewsItem => ({
  id,
  title: id,
  date,
  summary: '',
  url: null,
  pinned,
  category: null,
});
const ids = (items: NewsItem[]) => items.map((i) => i.id);

describe('sortNews', () => {
  it.each<[string, NewsItem[], string[]]>([
    [
      'a pinned old item leads, the rest newest first',
      [item('mid', '2026-05-01T00:00:00Z'), item('old', '2025-01-01T00:00:00Z', true), item('new', '2026-09-01T00:00:00Z')],
      ['old', 'new', 'mid'],
    ],
    [
      'dates compare as points in time, not as text',
      [item('a', '2026-10-03T01:00:00+05:00'), item('b', '2026-10-02T23:00:00Z')],
      ['b', 'a'],
    ],
    [
      'equal dates keep document order',
      [item('x', '2026-01-01T00:00:00Z'), item('y', '2026-01-01T00:00:00Z'), item('z', '2026-01-01T00:00:00Z')],
      ['x', 'y', 'z'],
    ],
    [
      'undated items keep their order after dated ones',
      [item('u1', 'soon'), item('d', '2026-01-01T00:00:00Z'), item('u2', '')],
      ['d', 'u1', 'u2'],
    ],
    ['two pinned items are ordered by date', [item('p1', '2024-01-01', true), item('p2', '2025-01-01', true)], ['p2', 'p1']],
  ])('%s', (_, items, expected) => {
    expect(ids(sortNews(items))).toEqual(expected);
  });

  it('does not reorder the caller’s list', () => {
    const list = [item('a', '2020-01-01'), item('b', '2021-01-01')];
    sortNews(list);
    expect(ids(list)).toEqual(['a', 'b']);
  });
});

describe('badgeFor', () => {
  it.each([
    [null, 'announcement', '#2e1e0f'],
    [undefined, 'announcement', '#2e1e0f'],
    ['announcement', 'announcement', '#2e1e0f'],
    ['event', 'event', '#c8452c'],
    ['Maintenance', 'maintenance', '#8a5f1c'],
    ['update', 'update', '#3f5a2e'],
    ['Patch', 'patch notes', '#2f4a5a'],
    ['DEV', 'dev note', '#4a3a5c'],
    ['festival', 'festival', '#2e1e0f'],
    ['constructor', 'constructor', '#2e1e0f'],
  ])('%s', (category, text, colour) => {
    expect(badgeFor(category)).toEqual({ text, colour });
  });
});

describe('formatNewsDate', () => {
  it.each([
    ['2026-10-03T18:00:00Z', 'OCT 03, 2026'],
    // The publisher's calendar day, whatever the player's time zone.
    ['2026-10-03T23:30:00-08:00', 'OCT 03, 2026'],
    ['2026-01-09', 'JAN 09, 2026'],
    ['not a date', 'not a date'],
    ['', ''],
  ])('%s', (date, expected) => {
    expect(formatNewsDate(date)).toBe(expected);
  });
});
