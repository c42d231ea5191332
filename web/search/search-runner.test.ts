import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createSearchRunner } from "./search-runner";

interface Call {
  query: string;
  resolve(value: string): void;
  reject(error: unknown): void;
}

function setUp() {
  const calls: Call[] = [];
  const shown: string[] = [];
  const failures: string[] = [];
  const runner = createSearchRunner<string>({
    search: (query) =>
      new Promise<string>((resolve, reject) => {
        calls.push({ query, resolve, reject });
      }),
    onResults: (results, query) => shown.push(`${query}=${results}`),
    onFailure: (message) => failures.push(message),
  });
  return { calls, shown, failures, runner };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("searching as the user types", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("sends nothing for one character, and the last text of a quick burst once after the pause", async () => {
    const { calls, runner } = setUp();
    runner.setText("a");
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(0);
    for (const text of ["hea", "hear", "heari"]) {
      runner.setText(text);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(149);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => c.query)).toEqual(["heari"]);
  });

  it("keeps one search in flight, sends the latest text when it answers, and never shows the older reply", async () => {
    const { calls, shown, runner } = setUp();
    runner.setText("hear");
    await vi.advanceTimersByTimeAsync(250);
    runner.setText("heari");
    await vi.advanceTimersByTimeAsync(250);
    runner.setText("hearin");
    await vi.advanceTimersByTimeAsync(250);
    expect(calls.map((c) => c.query)).toEqual(["hear"]);
    calls[0]!.resolve("old");
    await settle();
    expect(shown).toEqual([]);
    expect(calls.map((c) => c.query)).toEqual(["hear", "hearin"]);
    calls[1]!.resolve("new");
    await settle();
    expect(shown).toEqual(["hearin=new"]);
  });

  it("drops a reply that arrives after the text changed, even to a text it does not send", async () => {
    const { calls, shown, runner } = setUp();
    runner.setText("lee");
    await vi.advanceTimersByTimeAsync(250);
    runner.setText("l");
    calls[0]!.resolve("late");
    await settle();
    expect(shown).toEqual([]);
    expect(calls).toHaveLength(1);
  });

  it("lets the running search answer for the same text typed again", async () => {
    const { calls, shown, runner } = setUp();
    runner.setText("lee");
    await vi.advanceTimersByTimeAsync(250);
    runner.setText("lee ");
    await vi.advanceTimersByTimeAsync(250);
    calls[0]!.resolve("one");
    await settle();
    expect(calls).toHaveLength(1);
    expect(shown).toEqual(["lee=one"]);
  });

  it("reports the failure of the current search by its message, or the fallback sentence", async () => {
    const { calls, failures, runner } = setUp();
    runner.setText("lee");
    await vi.advanceTimersByTimeAsync(250);
    calls[0]!.reject(new Error("Tessivane could not reach its case storage."));
    await settle();
    runner.setText("leo");
    await vi.advanceTimersByTimeAsync(250);
    calls[1]!.reject("no text");
    await settle();
    expect(failures).toEqual(["Tessivane could not reach its case storage.", "The search could not finish."]);
  });

  it("stays quiet after dispose", async () => {
    const { calls, shown, runner } = setUp();
    runner.setText("lee");
    await vi.advanceTimersByTimeAsync(250);
    runner.setText("leon");
    runner.dispose();
    calls[0]!.resolve("x");
    await vi.advanceTimersByTimeAsync(1000);
    expect(shown).toEqual([]);
    expect(calls).toHaveLength(1);
  });
});
