import { describe, expect, it } from 'vitest';
import { errorHeading, launchAction, normalizeError, suggestedAction } from './errors';
import { config } from './testing/fake-backend';

describe('normalizeError', () => {
  it.each<[string, unknown, { code: string; message: string }]>([
    ['a launcher error', { code: 'busy', message: 'Another operation is already in progress' },
      { code: 'busy', message: 'Another operation is already in progress' }],
    ['non-text members', { code: 5, message: null }, { code: '5', message: 'null' }],
    ["the shell's plain text", 'unknown command: nope', { code: 'unknown', message: 'unknown command: nope' }],
    ['a thrown Error', new Error('boom'), { code: 'unknown', message: 'boom' }],
    ['an object without a code', { message: 'half' }, { code: 'unknown', message: '[object Object]' }],
    ['undefined', undefined, { code: 'unknown', message: 'undefined' }],
  ])('%s', (_, value, expected) => {
    expect(normalizeError(value)).toEqual(expected);
  });
});

describe('suggestedAction', () => {
  const site = config({ websiteUrl: 'https://example.org/' });
  it.each([
    ['network', 'check', { kind: 'retry', label: 'Try again', operation: 'check' }],
    ['not-found', 'update', { kind: 'retry', label: 'Try again', operation: 'update' }],
    ['hash-mismatch', 'repair', { kind: 'retry', label: 'Try again', operation: 'repair' }],
    ['manifest-changed', 'update', { kind: 'retry', label: 'Try again', operation: 'update' }],
    ['invalid-manifest', 'check', { kind: 'retry', label: 'Try again', operation: 'check' }],
    ['install-failed', 'update', { kind: 'retry', label: 'Try again', operation: 'update' }],
    ['rollback-failed', 'update', { kind: 'retry', label: 'Repair', operation: 'repair' }],
    ['launcher-too-old', 'check', { kind: 'open-url', label: 'Get the new launcher', url: 'https://example.org/' }],
    ['disk-space', 'update', undefined],
    ['game-running', 'update', undefined],
    ['unknown', 'check', undefined],
  ] as const)('%s after %s', (code, operation, expected) => {
    expect(suggestedAction(code, operation, site)).toEqual(expected);
  });

  it('offers no link for launcher-too-old before the configuration has loaded', () => {
    expect(suggestedAction('launcher-too-old', 'check', null)).toBeUndefined();
  });

  it.each([
    ['launch-failed', { kind: 'retry', label: 'Repair', operation: 'repair' }],
    ['incomplete-install', { kind: 'retry', label: 'Finish update', operation: 'update' }],
    ['not-installed', undefined],
    ['busy', undefined],
  ] as const)('launch failure %s', (code, expected) => {
    expect(launchAction(code)).toEqual(expected);
  });

  it.each([
    ['launch-failed', 'LAUNCH FAILED'],
    ['unsupported-manifest-version', 'UNSUPPORTED MANIFEST VERSION'],
    ['busy', 'BUSY'],
  ])('heading of %s', (code, expected) => {
    expect(errorHeading(code)).toBe(expected);
  });
});
