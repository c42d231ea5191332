// @vitest-environment happy-dom
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { mountTestRoot, unmountTestRoot } from "@/frame/react-root.test-support";
import { CaseSearch, type CaseSearchServices } from "./case-search";
import { SEARCH_RESTORE_KEY, SEARCH_RETURN_KEY } from "./search-session";

let container: HTMLDivElement;
let root: Root;

const hit = (over: Record<string, unknown>) => ({
  kind: "record", caseId: "case-b", caseName: "Bryce", projectId: "proj-b", projectName: "Response", projectArchived: false,
  label: "REC-20240105-001", text: "Dr. Lee", fileName: "MRI.pdf", documentId: "src-1", page: 3, revision: null, ...over,
});

function services(over: Partial<CaseSearchServices> = {}) {
  const sent: { query: string; resolve: (value: unknown) => void }[] = [];
  const value: CaseSearchServices & { sent: typeof sent; paths: string[] } = {
    sent,
    paths: [],
    busy: false,
    openCaseId: "case-a",
    openCase: vi.fn(async () => true),
    openSearchResult: vi.fn(async () => true),
    runAfterProjectRename: (action) => void action(),
    navigate: (path) => value.paths.push(path),
    searchCases: (query) => new Promise((resolve) => sent.push({ query, resolve })),
    ...over,
  };
  return value;
}

const field = () => container.querySelector<HTMLInputElement>("[data-testid=case-search-field]")!;
const text = () => container.querySelector("[data-testid=case-search]")!.textContent ?? "";

function type(value: string) {
  act(() => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setter.call(field(), value);
    field().dispatchEvent(new Event("input", { bubbles: true }));
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  window.sessionStorage.clear();
  ({ container, root } = mountTestRoot());
});
afterEach(() => {
  unmountTestRoot({ container, root });
  vi.useRealTimers();
});

describe("the case search screen", () => {
  it("searches after the pause, drops a late reply and hides results below two characters", async () => {
    const s = services();
    act(() => root.render(<CaseSearch services={s} />));
    type("a");
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(s.sent).toHaveLength(0);
    type("hea");
    type("hear");
    await act(() => vi.advanceTimersByTimeAsync(250));
    type("heari");
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(s.sent.map((c) => c.query)).toEqual(["hear"]);
    await act(async () => s.sent[0]!.resolve({ hits: [hit({ label: "OLD" })], skipped: [], truncated: false }));
    expect(text()).not.toContain("OLD");
    expect(s.sent.map((c) => c.query)).toEqual(["hear", "heari"]);
    await act(async () =>
      s.sent[1]!.resolve({
        hits: [hit({}), hit({ kind: "case", caseId: "case-a", caseName: "Alder", label: "Alder", projectId: null })],
        skipped: [{ caseId: "case-c", caseName: "Crane", reason: "Its database could not be read." }],
        truncated: true,
      }),
    );
    expect(text()).toContain("2 results for “heari”. Click one to open it.");
    expect([...container.querySelectorAll("[data-testid=case-search-group] h3")].map((h) => h.textContent)).toEqual(["Bryce", "Alder"]);
    expect(text()).toContain("Dr. Lee · MRI.pdf, page 3 · Response");
    expect(text()).toContain("More matched than one search shows.");
    expect(text()).toContain("Crane was not searched. Its database could not be read.");
    type("h");
    expect(container.querySelector("[data-testid=case-search-results]")).toBeNull();
    type("heari");
    expect(text()).toContain("2 results for “heari”.");
  });

  it("never sends a text of more than 120 characters", async () => {
    const s = services();
    act(() => root.render(<CaseSearch services={s} />));
    type("x".repeat(121));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(s.sent).toHaveLength(0);
    expect(text()).not.toContain("Nothing found");
  });

  it("shows a failure as an alert and clears the results", async () => {
    const s = services({ searchCases: async () => Promise.reject(new Error("Tessivane could not reach its case storage.")) });
    act(() => root.render(<CaseSearch services={s} />));
    type("lee");
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(container.querySelector("[role=alert]")?.textContent).toBe("Tessivane could not reach its case storage.");
  });

  it("opens a hit in place and leaves the way back; an archived project goes to Projects without it", async () => {
    const s = services();
    act(() => root.render(<CaseSearch services={s} />));
    type(" lee ");
    await act(() => vi.advanceTimersByTimeAsync(250));
    await act(async () =>
      s.sent[0]!.resolve({ hits: [hit({}), hit({ projectArchived: true, caseId: "case-c", caseName: "Crane" })], skipped: [], truncated: false }),
    );
    const [first, archived] = container.querySelectorAll<HTMLButtonElement>("[data-testid=case-search-hit]");
    await act(async () => first!.click());
    expect(s.openSearchResult).toHaveBeenCalledWith({ caseId: "case-b", projectId: "proj-b", documentId: "src-1", page: 3 });
    expect(window.sessionStorage.getItem(SEARCH_RETURN_KEY)).toBe("lee");
    window.sessionStorage.clear();
    await act(async () => archived!.click());
    expect(s.openCase).toHaveBeenCalledWith("case-c");
    expect(s.paths).toEqual(["/", "/projects/"]);
    expect(window.sessionStorage.getItem(SEARCH_RETURN_KEY)).toBeNull();
  });

  it("puts back the text of the way back and searches it once", async () => {
    window.sessionStorage.setItem(SEARCH_RESTORE_KEY, "SMITH-000105");
    const s = services();
    act(() => root.render(<CaseSearch services={s} />));
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(field().value).toBe("SMITH-000105");
    expect(s.sent.map((c) => c.query)).toEqual(["SMITH-000105"]);
    expect(window.sessionStorage.getItem(SEARCH_RESTORE_KEY)).toBeNull();
  });

  it("disables the hits while the desk is busy", async () => {
    const s = services({ busy: true });
    act(() => root.render(<CaseSearch services={s} />));
    type("lee");
    await act(() => vi.advanceTimersByTimeAsync(250));
    await act(async () => s.sent[0]!.resolve({ hits: [hit({})], skipped: [], truncated: false }));
    expect(container.querySelector<HTMLButtonElement>("[data-testid=case-search-hit]")!.disabled).toBe(true);
  });
});
