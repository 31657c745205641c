import * as v from 'valibot';
import { PHASES } from './contract.gen';

const count = v.pipe(v.number(), v.integer(), v.minValue(0));
const optionalText = v.nullish(v.string());

export const LauncherConfigSchema = v.object({
  launcherVersion: v.string(),
  websiteUrl: v.string(),
  selfUpdateEnabled: v.boolean(),
});
export type LauncherConfig = v.InferOutput<typeof LauncherConfigSchema>;

export const GameStatusSchema = v.object({
  installed: v.boolean(),
  complete: v.boolean(),
  gameVersion: optionalText,
  manifestId: optionalText,
  channel: optionalText,
  installDir: v.string(),
  runningClients: count,
});
export type GameStatus = v.InferOutput<typeof GameStatusSchema>;

export const PlanSchema = v.object({
  manifestId: v.string(),
  gameVersion: v.string(),
  channel: v.string(),
  upToDate: v.boolean(),
  fileCount: count,
  deleteCount: count,
  totalDownloadSize: v.pipe(v.number(), v.minValue(0)),
});
export type Plan = v.InferOutput<typeof PlanSchema>;

export const LauncherUpdateSchema = v.nullable(
  v.object({
    version: v.string(),
    notes: optionalText,
    downloadUrl: v.string(),
  }),
);
export type LauncherUpdate = v.InferOutput<typeof LauncherUpdateSchema>;

/** A news item with the feed's defaults applied: not pinned, category absent means announcement. */
export const NewsItemSchema = v.pipe(
  v.object({
    id: v.pipe(v.string(), v.minLength(1)),
    title: v.pipe(v.string(), v.minLength(1)),
    date: v.string(),
    summary: v.string(),
    body: optionalText,
    image: optionalText,
    url: optionalText,
    pinned: v.nullish(v.boolean()),
    category: optionalText,
  }),
  v.transform((item) => ({
    id: item.id,
    title: item.title,
    date: item.date,
    summary: item.summary,
    url: item.url ?? null,
    pinned: item.pinned === true,
    category: item.category ?? null,
  })),
);
export type NewsItem = v.InferOutput<typeof NewsItemSchema>;

export const NewsDocumentSchema = v.object({
  schemaVersion: v.literal(1),
  updatedAt: v.string(),
  items: v.array(NewsItemSchema),
});
export type NewsDocument = v.InferOutput<typeof NewsDocumentSchema>;

export const ServerStatusSchema = v.object({
  schemaVersion: v.literal(1),
  world: v.string(),
  online: v.boolean(),
  playersOnline: count,
  onlineRecord: v.nullish(count),
  uptime: optionalText,
  maintenance: v.nullish(
    v.object({
      active: v.boolean(),
      message: optionalText,
    }),
  ),
});
export type ServerStatus = v.InferOutput<typeof ServerStatusSchema>;

// Event payloads: a malformed event is dropped rather than written into the stores.
export const PhaseEventSchema = v.object({ phase: v.picklist(PHASES) });
export const ScanEventSchema = v.object({ checked: v.number(), total: v.number() });
export const ProgressEventSchema = v.object({
  downloadedBytes: v.number(),
  totalBytes: v.number(),
  currentFile: v.nullish(v.string()),
  filesDone: v.number(),
  totalFiles: v.number(),
});
export const SpeedEventSchema = v.object({
  bytesPerSecond: v.number(),
  etaSeconds: v.nullish(v.number()),
});
export const SelfUpdateEventSchema = v.object({ downloadedBytes: v.number(), totalBytes: v.number() });
export const GameStartedEventSchema = v.object({ running: v.number() });
export const GameExitedEventSchema = v.object({
  running: v.number(),
  exitCode: v.nullish(v.number()),
  ranForMs: v.number(),
});

/**
 * Checks a command's answer against its shape. A mismatch throws a plain text, which the error
 * rules turn into an "unknown" error: the caller treats it exactly like a failed call.
 */
export function validate<const S extends v.GenericSchema>(
  schema: S,
  value: unknown,
  what: string,
): v.InferOutput<S> {
  const result = v.safeParse(schema, value);
  if (result.success) return result.output;
  const issue = result.issues[0];
  const where = issue?.path?.map((p) => String(p.key)).join('.') ?? '';
  throw `unexpected answer to ${what}${where ? ` at ${where}` : ''}: ${issue?.message ?? 'invalid'}`;
}

export function parseEvent<const S extends v.GenericSchema>(
  schema: S,
  payload: unknown,
): v.InferOutput<S> | null {
  const result = v.safeParse(schema, payload);
  return result.success ? result.output : null;
}
