import { describe, expect, it } from "vitest";
import {
  allocateBatesRange,
  applyRestoreReview,
  BATES_RANGE_CONFLICT_MESSAGE,
  BATES_RESTORE_CONTINUE_MESSAGE,
  BATES_RESTORE_REVIEW_MESSAGE,
  BatesRangeConflictError,
  BatesRestoreReviewError,
  caseSeriesNextNumber,
  collectCaseBatesRanges,
  collidingBatesLabel,
  describeCaseRangeRepeat,
  emptyBatesLedger,
  findCaseRangeOverlaps,
  ledgerHasNumberingHistory,
  markRestoreReview,
  nextExportVersion,
  seriesNextNumber,
  type BatesAllocationRequest,
  type CaseBatesRange,
} from "./bates-ledger";
import { BatesOverflowError, batesSeriesKey } from "./bates";

const ABC = batesSeriesKey("ABC ", "");
const ledgerAt = (nextNumber: number, prefix = "ABC ", suffix = "") => ({
  series: [{ prefix, suffix, nextNumber }],
  restoreReviewRequired: false,
});
const range = (over: Partial<CaseBatesRange>): CaseBatesRange => ({
  projectId: "proj-other",
  projectName: "Other production",
  seriesKey: ABC,
  prefix: "ABC ",
  suffix: "",
  start: 1,
  end: 250,
  ...over,
});
const request = (over: Partial<BatesAllocationRequest>): BatesAllocationRequest => ({
  settings: { prefix: "ABC ", start: 1, padDigits: 6 },
  ledger: ledgerAt(101),
  numberedCount: 10,
  continuation: "continue",
  exports: [],
  ...over,
});

describe("allocating a range", () => {
  it.each([
    ["continue after the case-wide next number", request({ minStart: 251 }), 251, 260, 261],
    ["continue from the project's own ledger", request({}), 101, 110, 111],
    ["a reviewed start", request({ continuation: "reviewed-start", settings: { prefix: "ABC ", start: 500, padDigits: 6 } }), 500, 509, 510],
    ["a new series enters the ledger", request({ continuation: "new-series", settings: { prefix: "NEW-", start: 7, padDigits: 6 } }), 7, 16, 17],
  ])("%s", (_name, req, start, end, next) => {
    const result = allocateBatesRange(req);
    expect([result.start, result.end]).toEqual([start, end]);
    expect(seriesNextNumber(result.ledger, ...keyParts(req), 1)).toBe(next);
    // The ledger passed in is never changed.
    expect(seriesNextNumber(req.ledger, "ABC ", "")).toBe(101);
  });

  it("reserves nothing for no numbered pages", () => {
    const ledger = ledgerAt(101);
    const result = allocateBatesRange(request({ ledger, numberedCount: 0 }));
    expect(result).toEqual({ start: 0, end: 0, seriesKey: ABC, ledger });
    expect(result.ledger).not.toBe(ledger);
  });

  it.each([
    ["an earlier export of the project", { seriesKey: ABC, status: "finalized", rangeStart: 40, rangeEnd: 60 }, true],
    ["an export 40–50, ending on the reviewed start", { seriesKey: ABC, status: "finalized", rangeStart: 40, rangeEnd: 50 }, true],
    ["a voided export that kept its range", { seriesKey: ABC, status: "voided", rangeStart: 55, rangeEnd: 55 }, true],
    ["a failed export whose range was given back", { seriesKey: ABC, status: "failed", rangeStart: null, rangeEnd: null }, false],
    ["another series", { seriesKey: batesSeriesKey("XYZ", ""), status: "finalized", rangeStart: 40, rangeEnd: 60 }, false],
  ])("a reviewed start of 50 against %s", (_name, record, refused) => {
    const run = () =>
      allocateBatesRange(
        request({ continuation: "reviewed-start", settings: { prefix: "ABC ", start: 50, padDigits: 6 }, exports: [record] }),
      );
    if (refused) expect(run).toThrow(new BatesRangeConflictError(BATES_RANGE_CONFLICT_MESSAGE));
    else expect(run().start).toBe(50);
  });

  it("refuses numbers that overflow the padding, before any conflict", () => {
    const overlapping = [{ seriesKey: batesSeriesKey("", ""), rangeStart: 1, rangeEnd: 99999 }];
    const run = () =>
      allocateBatesRange(request({ settings: { padDigits: 4 }, ledger: ledgerAt(9999, ""), numberedCount: 2, exports: overlapping }));
    expect(run).toThrow(BatesOverflowError);
  });

  it("refuses a label another prefix of the project already printed", () => {
    const earlier = { seriesKey: batesSeriesKey("A", ""), batesSettings: { padDigits: 4 }, rangeStart: 1000, rangeEnd: 1010 };
    const run = () =>
      allocateBatesRange(
        request({ continuation: "new-series", settings: { prefix: "A1", start: 5, padDigits: 3 }, numberedCount: 1, exports: [earlier] }),
      );
    expect(run).toThrow(
      "The label A1005 was already used in this project under another prefix, so these numbers would repeat it. Choose a later start or a different prefix.",
    );
  });

  it("takes the padding of an earlier export from its first label when its settings are gone", () => {
    const earlier = { seriesKey: batesSeriesKey("A", ""), firstBatesLabel: "A1000", rangeStart: 1000, rangeEnd: 1010 };
    const req = request({ continuation: "new-series", settings: { prefix: "A1", start: 5, padDigits: 3 }, numberedCount: 1 });
    expect(() => allocateBatesRange({ ...req, exports: [earlier] })).toThrow(BatesRangeConflictError);
    expect(allocateBatesRange({ ...req, exports: [{ ...earlier, firstBatesLabel: undefined }] }).start).toBe(5);
  });

  it.each([
    ["reviewed-start", { prefix: "ABC ", start: 200, padDigits: 6 }],
    ["new-series", { prefix: "ABC ", start: 1, padDigits: 6 }],
  ] as const)("refuses a %s range that overlaps another project's range in the case", (continuation, settings) => {
    const caseRanges = [range({}), range({ projectId: "proj-me", projectName: "Mine", start: 300, end: 400 })];
    const run = () => allocateBatesRange(request({ continuation, settings, caseRanges, projectId: "proj-me" }));
    expect(run).toThrow(
      new BatesRangeConflictError(
        "These numbers repeat ones used in Other production. Choose a later start or a separate series.",
      ),
    );
    // Past the other project's range the same start is accepted.
    expect(allocateBatesRange(request({ continuation, settings: { ...settings, start: 251 }, caseRanges, projectId: "proj-me" })).start).toBe(251);
  });

  it("is frozen while the restore review is open", () => {
    expect(() => allocateBatesRange(request({ ledger: markRestoreReview(ledgerAt(5)) }))).toThrow(
      new BatesRestoreReviewError(BATES_RESTORE_REVIEW_MESSAGE),
    );
  });
});

function keyParts(req: BatesAllocationRequest): [string, string] {
  const settings = req.settings as { prefix?: string; suffix?: string };
  return [settings.prefix ?? "", settings.suffix ?? ""];
}

describe("label collisions between series", () => {
  it.each([
    [{ prefix: "ABC", padDigits: 4, start: 1, end: 50 }, { prefix: "AB", padDigits: 5, start: 1, end: 50 }, null],
    [{ prefix: "A1", padDigits: 3, start: 5, end: 5 }, { prefix: "A", padDigits: 4, start: 1000, end: 1010 }, "A1005"],
    [{ prefix: "A1", padDigits: 3, start: 5, end: 5 }, { prefix: "A", padDigits: 5, start: 1000, end: 1010 }, null],
    [{ prefix: "A", padDigits: 1, start: 0, end: 5 }, { prefix: "A", padDigits: 1, start: 1, end: 5 }, null],
  ])("%j against %j gives %j", (a, b, label) => {
    expect(collidingBatesLabel({ suffix: "", ...a }, { suffix: "", ...b })).toBe(label);
  });
});

describe("restore review", () => {
  it("finds numbering history in the ledger or in the exports", () => {
    expect(ledgerHasNumberingHistory(emptyBatesLedger(), [])).toBe(false);
    expect(ledgerHasNumberingHistory(undefined, [{ rangeStart: 1, rangeEnd: 3 }])).toBe(true);
    expect(ledgerHasNumberingHistory(ledgerAt(2), [])).toBe(true);
    expect(ledgerHasNumberingHistory(ledgerAt(1), [{ rangeStart: 1, rangeEnd: null }])).toBe(false);
  });

  it("refuses to continue automatically", () => {
    expect(() => applyRestoreReview(markRestoreReview(ledgerAt(9)), {}, "continue")).toThrow(BATES_RESTORE_CONTINUE_MESSAGE);
  });

  it.each([
    ["a series not in the ledger is kept", [["XYZ", ""]], { prefix: "ABC", suffix: "" }, { prefix: "ABC", suffix: "" }],
    ["a taken series gets the copy prefix", [["ABC", ""]], { prefix: "ABC", suffix: "" }, { prefix: "COPY-ABC", suffix: "" }],
    ["then the copy suffix", [["ABC", ""], ["COPY-ABC", ""]], { prefix: "ABC", suffix: "" }, { prefix: "COPY-ABC", suffix: "COPY" }],
    ["a suffix gets -COPY", [["ABC", "-X"], ["COPY-ABC", "-X"]], { prefix: "ABC", suffix: "-X" }, { prefix: "COPY-ABC", suffix: "-X-COPY" }],
    [
      "then numbered copy prefixes",
      [["ABC", ""], ["COPY-ABC", ""], ["COPY-ABC", "COPY"], ["ABC", "COPY"]],
      { prefix: "ABC", suffix: "" },
      { prefix: "COPY2-", suffix: "" },
    ],
  ])("new series: %s", (_name, taken, settings, chosen) => {
    const ledger = {
      series: taken.map(([prefix, suffix]) => ({ prefix: prefix as string, suffix: suffix as string, nextNumber: 40 })),
      restoreReviewRequired: true,
    };
    const result = applyRestoreReview(ledger, { ...settings, start: 3 }, "new-series");
    expect(result.settings).toMatchObject(chosen);
    expect(result.ledger.restoreReviewRequired).toBe(false);
    expect(seriesNextNumber(result.ledger, chosen.prefix, chosen.suffix)).toBe(
      taken.some(([p, s]) => p === chosen.prefix && s === chosen.suffix) ? 40 : 3,
    );
  });

  it("a reviewed start keeps the settings and never lowers the ledger", () => {
    const result = applyRestoreReview(markRestoreReview(ledgerAt(40)), { prefix: "ABC ", start: 10 }, "reviewed-start");
    expect(result.settings.start).toBe(10);
    expect(result.ledger).toEqual({ series: [{ prefix: "ABC ", suffix: "", nextNumber: 40 }], restoreReviewRequired: false });
  });
});

describe("ranges across the case", () => {
  const production = {
    id: "proj-p",
    name: "Production",
    productionRevisions: [
      { exportId: "exp-1", seriesKey: ABC, batesSettings: { prefix: "ABC ", suffix: "", padDigits: 6 }, rangeStart: 1, rangeEnd: 100 },
    ],
    exports: [
      { id: "exp-1", status: "finalized", seriesKey: ABC, rangeStart: 1, rangeEnd: 100 },
      { id: "exp-2", status: "finalized", seriesKey: batesSeriesKey("X", ""), rangeStart: 5, rangeEnd: 9 },
      { id: "exp-3", status: "reserved", seriesKey: ABC, rangeStart: 101, rangeEnd: 120 },
    ],
    batesLedger: ledgerAt(131),
    packet: { bates: { prefix: "ABC ", padDigits: 6 } },
  };

  it("collects revisions, finalized exports and what the ledger handed out beyond them", () => {
    expect(collectCaseBatesRanges([production]).map((r) => [r.seriesKey, r.start, r.end, r.padDigits])).toEqual([
      [ABC, 1, 100, 6],
      [batesSeriesKey("X", ""), 5, 9, undefined],
      [ABC, 101, 130, 6],
    ]);
  });

  it("gives the next number of a series across the other projects", () => {
    const ranges = [range({ end: 250, padDigits: 5 }), range({ projectName: "Later", end: 250 }), range({ projectId: "me", end: 900 })];
    expect(caseSeriesNextNumber(ranges, "me", "ABC ", "")).toEqual({ nextNumber: 251, lastProjectName: "Other production", padDigits: 5 });
    expect(caseSeriesNextNumber(ranges, "me", "NONE", "")).toEqual({ nextNumber: 0, lastProjectName: null });
  });

  it("names each other project whose numbers would repeat, once", () => {
    const ranges = [
      range({}),
      range({ start: 300, end: 310 }),
      range({ projectName: "Labels", seriesKey: batesSeriesKey("A", ""), prefix: "A", padDigits: 4, start: 1000, end: 1010 }),
    ];
    expect(findCaseRangeOverlaps(ranges, "me", ABC, 200, 305)).toEqual(["Other production"]);
    expect(findCaseRangeOverlaps(ranges, "me", batesSeriesKey("A1", ""), 5, 5, 3)).toEqual(["Labels"]);
    expect(findCaseRangeOverlaps(ranges, "me", batesSeriesKey("A1", ""), 5, 5)).toEqual([]);
    expect(findCaseRangeOverlaps(ranges, "me", ABC, 0, 5)).toEqual([]);
  });

  it("words the repeat warning", () => {
    expect(describeCaseRangeRepeat([])).toBeUndefined();
    expect(describeCaseRangeRepeat(["A"])).toBe("These numbers repeat ones used in A.");
    expect(describeCaseRangeRepeat(["A", "B"])).toBe("These numbers repeat ones used in A and B.");
  });

  it("numbers the next export version", () => {
    expect(nextExportVersion([])).toBe(1);
    expect(nextExportVersion([{ version: 2 }, { version: 7 }, {}])).toBe(8);
  });
});
