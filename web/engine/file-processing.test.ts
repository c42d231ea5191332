import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  PROCESSING_BUSY_MESSAGE,
  PROCESSING_FAILED_MESSAGE,
  PROCESSING_TIMEOUT_MESSAGE,
  PROCESSING_TOO_MUCH_DATA_MESSAGE,
  PROCESSING_UNAVAILABLE_MESSAGE,
  UNKNOWN_OPERATION_MESSAGE,
  answerProcessingRequest,
  dataSize,
  processFileTask,
  processingLoad,
  setProcessingArgumentResolver,
} from "./file-processing";

const MIB = 1_048_576;

/** A stand-in for the browser's Worker: records what the page does and lets a test answer. */
class FakeWorker {
  static made: FakeWorker[] = [];
  static failToStart = false;
  static failToPost = false;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  onmessageerror: (() => void) | null = null;
  posted: unknown[] = [];
  terminated = false;
  constructor(
    readonly url: string,
    readonly options: { type: string; name: string },
  ) {
    if (FakeWorker.failToStart) throw new Error("no workers here");
    FakeWorker.made.push(this);
  }
  postMessage(message: unknown) {
    if (FakeWorker.failToPost) throw new Error("could not clone");
    this.posted.push(message);
  }
  terminate() {
    this.terminated = true;
  }
  reply(data: unknown) {
    this.onmessage?.({ data });
  }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  FakeWorker.made = [];
  FakeWorker.failToStart = false;
  FakeWorker.failToPost = false;
  vi.stubGlobal("Worker", FakeWorker);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setProcessingArgumentResolver(null);
});

describe("processFileTask", () => {
  it("starts a named module worker per call, posts the request and ends the worker on the reply", async () => {
    const bytes = new Uint8Array([1, 2, 3]);
    const call = processFileTask("inspectPdfPageCount", [bytes]);
    await flush();
    const worker = FakeWorker.made[0]!;
    expect(worker.url).toBe("/file-processing.worker.mjs");
    expect(worker.options).toEqual({ type: "module", name: "oskavel-file-processing" });
    expect(worker.posted).toEqual([{ operation: "inspectPdfPageCount", args: [bytes] }]);
    worker.reply({ ok: true, result: 7 });
    worker.reply({ ok: false, error: "late" });
    await expect(call).resolves.toBe(7);
    expect(worker.terminated).toBe(true);
    expect(processingLoad()).toEqual({ running: 0, waiting: 0 });
  });

  it("runs two at once, queues four in arrival order and refuses a seventh at once", async () => {
    const calls = Array.from({ length: 7 }, (_, i) => processFileTask("op", [i]).catch((e: Error) => e.message));
    await flush();
    expect(FakeWorker.made).toHaveLength(2);
    expect(processingLoad()).toEqual({ running: 2, waiting: 4 });
    await expect(calls[6]).resolves.toBe(PROCESSING_BUSY_MESSAGE);

    FakeWorker.made[1]!.reply({ ok: false, error: "That PDF could not be opened safely." });
    await expect(calls[1]).resolves.toBe("That PDF could not be opened safely.");
    await flush();
    expect(FakeWorker.made).toHaveLength(3);
    expect(FakeWorker.made[2]!.posted).toEqual([{ operation: "op", args: [2] }]);
    expect(processingLoad()).toEqual({ running: 2, waiting: 3 });

    for (let i = 0; i < 5; i++) {
      FakeWorker.made.find((w) => !w.terminated)!.reply({ ok: true, result: "done" });
      await flush();
    }
    expect(processingLoad()).toEqual({ running: 0, waiting: 0 });
  });

  it("counts each distinct buffer once and a view with its whole buffer", async () => {
    const big = new Uint8Array(100 * MIB);
    expect(dataSize([big, { again: big, view: big.subarray(0, 1) }])).toBe(100 * MIB);
    expect(dataSize([new Uint8Array(new ArrayBuffer(130 * MIB), 0, 1)])).toBe(130 * MIB);

    const twice = processFileTask("op", [big, big]);
    await flush();
    FakeWorker.made[0]!.reply({ ok: true, result: null });
    await expect(twice).resolves.toBeNull();

    const two = [new Uint8Array(70 * MIB), new Uint8Array(70 * MIB)];
    await expect(processFileTask("op", two)).rejects.toThrow(PROCESSING_TOO_MUCH_DATA_MESSAGE);
    // A refused call never took a slot.
    expect(FakeWorker.made).toHaveLength(1);
    expect(processingLoad()).toEqual({ running: 0, waiting: 0 });
  });

  it("replaces case file handles through the registered resolver before measuring", async () => {
    setProcessingArgumentResolver(async (args) => args.map((a) => (a === "handle" ? new Uint8Array(140 * MIB) : a)));
    await expect(processFileTask("op", ["handle"])).rejects.toThrow(PROCESSING_TOO_MUCH_DATA_MESSAGE);
  });

  it.each([
    ["a reply without error text", (w: FakeWorker) => w.reply({ ok: false })],
    ["a reply that is not a reply", (w: FakeWorker) => w.reply("hello")],
    ["the worker's error event", (w: FakeWorker) => w.onerror?.()],
    ["a message that cannot be read", (w: FakeWorker) => w.onmessageerror?.()],
  ])("fails with the browser sentence on %s", async (_, event) => {
    const call = processFileTask("op", []);
    await flush();
    event(FakeWorker.made[0]!);
    await expect(call).rejects.toThrow(PROCESSING_UNAVAILABLE_MESSAGE);
    expect(FakeWorker.made[0]!.terminated).toBe(true);
  });

  it("fails with the browser sentence when no worker can be had, started or posted to", async () => {
    vi.stubGlobal("Worker", undefined);
    await expect(processFileTask("op", [])).rejects.toThrow(PROCESSING_UNAVAILABLE_MESSAGE);
    vi.stubGlobal("Worker", FakeWorker);
    FakeWorker.failToStart = true;
    await expect(processFileTask("op", [])).rejects.toThrow(PROCESSING_UNAVAILABLE_MESSAGE);
    FakeWorker.failToStart = false;
    FakeWorker.failToPost = true;
    await expect(processFileTask("op", [])).rejects.toThrow(PROCESSING_UNAVAILABLE_MESSAGE);
    expect(processingLoad()).toEqual({ running: 0, waiting: 0 });
  });

  it("stops a worker that never answers at its time limit and hands its slot on", async () => {
    vi.useFakeTimers();
    const first = processFileTask("op", []).catch((e: Error) => e.message);
    const second = processFileTask("prepareDocumentFromBytes", [], 12_000).catch((e: Error) => e.message);
    const third = processFileTask("op", []);
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeWorker.made).toHaveLength(2);

    await vi.advanceTimersByTimeAsync(12_000);
    await expect(second).resolves.toBe(PROCESSING_TIMEOUT_MESSAGE);
    expect(FakeWorker.made[1]!.terminated).toBe(true);
    expect(FakeWorker.made[0]!.terminated).toBe(false);
    // The waiting call took the freed slot.
    expect(FakeWorker.made).toHaveLength(3);

    await vi.advanceTimersByTimeAsync(18_000);
    await expect(first).resolves.toBe(PROCESSING_TIMEOUT_MESSAGE);
    FakeWorker.made[2]!.reply({ ok: true, result: 1 });
    await expect(third).resolves.toBe(1);
  });
});

describe("the worker's side", () => {
  const table = {
    echo: async (value: unknown) => value,
    throwsText: () => {
      throw "not an error";
    },
    throwsEmpty: () => {
      throw new Error("");
    },
    fails: () => {
      throw new Error("That PDF has an inconsistent page count.");
    },
    huge: () => [new Uint8Array(129 * MIB)],
  };

  it("answers with the result and transfers each distinct buffer once", async () => {
    const bytes = new Uint8Array(8);
    const { reply, transfer } = await answerProcessingRequest(table, { operation: "echo", args: [{ a: bytes, b: [bytes] }] });
    expect(reply).toEqual({ ok: true, result: { a: bytes, b: [bytes] } });
    expect(transfer).toEqual([bytes.buffer]);
  });

  it.each([
    ["missing", UNKNOWN_OPERATION_MESSAGE],
    ["toString", UNKNOWN_OPERATION_MESSAGE],
    ["constructor", UNKNOWN_OPERATION_MESSAGE],
    ["throwsText", PROCESSING_FAILED_MESSAGE],
    ["throwsEmpty", PROCESSING_FAILED_MESSAGE],
    ["fails", "That PDF has an inconsistent page count."],
    ["huge", PROCESSING_TOO_MUCH_DATA_MESSAGE],
  ])("answers %s with its sentence", async (operation, message) => {
    const { reply, transfer } = await answerProcessingRequest(table, { operation, args: [] });
    expect(reply).toEqual({ ok: false, error: message });
    expect(transfer).toEqual([]);
  });
});
