/**
 * A project's working notes and preparation tasks. Records read from storage are repaired and
 * never refused (`normalizeProjectNotes`, `coerceProjectTasks`); what the user saves is checked
 * strictly (`assertProjectPrep`) so that a bad edit is refused with a sentence instead of being
 * silently changed.
 */

import {
  cleanSingleLine,
  cutToLength,
  formatLimit,
  isRecord,
  MAX_PROJECT_NOTE_CHARS,
  MAX_PROJECT_TASK_TITLE,
  MAX_PROJECT_TASKS,
  stripControlCharacters,
  type ValidationErrorKind,
} from "@/engine";
import { uuidId } from "./ids";

/** The notes-and-tasks board and its mentions on the Projects pages are not shown yet. */
export const NOTES_AND_TASKS_ENABLED = false;

export { MAX_PROJECT_NOTE_CHARS, MAX_PROJECT_TASK_TITLE, MAX_PROJECT_TASKS };

export const PROJECT_TASK_STATUSES = ["to-do", "ready", "complete"] as const;
export const PROJECT_TASK_AREAS = ["record", "bates", "exhibit"] as const;
export type ProjectTaskStatus = (typeof PROJECT_TASK_STATUSES)[number];
export type ProjectTaskArea = (typeof PROJECT_TASK_AREAS)[number];

export const PROJECT_TASK_STATUS_LABEL: Record<ProjectTaskStatus, string> = {
  "to-do": "To do",
  ready: "Ready",
  complete: "Complete",
};
export const PROJECT_TASK_AREA_LABEL: Record<ProjectTaskArea, string> = {
  record: "Record",
  bates: "Bates",
  exhibit: "Exhibit",
};
export const EXHIBIT_TASK_PREP_NOTE =
  "Exhibit tasks track preparation work. Saved exhibit labels stay with this project in this browser.";

export interface ProjectTask {
  id: string;
  title: string;
  status: ProjectTaskStatus;
  area: ProjectTaskArea;
}

export interface ProjectPrep {
  notes: string;
  tasks: ProjectTask[];
  prepRevision: number;
}

export class ProjectPrepError extends Error {
  readonly kind: ValidationErrorKind;
  constructor(kind: ValidationErrorKind, message: string) {
    super(message);
    this.name = "ProjectPrepError";
    this.kind = kind;
  }
}

export class StaleProjectPrepError extends Error {
  constructor(
    message: string = "These notes and tasks were updated in another tab. The latest saved copy is shown.",
  ) {
    super(message);
    this.name = "StaleProjectPrepError";
  }
}

const TASK_ID = /^task-[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

function isTaskId(value: unknown): value is string {
  return typeof value === "string" && TASK_ID.test(value);
}

function isStatus(value: unknown): value is ProjectTaskStatus {
  return PROJECT_TASK_STATUSES.includes(value as ProjectTaskStatus);
}

function isArea(value: unknown): value is ProjectTaskArea {
  return PROJECT_TASK_AREAS.includes(value as ProjectTaskArea);
}

function cleanTaskTitle(title: string): string {
  return cleanSingleLine(title, MAX_PROJECT_TASK_TITLE);
}

export function emptyProjectPrep(): ProjectPrep {
  return { notes: "", tasks: [], prepRevision: 0 };
}

export function createProjectTask(
  title: string,
  area: ProjectTaskArea = "record",
  status: ProjectTaskStatus = "to-do",
): ProjectTask | null {
  const cleaned = typeof title === "string" ? cleanTaskTitle(title) : "";
  if (!cleaned || !isArea(area) || !isStatus(status)) return null;
  return { id: uuidId("task-"), title: cleaned, status, area };
}

export function updateProjectTask(
  tasks: readonly ProjectTask[],
  id: string,
  change: { title?: string; status?: string; area?: string },
): ProjectTask[] {
  return tasks.map((task) => {
    if (task.id !== id) return { ...task };
    const next = { ...task };
    const title = typeof change.title === "string" ? cleanTaskTitle(change.title) : "";
    if (title) next.title = title;
    if (isStatus(change.status)) next.status = change.status;
    if (isArea(change.area)) next.area = change.area;
    return next;
  });
}

export function deleteProjectTask(tasks: readonly ProjectTask[], id: string): ProjectTask[] {
  return tasks.filter((task) => task.id !== id).map((task) => ({ ...task }));
}

export function moveTaskStatus(tasks: readonly ProjectTask[], id: string, direction: string): ProjectTask[] {
  const step = direction === "forward" ? 1 : -1;
  return tasks.map((task) => {
    if (task.id !== id) return { ...task };
    const at = PROJECT_TASK_STATUSES.indexOf(task.status);
    const status = PROJECT_TASK_STATUSES[at + step];
    return status ? { ...task, status } : { ...task };
  });
}

export function moveTaskOrder(tasks: readonly ProjectTask[], id: string, direction: string): ProjectTask[] {
  const moved = tasks.find((task) => task.id === id);
  const copy = cloneProjectTasks(tasks);
  if (!moved) return copy;
  const sameStatus = tasks.flatMap((task, index) => (task.status === moved.status ? [index] : []));
  const place = sameStatus.indexOf(tasks.indexOf(moved));
  const neighbour = sameStatus[direction === "up" ? place - 1 : place + 1];
  const here = sameStatus[place];
  if (neighbour === undefined || here === undefined) return copy;
  const a = copy[here] as ProjectTask;
  copy[here] = copy[neighbour] as ProjectTask;
  copy[neighbour] = a;
  return copy;
}

function placeTask(tasks: readonly ProjectTask[], movedId: string, targetId: string, after: boolean): ProjectTask[] {
  const moved = tasks.find((task) => task.id === movedId);
  const target = tasks.find((task) => task.id === targetId);
  if (movedId === targetId || !moved || !target) return cloneProjectTasks(tasks);
  const rest = tasks.filter((task) => task.id !== movedId).map((task) => ({ ...task }));
  const at = rest.findIndex((task) => task.id === targetId) + (after ? 1 : 0);
  rest.splice(at, 0, { ...moved, status: target.status });
  return rest;
}

export function placeTaskBefore(tasks: readonly ProjectTask[], movedId: string, targetId: string): ProjectTask[] {
  return placeTask(tasks, movedId, targetId, false);
}

export function placeTaskAfter(tasks: readonly ProjectTask[], movedId: string, targetId: string): ProjectTask[] {
  return placeTask(tasks, movedId, targetId, true);
}

export function taskPointerTarget(draggedId: string, overId?: string | null): "self" | "beside" | "end" {
  if (overId === undefined || overId === null) return "end";
  return overId === draggedId ? "self" : "beside";
}

export function openTaskCount(tasks: readonly { status?: unknown }[]): number {
  return tasks.filter((task) => task.status !== "complete").length;
}

export function cloneProjectTasks(tasks: readonly ProjectTask[]): ProjectTask[] {
  return tasks.map((task) => ({ ...task }));
}

export function normalizeProjectNotes(value: unknown): string {
  if (typeof value !== "string") return "";
  return cutToLength(stripControlCharacters(value), MAX_PROJECT_NOTE_CHARS);
}

export function coerceProjectTasks(value: unknown): ProjectTask[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const tasks: ProjectTask[] = [];
  for (const item of value) {
    if (tasks.length >= MAX_PROJECT_TASKS) break;
    if (!isRecord(item) || !isTaskId(item.id) || seen.has(item.id)) continue;
    if (typeof item.title !== "string" || !isStatus(item.status) || !isArea(item.area)) continue;
    const title = cleanTaskTitle(item.title);
    if (!title) continue;
    seen.add(item.id);
    tasks.push({ id: item.id, title, status: item.status, area: item.area });
  }
  return tasks;
}

/** The strict check before a save and when a backup is read; the first problem is thrown. */
export function assertProjectPrep(notes: unknown, tasks: unknown): { notes: string; tasks: ProjectTask[] } {
  if (typeof notes !== "string") throw new ProjectPrepError("invalid", "Project notes must be text.");
  if (notes.length > MAX_PROJECT_NOTE_CHARS) {
    throw new ProjectPrepError("limit", `Keep project notes under ${formatLimit(MAX_PROJECT_NOTE_CHARS)} characters.`);
  }
  if (!Array.isArray(tasks)) throw new ProjectPrepError("invalid", "Preparation tasks must be a list.");
  if (tasks.length > MAX_PROJECT_TASKS) {
    throw new ProjectPrepError(
      "limit",
      `A project can keep at most ${formatLimit(MAX_PROJECT_TASKS)} preparation tasks.`,
    );
  }
  const seen = new Set<string>();
  const checked: ProjectTask[] = [];
  for (const task of tasks as unknown[]) {
    if (!isRecord(task)) throw new ProjectPrepError("invalid", "A preparation task is missing.");
    if (!isTaskId(task.id)) throw new ProjectPrepError("invalid", "A preparation task has an invalid id.");
    const title = typeof task.title === "string" ? cleanTaskTitle(task.title) : "";
    if (!title) throw new ProjectPrepError("invalid", "A preparation task needs a title.");
    if ((task.title as string).length > MAX_PROJECT_TASK_TITLE) {
      throw new ProjectPrepError(
        "limit",
        `Keep each task title under ${formatLimit(MAX_PROJECT_TASK_TITLE)} characters.`,
      );
    }
    if (!isStatus(task.status)) throw new ProjectPrepError("invalid", "A preparation task has an invalid status.");
    if (!isArea(task.area)) {
      throw new ProjectPrepError("invalid", "A preparation task has an invalid preparation area.");
    }
    if (seen.has(task.id)) throw new ProjectPrepError("invalid", "Each preparation task needs its own id.");
    seen.add(task.id);
    checked.push({ id: task.id, title, status: task.status, area: task.area });
  }
  return { notes: stripControlCharacters(notes), tasks: checked };
}
