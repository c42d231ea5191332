import { describe, expect, it } from "vitest";
import {
  applyFolderEdit,
  coerceDocumentFolders,
  documentFoldersAfterSourceDelete,
  documentLaneForView,
  documentOrderAfterSourceDelete,
  documentOrderAfterSourceSave,
  documentTree,
  documentWalk,
  folderName,
  isFolderChange,
  isFolderId,
  newFolderId,
  nextFolderName,
  orderProjectSources,
  placeAtLaneSlot,
  sortByWalk,
  StaleDocumentOrderError,
  stepDocument,
  stepFolder,
  storedDocumentFolders,
  type DocumentTree,
} from "./folders";

/** Folder A holds d1 d2, folder B holds d3, d4 is loose. */
function sample(): DocumentTree {
  return documentTree(["d1", "d2", "d3", "d4"], {
    folders: [
      { id: "fld-a", name: "A" },
      { id: "fld-b", name: "B" },
    ],
    folderOf: { d1: "fld-a", d2: "fld-a", d3: "fld-b" },
  });
}

describe("folder names and ids", () => {
  it.each([
    ["  Pleadings\t\n2026 ", "Pleadings 2026"],
    ["a\u0000\u0085b", "a b"],
    ["right\u202eleft", "rightleft"],
    [`${"n".repeat(79)}😀`, "n".repeat(79)],
    [`${"n".repeat(78)} 😀`, "n".repeat(78)],
    ["   ", ""],
  ])("folderName(%j) is %j", (input, expected) => {
    expect(folderName(input)).toBe(expected);
  });

  it("checks and makes folder ids", () => {
    expect(isFolderId(newFolderId())).toBe(true);
    expect(isFolderId("fld-")).toBe(false);
    expect(isFolderId(`fld-${"a".repeat(81)}`)).toBe(false);
    expect(isFolderId("fld-a b")).toBe(false);
  });
});

describe("document order", () => {
  const sources = [
    { id: "b", importedAtIso: "2026-01-01T00:00:00.000Z" },
    { id: "a", importedAtIso: "2026-01-01T00:00:00.000Z" },
    { id: "c", importedAtIso: "2025-12-31T00:00:00.000Z" },
  ];

  it("orders by import time then id without an order, and puts named sources first with one", () => {
    expect(orderProjectSources(sources).map((s) => s.id)).toEqual(["c", "a", "b"]);
    expect(orderProjectSources(sources, ["b", "x", "b"]).map((s) => s.id)).toEqual(["b", "c", "a"]);
  });

  it("appends a saved source only to an existing order", () => {
    expect(documentOrderAfterSourceSave(undefined, ["a"], "a")).toBeNull();
    expect(documentOrderAfterSourceSave([], ["a"], "a")).toBeNull();
    expect(documentOrderAfterSourceSave(["b", "gone", "b"], ["a", "b"], "a")).toEqual(["b", "a"]);
    expect(documentOrderAfterSourceDelete(["a"], "a")).toBeNull();
    expect(documentOrderAfterSourceDelete(["a", "b"], "a")).toEqual(["b"]);
  });

  it("forgets a deleted source's folder and any mapping to a missing folder", () => {
    const stored = { folders: [{ id: "fld-a", name: "A" }], folderOf: { d1: "fld-a", d2: "fld-a", d3: "fld-x" } };
    expect(documentFoldersAfterSourceDelete(stored, "d1")).toEqual({
      folders: stored.folders,
      folderOf: { d2: "fld-a" },
    });
    expect(documentFoldersAfterSourceDelete(null, "d1")).toBeNull();
  });
});

describe("repairing stored folders", () => {
  it("keeps valid folders with cleaned names and only live mappings", () => {
    const repaired = coerceDocumentFolders(
      {
        folders: [
          { id: "fld-a", name: "  A  ", open: false },
          { id: "fld-a", name: "repeat" },
          { id: "bad", name: "bad id" },
          { id: "fld-b", name: "\u0001 " },
          { id: "fld-c", name: "C", open: true },
          "junk",
        ],
        folderOf: { d1: "fld-a", d2: "fld-b", gone: "fld-c", d3: "fld-c" },
      },
      ["d1", "d2", "d3"],
    );
    expect(repaired).toEqual({
      folders: [
        { id: "fld-a", name: "A", open: false },
        { id: "fld-c", name: "C" },
      ],
      folderOf: { d1: "fld-a", d3: "fld-c" },
    });
  });

  it("takes at most 100 folders and gives null when none is taken", () => {
    const many = Array.from({ length: 120 }, (_, n) => ({ id: `fld-${n}`, name: `F${n}` }));
    expect(coerceDocumentFolders({ folders: many, folderOf: 3 }, [])?.folders).toHaveLength(100);
    expect(coerceDocumentFolders({ folders: many }, [])?.folderOf).toEqual({});
    expect(coerceDocumentFolders({ folders: [{ id: "x", name: "y" }] }, [])).toBeNull();
    expect(coerceDocumentFolders([], [])).toBeNull();
  });

  it("shows a source mapped to an unknown folder as loose, and round-trips the tree", () => {
    const tree = documentTree(["d1", "d2", "d1"], {
      folders: [{ id: "fld-a", name: "A" }],
      folderOf: { d1: "fld-x", d2: "fld-a" },
    });
    expect(tree).toEqual({ folders: [{ id: "fld-a", name: "A", sourceIds: ["d2"] }], loose: ["d1"] });
    expect(storedDocumentFolders(tree)).toEqual({ folders: [{ id: "fld-a", name: "A" }], folderOf: { d2: "fld-a" } });
    expect(storedDocumentFolders({ folders: [], loose: ["d1"] })).toBeNull();
    expect(documentWalk(sample())).toEqual(["d1", "d2", "d3", "d4"]);
  });

  it("sorts items by their first place in the walk, the rest after in their order", () => {
    const items = [{ id: "z" }, { id: "d3" }, { id: "y" }, { id: "d1" }];
    expect(sortByWalk(items, ["d1", "d2", "d3", "d1"]).map((i) => i.id)).toEqual(["d1", "d3", "z", "y"]);
  });
});

describe("folder edits", () => {
  it.each([
    ["to index 99 of a two-document folder", { folderId: "fld-a", index: 99 }, ["d1", "d2", "d4"], ["d3"], []],
    ["to the top of loose", { folderId: null, index: -5 }, ["d1", "d2"], ["d3"], ["d4"]],
    ["within its list past the end", { folderId: "fld-b", index: 10 }, ["d1", "d2"], ["d3", "d4"], []],
    ["with a non-number index", { folderId: "fld-b", index: Number.NaN }, ["d1", "d2"], ["d4", "d3"], []],
  ])("moves d4 %s", (_name, to, a, b, loose) => {
    const tree = applyFolderEdit(sample(), { kind: "move-document", sourceId: "d4", to });
    expect(tree.folders[0]?.sourceIds).toEqual(a);
    expect(tree.folders[1]?.sourceIds).toEqual(b);
    expect(tree.loose).toEqual(loose);
  });

  it("moves within one list to the final place asked for, and not at all when already there", () => {
    const tree = sample();
    const move = (sourceId: string, index: number) =>
      applyFolderEdit(tree, { kind: "move-document", sourceId, to: { folderId: "fld-a", index } });
    expect(move("d1", 9).folders[0]?.sourceIds).toEqual(["d2", "d1"]);
    expect(move("d2", 1)).toBe(tree);
  });

  it.each([
    { kind: "move-document", sourceId: "gone", to: { folderId: null, index: 0 } },
    { kind: "move-document", sourceId: "d1", to: { folderId: "fld-x", index: 0 } },
    { kind: "move-folder", folderId: "fld-x", toIndex: 0 },
    { kind: "create-folder", folderId: "fld-a", name: "dup" },
    { kind: "rename-folder", folderId: "fld-x", name: "n" },
    { kind: "delete-folder", folderId: "fld-x" },
    { kind: "set-folder-open", folderId: "fld-x", open: false },
  ] as const)("refuses a stale edit %j", (edit) => {
    expect(() => applyFolderEdit(sample(), edit)).toThrow(StaleDocumentOrderError);
    expect(() => applyFolderEdit(sample(), edit)).toThrow("The document list changed. Try that again.");
  });

  it.each(["folder-1", "fld-", "fld-a b", `fld-${"x".repeat(81)}`, ""])(
    "refuses to make a folder with the id %j, which the next load would drop",
    (folderId) => {
      const edit = { kind: "create-folder", folderId, name: "New" } as const;
      expect(() => applyFolderEdit(sample(), edit)).toThrow("That folder could not be made. Try again.");
    },
  );

  it("deletes a folder, putting its documents before the loose ones", () => {
    const tree = documentTree(["d1", "d2", "d3"], {
      folders: [{ id: "fld-a", name: "A" }],
      folderOf: { d1: "fld-a", d2: "fld-a" },
    });
    const after = applyFolderEdit(tree, { kind: "delete-folder", folderId: "fld-a" });
    expect(after).toEqual({ folders: [], loose: ["d1", "d2", "d3"] });
  });

  it("renames only to a new non-empty name, cut to 80 characters", () => {
    const tree = sample();
    expect(applyFolderEdit(tree, { kind: "rename-folder", folderId: "fld-a", name: "   " })).toBe(tree);
    expect(applyFolderEdit(tree, { kind: "rename-folder", folderId: "fld-a", name: " A " })).toBe(tree);
    const renamed = applyFolderEdit(tree, { kind: "rename-folder", folderId: "fld-a", name: "r".repeat(100) });
    expect(renamed.folders[0]?.name).toBe("r".repeat(80));
    expect(tree.folders[0]?.name).toBe("A");
  });

  it("creates folders with a default name and ignores the 101st", () => {
    const tree = documentTree([], {
      folders: [
        { id: "fld-1", name: "Folder 1" },
        { id: "fld-3", name: "Folder 3" },
      ],
      folderOf: {},
    });
    expect(nextFolderName(tree)).toBe("Folder 2");
    const made = applyFolderEdit(tree, { kind: "create-folder", folderId: "fld-new", name: " " });
    expect(made.folders[2]).toEqual({ id: "fld-new", name: "Folder 2", sourceIds: [] });
    const full: DocumentTree = {
      folders: Array.from({ length: 100 }, (_, n) => ({ id: `fld-${n}`, name: `F${n}`, sourceIds: [] })),
      loose: [],
    };
    expect(applyFolderEdit(full, { kind: "create-folder", folderId: "fld-more", name: "More" })).toBe(full);
  });

  it("moves folders within bounds and closes and opens them", () => {
    const tree = sample();
    const moved = applyFolderEdit(tree, { kind: "move-folder", folderId: "fld-a", toIndex: 7 });
    expect(moved.folders.map((f) => f.id)).toEqual(["fld-b", "fld-a"]);
    const closed = applyFolderEdit(tree, { kind: "set-folder-open", folderId: "fld-a", open: false });
    expect(closed.folders[0]?.open).toBe(false);
    const reopened = applyFolderEdit(closed, { kind: "set-folder-open", folderId: "fld-a", open: true });
    expect(reopened.folders[0]).not.toHaveProperty("open");
    expect(applyFolderEdit(tree, { kind: "set-folder-open", folderId: "fld-a", open: true })).toBe(tree);
  });

  it("counts order and grouping as folder changes, but not renaming or closing", () => {
    const tree = sample();
    const edit = (e: Parameters<typeof applyFolderEdit>[1]) => isFolderChange(tree, applyFolderEdit(tree, e));
    expect(edit({ kind: "rename-folder", folderId: "fld-a", name: "New" })).toBe(false);
    expect(edit({ kind: "set-folder-open", folderId: "fld-b", open: false })).toBe(false);
    expect(edit({ kind: "move-document", sourceId: "d4", to: { folderId: "fld-a", index: 0 } })).toBe(true);
    // d3 leaves folder B for the loose list without changing the walk.
    expect(edit({ kind: "move-document", sourceId: "d3", to: { folderId: null, index: 0 } })).toBe(true);
    expect(edit({ kind: "create-folder", folderId: "fld-c", name: "C" })).toBe(false);
    expect(isFolderChange({ folders: [], loose: ["a", "b"] }, { folders: [], loose: ["b", "a"] })).toBe(false);
  });

  it.each([
    ["d1", -1, null],
    ["d2", -1, { folderId: "fld-a", index: 0 }],
    ["d3", -1, { folderId: "fld-a", index: 2 }],
    ["d2", 1, { folderId: "fld-b", index: 0 }],
    ["d3", 1, { folderId: null, index: 0 }],
    ["d4", 1, null],
    ["gone", 1, null],
  ])("steps %s by %s", (sourceId, step, to) => {
    const edit = stepDocument(sample(), sourceId, step);
    expect(edit === null ? null : edit.to).toEqual(to);
  });

  it("steps folders only inside the list", () => {
    expect(stepFolder(sample(), "fld-b", -1)).toEqual({ kind: "move-folder", folderId: "fld-b", toIndex: 0 });
    expect(stepFolder(sample(), "fld-b", 1)).toBeNull();
    expect(stepFolder(sample(), "fld-x", 1)).toBeNull();
  });
});

describe("rows of the document list", () => {
  it("lists folders with their documents, then the loose row and loose documents", () => {
    expect(documentLaneForView("working", sample(), null)).toEqual([
      { kind: "folder", folderId: "fld-a", name: "A", count: 2, open: true },
      { kind: "document", sourceId: "d1", folderId: "fld-a" },
      { kind: "document", sourceId: "d2", folderId: "fld-a" },
      { kind: "folder", folderId: "fld-b", name: "B", count: 1, open: true },
      { kind: "document", sourceId: "d3", folderId: "fld-b" },
      { kind: "loose", count: 1 },
      { kind: "document", sourceId: "d4", folderId: null },
    ]);
    expect(documentLaneForView("projects", documentTree(["d1"], null), null)).toEqual([
      { kind: "document", sourceId: "d1", folderId: null },
    ]);
    expect(() => documentLaneForView("desk", sample(), null)).toThrow("Unknown document folder view.");
  });

  it("keeps the selected document visible under its closed folder", () => {
    const closed = applyFolderEdit(sample(), { kind: "set-folder-open", folderId: "fld-a", open: false });
    const rows = documentLaneForView("library-desk", closed, "d2");
    expect(rows.slice(0, 3)).toEqual([
      { kind: "folder", folderId: "fld-a", name: "A", count: 2, open: false },
      { kind: "document", sourceId: "d2", folderId: "fld-a" },
      { kind: "folder", folderId: "fld-b", name: "B", count: 1, open: true },
    ]);
  });

  it.each([
    [0, { folderId: "fld-a", index: 0 }],
    [2, { folderId: "fld-a", index: 1 }],
    [5, { folderId: "fld-b", index: 1 }],
    [6, { folderId: null, index: 0 }],
    [99, { folderId: null, index: 1 }],
  ])("a drop at slot %s lands at %j", (slot, place) => {
    expect(placeAtLaneSlot(documentLaneForView("working", sample(), null), slot)).toEqual(place);
  });

  it("lands among plain rows when there are no folders", () => {
    const rows = documentLaneForView("working", documentTree(["d1", "d2"], null), null);
    expect(placeAtLaneSlot(rows, 1)).toEqual({ folderId: null, index: 1 });
    expect(placeAtLaneSlot([], 3)).toEqual({ folderId: null, index: 0 });
  });
});
