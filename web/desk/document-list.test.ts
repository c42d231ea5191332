import { describe, expect, it } from "vitest";

import { applyFolderEdit, documentLaneForView, documentTree, documentWalk, type DocumentTree } from "@/projects";

import { createFolderEdit, dropEdit, dropIndex, keyboardEdit, laneKey } from "./document-list";

const tree = (loose: string[], folders: { id: string; name: string; ids: string[] }[] = []): DocumentTree =>
  documentTree([...folders.flatMap((f) => f.ids), ...loose], {
    folders: folders.map(({ id, name }) => ({ id, name })),
    folderOf: Object.fromEntries(folders.flatMap((f) => f.ids.map((s) => [s, f.id]))),
  });

/** Drops `key` where the pointer is: rows 40 px tall, the pointer's y over the lane without the dragged row. */
function drop(t: DocumentTree, key: string, pointerY: number): DocumentTree {
  const lane = documentLaneForView("library-desk", t);
  const others = lane.filter((row) => laneKey(row) !== key);
  const index = dropIndex(others.map((_, i) => i * 40 + 20), pointerY);
  const edit = dropEdit(lane, key, index);
  return edit ? applyFolderEdit(t, edit) : t;
}

describe("dropping a document", () => {
  const abcd = tree(["a", "b", "c", "d"]);
  // Without a, the rows are b (0–40), c (40–80), d (80–120).
  it.each([
    ["a just above d", "document:a", 78, ["b", "c", "a", "d"]],
    ["a after the last row", "document:a", 500, ["b", "c", "d", "a"]],
    ["d above everything", "document:d", -10, ["d", "a", "b", "c"]],
    ["d just above b", "document:d", 30, ["a", "d", "b", "c"]],
    ["b back where it was", "document:b", 30, ["a", "b", "c", "d"]],
  ])("%s", (_name, key, y, walk) => {
    expect(documentWalk(drop(abcd, key, y))).toEqual(walk);
  });

  it("moves a document into a folder and a folder past another", () => {
    const t = tree(["c"], [
      { id: "fld-one", name: "One", ids: ["a"] },
      { id: "fld-two", name: "Two", ids: ["b"] },
    ]);
    // Lane: One, a, Two, b, loose, c. Dropping c just below Two's header puts it first in Two.
    const intoTwo = drop(t, "document:c", 2 * 40 + 30);
    expect(intoTwo.folders[1]?.sourceIds).toEqual(["c", "b"]);
    expect(intoTwo.loose).toEqual([]);
    const folderMoved = drop(t, "folder:fld-one", 3 * 40);
    expect(folderMoved.folders.map((f) => f.id)).toEqual(["fld-two", "fld-one"]);
  });
});

describe("keyboard and new folders", () => {
  it("Alt or Command with an arrow steps a row; plain arrows do nothing", () => {
    const t = tree(["a", "b", "c"]);
    const row = { kind: "document", sourceId: "a", folderId: null } as const;
    const edit = keyboardEdit(t, row, { key: "ArrowDown", altKey: true, metaKey: false });
    expect(documentWalk(applyFolderEdit(t, edit!))).toEqual(["b", "a", "c"]);
    expect(keyboardEdit(t, row, { key: "ArrowRight", altKey: false, metaKey: true })).toEqual(edit);
    expect(keyboardEdit(t, row, { key: "ArrowDown", altKey: false, metaKey: false })).toBeNull();
    expect(keyboardEdit(t, row, { key: "ArrowUp", altKey: true, metaKey: false })).toBeNull();
  });

  it("makes a folder with the next free name unless disabled", () => {
    const t = tree(["a"], [{ id: "fld-one", name: "Folder 1", ids: [] }]);
    expect(createFolderEdit(t, false)).toMatchObject({ kind: "create-folder", name: "Folder 2" });
    expect(createFolderEdit(t, true)).toBeNull();
  });
});
