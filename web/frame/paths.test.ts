import { describe, expect, it } from "vitest";

import {
  currentPath,
  friendlyPath,
  isActiveEntry,
  legacyProjectRedirect,
  navEntriesFor,
  parentOfPath,
  projectIdFromSearch,
} from "./paths";

describe("navigation", () => {
  it.each([
    ["/", "/", true],
    ["/", "/projects", false],
    ["/projects", "/projects", true],
    ["/projects", "/projects/open", true],
    ["/projects", "/projectsx", false],
    ["/cases", "/cases", true],
    ["/cases", "/", false],
  ])("entry %s on %s active: %s", (href, path, active) => {
    expect(isActiveEntry(href, path)).toBe(active);
  });

  it.each([
    ["/projects/open/", "/projects/open"],
    ["/", "/"],
    ["", "/"],
    ["///", "/"],
    [null, "/"],
    ["/index.html", "/"],
    ["/projects/open/index.html", "/projects/open"],
    ["/cases.html", "/cases"],
  ])("current path of %s is %s", (given, path) => {
    expect(currentPath(given)).toBe(path);
  });

  it("shows Cases only in the desktop application", () => {
    expect(navEntriesFor(true).map((e) => e.label)).toEqual(["Desk", "Projects", "Cases"]);
    expect(navEntriesFor(false).map((e) => e.label)).toEqual(["Desk", "Projects"]);
  });
});

describe("old project links", () => {
  it.each([
    ["/projects/abc%20def", "/projects/open/?id=abc%20def"],
    ["/projects/abc/", "/projects/open/?id=abc"],
    ["/projects/%20x%20", "/projects/open/?id=x"],
    ["/projects/open/", null],
    ["/projects/%20/", null],
    ["/projects/%E0", null],
    ["/projects/a/b", null],
    ["/projects/", null],
    ["/cases/abc", null],
  ])("%s forwards to %s", (path, target) => {
    expect(legacyProjectRedirect(path)).toBe(target);
  });

  it.each([
    ["?id=%20p1%20", "p1"],
    ["?id=", null],
    ["?x=1", null],
    [new URLSearchParams("id=p2"), "p2"],
  ])("project id of %s", (search, id) => {
    expect(projectIdFromSearch(search)).toBe(id);
  });
});

describe("paths for display", () => {
  it.each([
    ["/Users/ann/Documents/Cases", "Documents › Cases"],
    ["/home/ann/Documents//Cases/", "Documents › Cases"],
    ["/Volumes/Work/Cases", "Volumes › Work › Cases"],
    ["/Users/ann", "/Users/ann"],
    ["/", "/"],
  ])("%s reads %s", (path, shown) => {
    expect(friendlyPath(path)).toBe(shown);
  });

  it.each([
    ["/a/b/file.pdf", "/a/b"],
    ["/file.pdf", "/"],
    ["file.pdf", "/"],
  ])("the folder of %s is %s", (path, parent) => {
    expect(parentOfPath(path)).toBe(parent);
  });
});
