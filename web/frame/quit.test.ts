import { afterEach, describe, expect, it, vi } from "vitest";

import { finishWorkBeforeQuit, handleQuitRequest, quitQuestion, setQuitQuestion, setQuitWork, type QuitStore } from "./quit";

function recordingShell() {
  const calls: string[] = [];
  const answer = (name: string) => async () => void calls.push(name);
  return {
    calls,
    shell: { quit: answer("quit"), cancelQuit: answer("cancel"), quitAsking: answer("asking"), quitAnswered: answer("answered") },
  };
}

function idleStore(closeAnswer: boolean | Error = true): QuitStore & { closes: number } {
  return {
    closes: 0,
    busy: () => false,
    whenIdle: async () => undefined,
    async closeForQuit() {
      this.closes += 1;
      if (closeAnswer instanceof Error) throw closeAnswer;
      return closeAnswer;
    },
  };
}

afterEach(() => {
  setQuitWork(null);
  setQuitQuestion(null);
  vi.useRealTimers();
});

describe("the quit registry", () => {
  it("gives no question when the provider is missing, answers nothing or throws", () => {
    expect(quitQuestion()).toBeNull();
    setQuitQuestion(() => null);
    expect(quitQuestion()).toBeNull();
    setQuitQuestion(() => {
      throw new Error("broken");
    });
    expect(quitQuestion()).toBeNull();
    const ask = () => true;
    setQuitQuestion(() => ask);
    expect(quitQuestion()).toBe(ask);
  });

  it("waits for the work, but not past the limit, and swallows its failure", async () => {
    let done = false;
    setQuitWork(async () => {
      await new Promise((r) => setTimeout(r, 5));
      done = true;
    });
    await finishWorkBeforeQuit();
    expect(done).toBe(true);

    setQuitWork(() => new Promise(() => undefined));
    const started = Date.now();
    await finishWorkBeforeQuit(20);
    expect(Date.now() - started).toBeLessThan(1000);

    setQuitWork(() => Promise.reject(new Error("x")));
    await expect(finishWorkBeforeQuit()).resolves.toBeUndefined();
  });
});

describe("a held quit", () => {
  it.each([
    ["no question, the case closes", null, true, ["quit"], 1],
    ["the user stays", (): boolean => false, true, ["asking", "cancel"], 0],
    ["the user quits", (): boolean => true, true, ["asking", "answered", "quit"], 1],
    ["the question fails: counts as yes", () => Promise.reject(new Error("x")), true, ["asking", "answered", "quit"], 1],
    ["the close fails: quits anyway", null, new Error("close failed"), ["quit"], 1],
    ["the upload wait is cancelled", null, false, ["cancel"], 1],
  ] as const)("%s", async (_name, ask, closeAnswer, expected, closes) => {
    if (ask) setQuitQuestion(() => ask);
    const { calls, shell } = recordingShell();
    const store = idleStore(closeAnswer as boolean | Error);
    const quitting: boolean[] = [];
    await handleQuitRequest({ shell, store, setQuitting: (on) => quitting.push(on) });
    expect(calls).toEqual(expected);
    expect(store.closes).toBe(closes);
    if (closeAnswer === false) expect(quitting).toEqual([true, false]);
  });

  it("quits at once when the gate has not released the store", async () => {
    const { calls, shell } = recordingShell();
    await handleQuitRequest({ shell, store: null, setQuitting: () => undefined });
    expect(calls).toEqual(["quit"]);
  });

  it("holds the quit as asking while the store's queue is busy and answers once it drains", async () => {
    const { calls, shell } = recordingShell();
    let busy = true;
    let drain: () => void = () => undefined;
    const closes: string[] = [];
    const store: QuitStore = {
      busy: () => busy,
      whenIdle: () => new Promise<void>((resolve) => (drain = resolve)),
      closeForQuit: async () => {
        closes.push(`closed after ${calls.join(",")}`);
        return true;
      },
    };
    const quitting = handleQuitRequest({ shell, store, setQuitting: () => undefined });
    await vi.waitFor(() => expect(calls).toEqual(["asking"]));
    await new Promise((r) => setTimeout(r, 10));
    expect(calls).toEqual(["asking"]);
    busy = false;
    drain();
    await quitting;
    expect(calls).toEqual(["asking", "answered", "quit"]);
    expect(closes).toEqual(["closed after asking,answered"]);
  });

  it("holds again when the finishing work queues more saves", async () => {
    const { calls, shell } = recordingShell();
    let busy = false;
    let drain: () => void = () => undefined;
    setQuitWork(() => void (busy = true));
    const store: QuitStore = {
      busy: () => busy,
      whenIdle: () => new Promise<void>((resolve) => (drain = () => ((busy = false), resolve()))),
      closeForQuit: async () => true,
    };
    const quitting = handleQuitRequest({ shell, store, setQuitting: () => undefined });
    await vi.waitFor(() => expect(calls).toEqual(["asking"]));
    drain();
    await quitting;
    expect(calls).toEqual(["asking", "answered", "quit"]);
  });
});
