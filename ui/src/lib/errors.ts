import type { ErrorCode } from './contract.gen';
import type { LauncherConfig } from './schemas';

export type Operation = 'check' | 'update' | 'repair';

export type ErrorAction =
  | { kind: 'retry'; label: string; operation: Operation }
  | { kind: 'open-url'; label: string; url: string };

export interface ShownError {
  code: string;
  message: string;
  action?: ErrorAction;
}

/**
 * Turns whatever a failed call rejected with into {code, message}. Coded launcher errors keep their
 * code; the shell's plain-text errors and anything unexpected become "unknown".
 */
export function normalizeError(value: unknown): { code: string; message: string } {
  if (value !== null && typeof value === 'object' && 'code' in value && 'message' in value) {
    const { code, message } = value as { code: unknown; message: unknown };
    return { code: String(code), message: String(message) };
  }
  if (value instanceof Error) return { code: 'unknown', message: value.message };
  return { code: 'unknown', message: String(value) };
}

/**
 * True when a failure's code is one of `codes`. The codes to compare with are typed against the
 * contract, so a misspelt one fails the type check instead of never matching.
 */
export function hasCode(code: string, ...codes: ErrorCode[]): boolean {
  return (codes as readonly string[]).includes(code);
}

const RETRYABLE: readonly ErrorCode[] = [
  'network',
  'not-found',
  'hash-mismatch',
  'manifest-changed',
  'invalid-manifest',
  'install-failed',
];

/** The one step most likely to get the player going again after `operation` failed with `code`. */
export function suggestedAction(
  code: string,
  operation: Operation,
  config: LauncherConfig | null,
): ErrorAction | undefined {
  if (hasCode(code, ...RETRYABLE)) return { kind: 'retry', label: 'Try again', operation };
  if (hasCode(code, 'rollback-failed')) return { kind: 'retry', label: 'Repair', operation: 'repair' };
  if (hasCode(code, 'launcher-too-old') && config) {
    return { kind: 'open-url', label: 'Get the new launcher', url: config.websiteUrl };
  }
  return undefined;
}

/** A failed launch: a broken install is repaired, an interrupted one finished. */
export function launchAction(code: string): ErrorAction | undefined {
  if (hasCode(code, 'launch-failed')) return { kind: 'retry', label: 'Repair', operation: 'repair' };
  if (hasCode(code, 'incomplete-install')) return { kind: 'retry', label: 'Finish update', operation: 'update' };
  return undefined;
}

/** Heading of the error strip: "launch-failed" reads LAUNCH FAILED. */
export function errorHeading(code: string): string {
  return code.replaceAll('-', ' ').toUpperCase();
}

/** Background failures only go to the console; info level keeps them out of warning reports. */
export function logFailure(text: string, err?: unknown): void {
  if (err === undefined) console.info(text);
  else console.info(text, err);
}
