import { afterEach, describe, expect, it, vi } from "vitest";
import { isFolderId, newFolderId } from "./folders";
import { newProjectId } from "./record";
import {
  assertProjectPrep,
  coerceProjectTasks,
  createProjectTask,
  moveTaskOrder,
  moveTaskStatus,
  normalizeProjectNotes,
  placeTaskAfter,
  placeTaskBefore,
  ProjectPrepError,
  StaleProjectPrepError,
  taskPointerTarget,
  updateProjectTask,
  type ProjectTask,
} from "./prep";

const id = (n: number) => `task-0b8f4c1e-2a3d-4e5f-8a7b-${String(n).padStart(12, "0")}`;
const task = (n: number, status: ProjectTask["status"] = "to-do"): ProjectTask => ({
  id: id(n),
  title: `Task ${n}`,
  status,
  area: "record",
});

describe("creating and changing tasks", () => {
  it("creates a task with a fresh id and a cleaned title", () => {
    const made = createProjectTask("  Call   the\tclerk\u202e ");
    expect(made).toMatchObject({ title: "Call the clerk", status: "to-do", area: "record" });
    expect(made?.id).toMatch(/^task-[0-9a-f-]{36}$/);
    expect(coerceProjectTasks([made])).toEqual([made]);
  });

  it.each([
    [" \t ", undefined, undefined],
    ["ok", "bogus", undefined],
    ["ok", "bates", "done"],
  ])("answers null for title %j, area %j, status %j", (title, area, status) => {
    expect(createProjectTask(title, area as never, status as never)).toBeNull();
  });

  it("ignores an empty title or a status that is not allowed", () => {
    const [changed] = updateProjectTask([task(1)], id(1), { title: "   ", status: "later", area: "exhibit" });
    expect(changed).toEqual({ ...task(1), area: "exhibit" });
  });

  it.each([
    ["forward", "to-do", "ready"],
    ["forward", "complete", "complete"],
    ["back", "ready", "to-do"],
    ["back", "to-do", "to-do"],
  ] as const)("moves %s from %s to %s", (direction, from, to) => {
    expect(moveTaskStatus([task(1, from)], id(1), direction)[0]?.status).toBe(to);
  });

  it("swaps only with a neighbour of the same status", () => {
    const list = [task(1, "to-do"), task(2, "ready"), task(3, "to-do"), task(4, "ready")];
    expect(moveTaskOrder(list, id(2), "up").map((t) => t.id)).toEqual(list.map((t) => t.id));
    expect(moveTaskOrder(list, id(2), "down").map((t) => t.id)).toEqual([id(1), id(4), id(3), id(2)]);
    expect(moveTaskOrder(list, id(9), "up")).toEqual(list);
  });

  it("places a task beside a target and gives it the target's status", () => {
    const list = [task(1), task(2), task(3, "complete")];
    const after = placeTaskAfter(list, id(1), id(3));
    expect(after.map((t) => t.id)).toEqual([id(2), id(3), id(1)]);
    expect(after[2]?.status).toBe("complete");
    expect(placeTaskBefore(list, id(3), id(1)).map((t) => t.id)).toEqual([id(3), id(1), id(2)]);
    expect(placeTaskBefore(list, id(1), id(1))).toEqual(list);
    expect(placeTaskBefore(list, id(1), id(9))).toEqual(list);
  });

  it.each([
    ["a", "a", "self"],
    ["a", "b", "beside"],
    ["a", null, "end"],
  ])("pointer over %s from %s is %s", (dragged, over, target) => {
    expect(taskPointerTarget(dragged, over)).toBe(target);
  });
});

describe("ids without the platform's UUID source", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("still makes ids that a later load accepts", () => {
    vi.stubGlobal("crypto", {});
    const made = createProjectTask("Fallback");
    expect(coerceProjectTasks([made])).toEqual([made]);
    expect(isFolderId(newFolderId())).toBe(true);
    expect(newProjectId()).toMatch(/^proj-\d+-[0-9a-f]+$/);
  });
});

describe("repair on load and the strict check on save", () => {
  it("cuts a long stored title on load but refuses it on save", () => {
    const long = { ...task(1), title: "x".repeat(250) };
    expect(coerceProjectTasks([long])[0]?.title).toHaveLength(200);
    expect(() => assertProjectPrep("", [long])).toThrow(
      new ProjectPrepError("limit", "Keep each task title under 200 characters."),
    );
  });

  it("keeps the first of two stored tasks with one id, refuses them on save", () => {
    const twice = [task(1), { ...task(1), title: "again" }];
    expect(coerceProjectTasks(twice)).toEqual([task(1)]);
    expect(() => assertProjectPrep("", twice)).toThrow("Each preparation task needs its own id.");
  });

  it("stops a stored list at 80 tasks", () => {
    expect(coerceProjectTasks(Array.from({ length: 90 }, (_, n) => task(n)))).toHaveLength(80);
    expect(coerceProjectTasks("nope")).toEqual([]);
  });

  it("cleans notes without losing line breaks, and cuts them on a whole character", () => {
    expect(normalizeProjectNotes("a\r\n\tb\u0000\u2067c")).toBe("a\r\n\tbc");
    expect(normalizeProjectNotes(null)).toBe("");
    const cut = normalizeProjectNotes(`${"n".repeat(7999)}😀`);
    expect(cut).toBe("n".repeat(7999));
    expect(JSON.stringify(cut)).not.toMatch(/\\ud[89ab]/i);
  });

  it.each([
    [5, [], "invalid", "Project notes must be text."],
    ["x".repeat(8001), [], "limit", "Keep project notes under 8,000 characters."],
    ["", {}, "invalid", "Preparation tasks must be a list."],
    ["", Array.from({ length: 81 }, (_, n) => task(n)), "limit", "A project can keep at most 80 preparation tasks."],
    ["", [null], "invalid", "A preparation task is missing."],
    ["", [{ ...task(1), id: "task-1" }], "invalid", "A preparation task has an invalid id."],
    ["", [{ ...task(1), title: " \u0007 " }], "invalid", "A preparation task needs a title."],
    ["", [{ ...task(1), status: "done" }], "invalid", "A preparation task has an invalid status."],
    ["", [{ ...task(1), area: "misc" }], "invalid", "A preparation task has an invalid preparation area."],
  ])("refuses notes %#", (notes, tasks, kind, message) => {
    let caught: unknown;
    try {
      assertProjectPrep(notes, tasks);
    } catch (error) {
      caught = error;
    }
    expect(caught).toBeInstanceOf(ProjectPrepError);
    expect(caught).toMatchObject({ kind, message });
  });

  it("returns cleaned notes and tasks with only their four members", () => {
    const result = assertProjectPrep("see\u202e you", [{ ...task(1), title: " A  b ", extra: true }]);
    expect(result).toEqual({ notes: "see you", tasks: [{ ...task(1), title: "A b" }] });
  });

  it("words the stale refusal", () => {
    expect(new StaleProjectPrepError().message).toBe(
      "These notes and tasks were updated in another tab. The latest saved copy is shown.",
    );
  });
});
