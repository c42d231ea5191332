/**
 * The page's side of the file-processing worker. Every heavy document operation runs in a fresh
 * module worker that takes one request, gives one reply and is terminated, so a stuck or crashed
 * operation leaves nothing behind. At most 2 run and 4 wait; a time limit stops the rest.
 */

import { errorText } from "./guards";

export const PROCESSING_TIMEOUT_MESSAGE =
  "That file took too long to process and was stopped. Try a smaller or simpler file.";
export const PROCESSING_UNAVAILABLE_MESSAGE =
  "This browser could not start safe file processing. Reload or use another browser.";
export const PROCESSING_TOO_MUCH_DATA_MESSAGE = "That operation contains too much file data. Use a smaller packet.";
export const PROCESSING_BUSY_MESSAGE = "File processing is busy. Wait for the current files to finish.";
export const UNKNOWN_OPERATION_MESSAGE = "Unknown file operation.";
export const PROCESSING_FAILED_MESSAGE = "File processing failed.";

export const PROCESSING_WORKER_URL = "/file-processing.worker.mjs";
export const PROCESSING_WORKER_NAME = "oskavel-file-processing";
export const MAX_PROCESSING_DATA_BYTES = 134_217_728;
export const DEFAULT_PROCESSING_TIMEOUT_MS = 30_000;
const MAX_RUNNING = 2;
const MAX_WAITING = 4;

export interface ProcessingRequest {
  operation: string;
  args: unknown[];
}

export type ProcessingReply = { ok: true; result: unknown } | { ok: false; error: string };

/**
 * The distinct byte buffers reachable from a value through arrays and object values. A typed view
 * stands for its whole buffer; a buffer reached twice is listed once.
 */
export function byteBuffers(value: unknown): ArrayBufferLike[] {
  const buffers = new Set<ArrayBufferLike>();
  const seen = new Set<object>();
  const stack: unknown[] = [value];
  while (stack.length) {
    const v = stack.pop();
    if (typeof v !== "object" || v === null || seen.has(v)) continue;
    seen.add(v);
    if (ArrayBuffer.isView(v)) buffers.add(v.buffer);
    else if (v instanceof ArrayBuffer || (typeof SharedArrayBuffer !== "undefined" && v instanceof SharedArrayBuffer))
      buffers.add(v);
    else if (Array.isArray(v)) stack.push(...v);
    else if (v instanceof Map) for (const [k, x] of v) stack.push(k, x);
    else if (v instanceof Set) for (const x of v) stack.push(x);
    else stack.push(...Object.values(v));
  }
  return [...buffers];
}

/** The data size of a value: the summed byte lengths of its distinct buffers. */
export function dataSize(value: unknown): number {
  return byteBuffers(value).reduce((sum, buffer) => sum + buffer.byteLength, 0);
}

// ---- Page side --------------------------------------------------------------------------------------

type ArgumentResolver = (args: unknown[]) => Promise<unknown[]>;

// The page's case store registers how case file handles become bytes; the engine itself holds no
// case state. Without one, arguments go as they are.
let resolveArguments: ArgumentResolver = async (args) => args;

export function setProcessingArgumentResolver(resolver: ArgumentResolver | null): void {
  resolveArguments = resolver ?? (async (args) => args);
}

/** True in the page; inside the worker (no page window) the operations do the work themselves. */
export function needsProcessingWorker(): boolean {
  return typeof window !== "undefined";
}

let running = 0;
const waiting: (() => void)[] = [];

function takeSlot(): Promise<void> {
  if (running < MAX_RUNNING) {
    running++;
    return Promise.resolve();
  }
  if (waiting.length >= MAX_WAITING) return Promise.reject(new Error(PROCESSING_BUSY_MESSAGE));
  return new Promise((resolve) => waiting.push(resolve));
}

function giveSlot(): void {
  const next = waiting.shift();
  if (next) next();
  else running--;
}

/** How many operations run and wait now (for tests and progress lines). */
export function processingLoad(): { running: number; waiting: number } {
  return { running, waiting: waiting.length };
}

function runInWorker<T>(request: ProcessingRequest, timeoutMs: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let worker: Worker;
    try {
      worker = new Worker(PROCESSING_WORKER_URL, { type: "module", name: PROCESSING_WORKER_NAME });
    } catch {
      reject(new Error(PROCESSING_UNAVAILABLE_MESSAGE));
      return;
    }
    let settled = false;
    const settle = (fail: Error | null, result?: unknown) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      worker.terminate();
      if (fail) reject(fail);
      else resolve(result as T);
    };
    const timer = setTimeout(() => settle(new Error(PROCESSING_TIMEOUT_MESSAGE)), timeoutMs);
    worker.onmessage = (event: MessageEvent) => {
      const reply = event.data as Partial<ProcessingReply> | null;
      if (reply && reply.ok === true) settle(null, reply.result);
      else if (reply && reply.ok === false && typeof reply.error === "string") settle(new Error(reply.error));
      else settle(new Error(PROCESSING_UNAVAILABLE_MESSAGE));
    };
    worker.onerror = () => settle(new Error(PROCESSING_UNAVAILABLE_MESSAGE));
    worker.onmessageerror = () => settle(new Error(PROCESSING_UNAVAILABLE_MESSAGE));
    try {
      worker.postMessage(request);
    } catch {
      settle(new Error(PROCESSING_UNAVAILABLE_MESSAGE));
    }
  });
}

/** Runs one operation in a fresh worker; resolves with its result or fails with a plain sentence. */
export async function processFileTask<T = unknown>(
  operation: string,
  args: unknown[],
  timeoutMs: number = DEFAULT_PROCESSING_TIMEOUT_MS,
): Promise<T> {
  if (typeof Worker === "undefined") throw new Error(PROCESSING_UNAVAILABLE_MESSAGE);
  const resolved = await resolveArguments(args);
  if (dataSize(resolved) > MAX_PROCESSING_DATA_BYTES) throw new Error(PROCESSING_TOO_MUCH_DATA_MESSAGE);
  await takeSlot();
  try {
    return await runInWorker<T>({ operation, args: resolved }, timeoutMs);
  } finally {
    giveSlot();
  }
}

// ---- Worker side -------------------------------------------------------------------------------------

export type OperationTable = Record<string, (...args: never[]) => unknown>;

/** Runs one request against the table; the reply and the buffers to transfer with it. */
export async function answerProcessingRequest(
  table: OperationTable,
  request: ProcessingRequest,
): Promise<{ reply: ProcessingReply; transfer: ArrayBuffer[] }> {
  try {
    const name = request?.operation;
    if (typeof name !== "string" || !Object.prototype.hasOwnProperty.call(table, name)) {
      throw new Error(UNKNOWN_OPERATION_MESSAGE);
    }
    const args = Array.isArray(request.args) ? request.args : [];
    const result = await (table[name] as (...a: unknown[]) => unknown)(...args);
    const buffers = byteBuffers(result);
    if (buffers.reduce((sum, b) => sum + b.byteLength, 0) > MAX_PROCESSING_DATA_BYTES) {
      throw new Error(PROCESSING_TOO_MUCH_DATA_MESSAGE);
    }
    const transfer = buffers.filter((b): b is ArrayBuffer => b instanceof ArrayBuffer);
    return { reply: { ok: true, result }, transfer };
  } catch (error) {
    return { reply: { ok: false, error: errorText(error, PROCESSING_FAILED_MESSAGE) }, transfer: [] };
  }
}

interface WorkerScope {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
}

/** Serves requests inside the worker: one reply per request. */
export function serveProcessingRequests(scope: WorkerScope, table: OperationTable): void {
  scope.onmessage = (event: MessageEvent) => {
    void answerProcessingRequest(table, event.data as ProcessingRequest).then(({ reply, transfer }) => {
      try {
        scope.postMessage(reply, transfer);
      } catch {
        scope.postMessage({ ok: false, error: PROCESSING_FAILED_MESSAGE }, []);
      }
    });
  };
}
