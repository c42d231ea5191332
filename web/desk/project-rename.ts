/**
 * The pending project rename, and what a name typed in the project name field renames. The typed
 * name belongs to the project it was typed for: after a quick switch it renames that project, never
 * the one now open, and whatever acts on a project (switching, new project, backups) first waits
 * for a rename still being saved.
 */

let pending: Promise<unknown> | null = null;

/** Holds `rename` as the pending rename until it settles. */
export function holdProjectRename<T>(rename: Promise<T>): Promise<T> {
  pending = rename;
  const clear = () => {
    if (pending === rename) pending = null;
  };
  rename.then(clear, clear);
  return rename;
}

/** Runs `action` once the pending rename (if any, and any that began meanwhile) has settled. */
export async function runAfterProjectRename<T>(action: () => T | Promise<T>): Promise<T> {
  while (pending) {
    const seen = pending;
    await seen.then(
      () => undefined,
      () => undefined,
    );
    if (pending === seen) pending = null;
  }
  return action();
}

export interface TypedName {
  projectId: string;
  text: string;
}

/**
 * The rename a field left with `typed` asks for: the trimmed name (at most 80 characters) for the
 * project it was typed for, when it is not empty and differs from that project's stored name.
 */
export function renameOnLeave(
  typed: TypedName | null,
  projects: readonly { id: string; name: string }[],
): { projectId: string; name: string } | null {
  if (!typed) return null;
  const name = [...typed.text.trim()].slice(0, 80).join("");
  const project = projects.find((p) => p.id === typed.projectId);
  if (!name || !project || project.name === name) return null;
  return { projectId: typed.projectId, name };
}
