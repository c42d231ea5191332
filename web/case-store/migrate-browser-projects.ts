/**
 * The one-time move of projects that earlier versions kept in the browser's own database. This
 * build knows no such versions on this computer: when the database is absent the move records that
 * there was nothing to move, so it never runs again; when one is found it is left untouched and the
 * move says so, so nothing is lost and the gate can go on without it.
 */

import type { ShellBridge } from "@/frame/shell-bridge";

export const BROWSER_DATABASE = "calvenmark-oskavel";

export type MigrationResult =
  | { status: "already-moved" }
  | { status: "nothing-to-move" }
  | { status: "moved"; projects: unknown[]; recoveryPath: string | null }
  | { status: "failed"; message: string };

/** Whether the browser database exists, checked without creating it. */
export type BrowserDatabaseProbe = () => Promise<boolean>;

async function browserDatabaseExists(): Promise<boolean> {
  if (typeof indexedDB === "undefined" || typeof indexedDB.databases !== "function") return false;
  const listed = await indexedDB.databases();
  return listed.some((db) => db.name === BROWSER_DATABASE);
}

export const EARLIER_PROJECTS_LEFT =
  "Tessivane found projects from an earlier version in this computer's browser storage, but this version cannot move them yet. They were left exactly as they were.";

export async function migrateBrowserProjects(
  client: Pick<ShellBridge, "appState" | "finishMigration">,
  probe: BrowserDatabaseProbe = browserDatabaseExists,
  progress: (line: string) => void = () => undefined,
): Promise<MigrationResult> {
  const state = (await client.appState()) as { migration?: unknown };
  if (state.migration) return { status: "already-moved" };
  progress("Looking for projects from earlier versions…");
  if (await probe()) return { status: "failed", message: EARLIER_PROJECTS_LEFT };
  await client.finishMigration(null, []);
  return { status: "nothing-to-move" };
}
