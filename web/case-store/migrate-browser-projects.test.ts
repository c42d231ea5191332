import { describe, expect, it } from "vitest";

import { EARLIER_PROJECTS_LEFT, migrateBrowserProjects } from "./migrate-browser-projects";

function client(migration: unknown) {
  const finished: unknown[] = [];
  return {
    finished,
    appState: async () => ({ migration }),
    finishMigration: async (recoveryPath: string | null, projects: unknown[]) => {
      finished.push([recoveryPath, projects]);
      return null;
    },
  };
}

describe("moving browser projects", () => {
  it("moves nothing once a migration is recorded", async () => {
    const shell = client({ projects: [], acknowledged: false });
    expect(await migrateBrowserProjects(shell, async () => true)).toEqual({ status: "already-moved" });
    expect(shell.finished).toEqual([]);
  });

  it("records an empty move when the browser has no database, so it never runs again", async () => {
    const shell = client(null);
    const lines: string[] = [];
    expect(await migrateBrowserProjects(shell, async () => false, (l) => lines.push(l))).toEqual({ status: "nothing-to-move" });
    expect(shell.finished).toEqual([[null, []]]);
    expect(lines).toEqual(["Looking for projects from earlier versions…"]);
  });

  it("leaves a database it finds untouched and records nothing", async () => {
    const shell = client(null);
    expect(await migrateBrowserProjects(shell, async () => true)).toEqual({ status: "failed", message: EARLIER_PROJECTS_LEFT });
    expect(shell.finished).toEqual([]);
  });
});
