// @vitest-environment happy-dom
import { act, type ReactNode } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { DesktopCaseContext, type DesktopCaseContextValue } from "@/frame";
import { mountTestRoot, unmountTestRoot } from "@/frame/react-root.test-support";
import { FirmProfileProvider } from "@/settings";
import { LiveCases, type CasesVisit } from "./live-cases";

let container: HTMLDivElement;
let root: Root;
beforeEach(() => {
  ({ container, root } = mountTestRoot());
});
afterEach(() => {
  unmountTestRoot({ container, root });
});

const desktop = (readOnly = false): DesktopCaseContextValue => ({
  info: null, problems: [], exportNotices: [], computerName: "Here", backupsRoot: "/b", access: { readOnly },
});
const caseRow = (id: string, name: string, over: Record<string, unknown> = {}) => ({ id, name, sourceCount: 0, stampCount: 0, updatedAtIso: "", ...over });

function casesVisit(over: Partial<CasesVisit> = {}): CasesVisit {
  return {
    cases: [caseRow("b", "beta"), caseRow("a", "Alpha", { sourceCount: 1 }), caseRow("a2", "alpha 2"), caseRow("z", "zed")],
    project: { id: "p", caseId: "z" },
    projects: [{}, {}],
    busy: false,
    visitReady: true,
    openCase: vi.fn(async () => true),
    openSearchResult: vi.fn(async () => true),
    handleCreateProject: vi.fn(async () => true),
    handleBackupCase: vi.fn(async () => undefined),
    handleRestoreCaseBackup: vi.fn(async () => undefined),
    handleOpenCaseFolder: vi.fn(async () => undefined),
    ...over,
  };
}

function page(visit: CasesVisit, options: { readAppState?: () => Promise<unknown>; desktop?: boolean; readOnly?: boolean; navigate?: (p: string) => void } = {}) {
  const node = (
    <LiveCases
      visit={visit}
      runAfterProjectRename={(a) => void a()}
      navigate={options.navigate ?? (() => undefined)}
      readAppState={options.readAppState ?? (async () => ({ cases: [] }))}
      searchCases={async () => ({ hits: [], skipped: [], truncated: false })}
    />
  );
  const wrapped: ReactNode = options.desktop === false ? node : (
    <DesktopCaseContext.Provider value={desktop(options.readOnly)}>{node}</DesktopCaseContext.Provider>
  );
  return act(async () => root.render(<FirmProfileProvider>{wrapped}</FirmProfileProvider>));
}

const names = () => [...container.querySelectorAll("[data-testid=case-row] h3")].map((h) => h.textContent);
const button = (name: string) => [...container.querySelectorAll("button")].find((b) => b.textContent?.trim() === name) as HTMLButtonElement;

describe("the Cases page", () => {
  it("lists the open case first, then by name; shows folders, a missing one, and the row lines", async () => {
    await page(casesVisit(), {
      readAppState: async () => ({
        cases: [
          { id: "a", name: "Alpha", path: "/home/u/Cases/Alpha", missing: false },
          { id: "b", name: "beta", path: "/home/u/Old/beta", missing: true },
        ],
      }),
    });
    expect(names()).toEqual(["zed", "Alpha", "alpha 2", "beta"]);
    const rows = [...container.querySelectorAll("[data-testid=case-row]")].map((r) => r.textContent ?? "");
    expect(rows[0]).toContain("Currently open");
    expect(rows[0]).toContain("2 projects · 0 files · 0 records");
    expect(rows[1]).toContain("1 file · 0 records");
    expect(rows[1]).toContain("Cases › Alpha");
    expect(rows[3]).toContain("Folder not found: Old › beta");
    expect(container.textContent).toContain("Your cases");
    expect(container.querySelector("[data-testid=case-search]")).not.toBeNull();
  });

  it("reads the application state again only when the cases or their names change", async () => {
    const readAppState = vi.fn(async () => ({ cases: [] }));
    const visit = casesVisit();
    await page(visit, { readAppState });
    await page({ ...visit, cases: visit.cases.map((c) => ({ ...c, stampCount: 3, updatedAtIso: "2026-01-02T00:00:00.000Z" })) }, { readAppState });
    expect(readAppState).toHaveBeenCalledTimes(1);
    await page({ ...visit, cases: [...visit.cases, caseRow("n", "New")] }, { readAppState });
    expect(readAppState).toHaveBeenCalledTimes(2);
  });

  it("disables its buttons while a backup runs", async () => {
    let finish = () => undefined as void;
    const visit = casesVisit({ handleBackupCase: () => new Promise<void>((resolve) => (finish = resolve)) });
    await page(visit);
    await act(async () => button("Back up the open case…").click());
    for (const name of ["New case…", "Open a case folder…", "Back up the open case…", "Restore a case backup…", "Open"]) {
      expect(button(name).disabled, name).toBe(true);
    }
    await act(async () => finish());
    expect(button("Restore a case backup…").disabled).toBe(false);
  });

  it("keeps restoring possible in a read-only case, and opens another case at the desk", async () => {
    const paths: string[] = [];
    const visit = casesVisit();
    await page(visit, { readOnly: true, navigate: (p) => paths.push(p) });
    expect(button("Back up the open case…").disabled).toBe(true);
    expect(button("Restore a case backup…").disabled).toBe(false);
    await act(async () => button("Open").click());
    expect(visit.openCase).toHaveBeenCalledWith("a");
    expect(paths).toEqual(["/"]);
  });

  it("shows only the list in a browser", async () => {
    await page(casesVisit(), { desktop: false });
    expect(container.textContent).toContain("This browser");
    expect(container.querySelector("[data-testid=cases-actions]")).toBeNull();
    expect(container.querySelector("[data-testid=case-search]")).toBeNull();
    expect(container.textContent).not.toContain("Your cases");
  });
});
