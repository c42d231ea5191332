import { describe, expect, it } from "vitest";

import { followOpenProject, FOLLOW_START, projectPageView, exhibitLine, type FollowState } from "./project-page";
import { handleKeyStep, moveByOne, previewOrder, projectLists, slotUnder, trackSlots } from "./projects-page";

const p = (id: string, archived = false) => ({ id, name: id.toUpperCase(), archived });

describe("the Projects page's lists and moves", () => {
  it("keeps the open archived project in the main list and out of the archive", () => {
    const { main, archived } = projectLists([p("a"), p("b", true), p("c", true), p("d")], "b");
    expect(main.map((x) => x.id)).toEqual(["a", "b", "d"]);
    expect(archived.map((x) => x.id)).toEqual(["c"]);
  });

  it("moves by one place within the list and announces where to", () => {
    const main = [p("a"), p("b"), p("c")];
    expect(moveByOne(main, "b", 1)).toEqual({ target: 2, announcement: "B moved to 3 of 3." });
    expect(moveByOne(main, "a", -1)).toBeNull();
    expect(moveByOne(main, "c", 1)).toBeNull();
    expect([handleKeyStep("ArrowUp"), handleKeyStep("ArrowRight"), handleKeyStep("Enter")]).toEqual([-1, 1, null]);
  });

  it("drops the third of four onto the first slot as third, first, second, fourth", () => {
    expect(previewOrder(["1", "2", "3", "4"], "3", 0)).toEqual(["3", "1", "2", "4"]);
    expect(previewOrder(["1", "2", "3", "4"], "3", 2)).toEqual(["1", "2", "3", "4"]);
    expect(previewOrder(["1", "2", "3", "4"], "3", null)).toEqual(["1", "2", "3", "4"]);
  });

  it("finds the slot under the pointer after the page scrolled mid-drag", () => {
    // Four folders stacked 100 px apart, measured at scroll 0; the pointer rests at viewport y 50
    // while the page scrolls 200 px: it is now over the third slot, not the first.
    const rects = [0, 1, 2, 3].map((i) => ({ left: 0, top: i * 100, width: 300, height: 90 }));
    const drag = trackSlots(rects, { x: 0, y: 0 });
    expect(drag.pointer({ x: 10, y: 50 }, { x: 0, y: 0 })).toBe(0);
    expect(drag.scrolled({ x: 0, y: 200 })).toBe(2);
    // Measured after a scroll, the same screen spot is the same slot.
    expect(trackSlots(rects, { x: 0, y: 200 }).pointer({ x: 10, y: 50 }, { x: 0, y: 200 })).toBe(0);
    // In a gap the previous slot stays.
    expect(drag.pointer({ x: 10, y: 295 }, { x: 0, y: 0 })).toBe(2);
    expect(slotUnder(rects, { x: 10, y: 95 }, 3)).toBe(3);
  });
});

describe("the project page follows the open project", () => {
  const run = (inputs: { pageId: string; openId: string; visitReady?: boolean; inList?: boolean }[]) => {
    let state: FollowState = FOLLOW_START;
    return inputs.map((input) => {
      const step = followOpenProject(state, { visitReady: true, inList: true, ...input });
      state = step.state;
      return step.action.kind === "none" ? "none" : `${step.action.kind} ${step.action.id}`;
    });
  };

  it("switches once per id, whatever new project lists arrive before arrival", () => {
    expect(run([
      { pageId: "p2", openId: "p1" },
      { pageId: "p2", openId: "p1" },
      { pageId: "p2", openId: "p1" },
      { pageId: "p2", openId: "p2" },
    ])).toEqual(["switch p2", "none", "none", "none"]);
  });

  it("waits for the first load, and follows a switch made elsewhere after arrival", () => {
    expect(run([
      { pageId: "p2", openId: "p1", visitReady: false },
      { pageId: "p2", openId: "p2" },
      { pageId: "p2", openId: "p3" },
      { pageId: "p3", openId: "p3" },
    ])).toEqual(["none", "none", "replace p3", "none"]);
  });

  it("never switches to a project the case does not have", () => {
    expect(run([{ pageId: "px", openId: "p1", inList: false }])).toEqual(["none"]);
  });

  it.each([
    [{ pageId: null, visitReady: true, inList: false, openId: "p1" }, "no-id"],
    [{ pageId: "px", visitReady: true, inList: false, openId: "p1" }, "not-found"],
    [{ pageId: "px", visitReady: false, inList: false, openId: "p1" }, "opening"],
    [{ pageId: "p2", visitReady: true, inList: true, openId: "p1" }, "opening"],
    [{ pageId: "p2", visitReady: true, inList: true, openId: "p2" }, "workspace"],
  ] as const)("%j shows %s", (input, view) => {
    expect(projectPageView(input)).toBe(view);
  });

  it("words an exhibit whose file is gone", () => {
    expect(exhibitLine(null, 2, 5, "Plaintiff")).toBe("Missing file · pages 2–5 · Plaintiff");
    expect(exhibitLine("Labs.pdf", 1, 1, null)).toBe("Labs.pdf · pages 1–1");
  });
});
