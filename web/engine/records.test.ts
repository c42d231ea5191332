import { afterEach, describe, expect, it } from "vitest";
import {
  formatFieldWhen,
  formatStampDate,
  isIsoDate,
  isIsoTime,
  localDateFromIso,
  nextRecordId,
  nextSequenceFromIds,
  normalizedFields,
  restoreUntypedFields,
  rollDatesForward,
  sequenceFromId,
  stampReadyReason,
  emptyStampFields,
  type StampFields,
} from "./records";

describe("record identifiers", () => {
  it.each([
    ["2026-04-08", 1, "REC-2026-04-08-001"],
    ["2026-04-09", 2, "REC-2026-04-09-002"],
    ["2026-04-08", 1000, "REC-2026-04-08-1000"],
  ])("%s number %i is %s", (day, n, id) => expect(nextRecordId(day, n)).toBe(id));

  it.each([0, -1, 1.5, Number.NaN])("refuses number %s", (n) => {
    expect(() => nextRecordId("2026-04-08", n)).toThrow("Sequence must be a positive integer.");
  });

  it.each([
    ["REC-2026-04-08-007", 7],
    ["REC-2026-04-08-1000", 1000],
    ["REC-2026-4-8-1", 0],
    ["rec-2026-04-08-001", 0],
    ["REC-2026-04-08-", 0],
    [42, 0],
  ])("sequenceFromId(%s) is %i", (id, n) => expect(sequenceFromId(id)).toBe(n));

  it("takes one more than the highest number, a deleted one included", () => {
    expect(nextSequenceFromIds([])).toBe(1);
    expect(nextSequenceFromIds(["REC-2026-04-08-005", "REC-2026-04-07-002", "junk"])).toBe(6);
  });
});

describe("record fields", () => {
  const ready: StampFields = { ...emptyStampFields("2026-04-08"), who: "Dana", what: "Lease" };

  it.each<[Partial<StampFields>, string | null]>([
    [{}, null],
    [{ happenedOn: "2026-02-30" }, "Enter the date this happened."],
    [{ savedOn: "" }, "Enter the date you saved this file."],
    [{ happenedTime: "8:15" }, "Happened time must look like 20:15, or leave it blank."],
    [{ happenedTime: "20:15" }, null],
    [{ savedTime: "24:00" }, "Saved time must look like 20:15, or leave it blank."],
    [{ who: "   " }, "Add who is in it, or who sent it."],
    [{ what: "" }, "Add a one-line what."],
    [{ happenedOn: "x", who: "" }, "Enter the date this happened."],
  ])("%o gives %s", (change, reason) => expect(stampReadyReason({ ...ready, ...change })).toBe(reason));

  it("collapses and cuts who and what, and reads the old single zone", () => {
    const fields = normalizedFields({
      ...ready,
      who: `  ${"ab   ".repeat(40)}`,
      what: "x".repeat(250),
      happenedTime: " 20:15 ",
      happenedTimeZone: "",
      savedTimeZone: " UTC ",
      timeZone: "America/Chicago",
    });
    expect(fields.who).toBe("ab ".repeat(27).slice(0, 80));
    expect(fields.what).toHaveLength(200);
    expect(fields.happenedTime).toBe("20:15");
    expect(fields.happenedTimeZone).toBe("America/Chicago");
    expect(fields.savedTimeZone).toBe("UTC");
  });

  it("restores untyped fields and rolls only the old day forward", () => {
    const defaults = emptyStampFields("2026-04-08");
    const current = { ...defaults, who: "Typed" };
    const previous = { ...defaults, who: "Old", what: "Kept" };
    expect(restoreUntypedFields(current, defaults, previous)).toMatchObject({ who: "Typed", what: "Kept" });
    const fields = { ...defaults, savedOn: "2026-04-01" };
    expect(rollDatesForward(fields, "2026-04-08", "2026-04-09")).toMatchObject({ happenedOn: "2026-04-09", savedOn: "2026-04-01" });
    expect(rollDatesForward(fields, "2026-03-01", "2026-04-09")).toBe(fields);
  });
});

describe("record dates", () => {
  const zoneBefore = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zoneBefore;
  });

  it.each(["2026-02-29", "2026-13-01", "2026-4-8", "2024-02-30"])("%s is no date", (text) => expect(isIsoDate(text)).toBe(false));
  it.each(["2024-02-29", "2026-12-31"])("%s is a date", (text) => expect(isIsoDate(text)).toBe(true));
  it.each([["00:00", true], ["23:59", true], ["8:15", false], ["12:60", false]] as const)("time %s: %s", (t, ok) =>
    expect(isIsoTime(t)).toBe(ok),
  );

  it.each([
    [["2026-04-08", "00:05", "UTC"], "Apr 8, 2026, 12:05 AM, UTC"],
    [["2026-04-08", "12:30", ""], "Apr 8, 2026, 12:30 PM"],
    [["2026-04-08", "20:15", "America/Chicago"], "Apr 8, 2026, 8:15 PM, America/Chicago"],
    [["2026-04-08", "", ""], "Apr 8, 2026"],
    [["not a date", "25:99", ""], "not a date, 25:99"],
  ] as [[string, string, string], string][])("formatFieldWhen%o", (args, text) => expect(formatFieldWhen(...args)).toBe(text));

  // A date-only field read as UTC midnight would print the day before west of Greenwich.
  it.each(["America/Los_Angeles", "Asia/Tokyo"])("keeps calendar dates as they are in %s", (zone) => {
    process.env.TZ = zone;
    expect(formatFieldWhen("2026-01-01")).toBe("Jan 1, 2026");
    expect(localDateFromIso("2026-01-01")).toBe("2026-01-01");
    expect(formatStampDate(new Date(2026, 0, 1, 0, 5))).toBe("2026-01-01");
    expect(localDateFromIso("2026-01-01T03:00:00Z")).toBe(zone === "Asia/Tokyo" ? "2026-01-01" : "2025-12-31");
  });

  it("reads unreadable times by their first 10 characters", () => {
    expect(localDateFromIso("2026-04-08 garbage")).toBe("2026-04-08");
    expect(localDateFromIso("")).toBe(formatStampDate(new Date()));
  });
});
