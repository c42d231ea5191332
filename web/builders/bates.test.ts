import { describe, expect, it } from "vitest";
import {
  assertStoredBatesOffsets,
  assignBatesLabels,
  BATES_DUPLICATE_WARNING,
  BATES_OVERLAY_WARNING,
  BatesOverflowError,
  BatesSettingsError,
  batesOffsetFor,
  batesPreviewWarnings,
  batesSeriesKey,
  DEFAULT_BATES_SETTINGS,
  detectDuplicateSourcePages,
  formatBatesLabel,
  generatedPagesNeedNumberingChoice,
  GeneratedPageNumberingError,
  normalizeBatesSettings,
  parseBatesSeriesKey,
  REC_BATES_SEPARATE_NOTE,
  resolveBatesSettings,
} from "./bates";

describe("normalising Bates settings", () => {
  it("fills every default from nothing", () => {
    expect(normalizeBatesSettings(undefined)).toEqual(DEFAULT_BATES_SETTINGS);
    expect(resolveBatesSettings({})).toEqual(DEFAULT_BATES_SETTINGS);
    expect(Object.keys(normalizeBatesSettings({}))).toEqual([
      "prefix", "suffix", "start", "padDigits", "placement", "fontSize", "marginPt", "contentFit", "color",
    ]);
  });

  it.each([
    [{ prefix: "ABC#1 " }, "prefix", "ABC1 "],
    [{ prefix: "A".repeat(40) }, "prefix", "A".repeat(32)],
    [{ suffix: "-Xé_." }, "suffix", "-X_."],
    [{ prefix: 12 }, "prefix", ""],
    [{ fontSize: 30 }, "fontSize", 24],
    [{ fontSize: 10.5 }, "fontSize", 10],
    [{ marginPt: 0 }, "marginPt", 4],
    [{ padDigits: "6" }, "padDigits", 4],
    [{ padDigits: 0 }, "padDigits", 1],
    [{ padDigits: 13 }, "padDigits", 12],
    [{ start: 0 }, "start", 1],
    [{ start: -3 }, "start", 1],
    [{ start: 2.5 }, "start", 1],
    [{ start: 2 ** 53 }, "start", 1],
    [{ start: 2 ** 53 - 1 }, "start", 2 ** 53 - 1],
    [{ placement: "top-left" }, "placement", "bottom-right"],
    [{ placement: "bottom-center" }, "placement", "bottom-center"],
    [{ contentFit: "overlay" }, "contentFit", "overlay"],
    [{ contentFit: "stretch" }, "contentFit", "add-margin"],
    [{ color: "red" }, "color", "red"],
    [{ color: "blue" }, "color", "teal"],
  ])("%j gives %s %j", (raw, field, expected) => {
    expect(normalizeBatesSettings(raw)[field as keyof typeof DEFAULT_BATES_SETTINGS]).toEqual(expected);
  });
});

describe("Bates page places", () => {
  const good = { "src-1:3": { x: 0.5, y: 0.9, extra: true } };

  it("keeps a valid place with only x and y, and finds it", () => {
    const settings = normalizeBatesSettings({ offsets: good });
    expect(settings.offsets).toEqual({ "src-1:3": { x: 0.5, y: 0.9 } });
    expect(batesOffsetFor(settings, "src-1", 3)).toEqual({ x: 0.5, y: 0.9 });
    expect(batesOffsetFor(settings, "src-1", 4)).toBeUndefined();
    expect(batesOffsetFor(settings, "", 3)).toBeUndefined();
    expect(assertStoredBatesOffsets(good)).toEqual({ "src-1:3": { x: 0.5, y: 0.9 } });
  });

  it.each([
    ["white space in the source id", { "src 1:3": { x: 0.5, y: 0.5 } }],
    ["a leading zero", { "src-1:03": { x: 0.5, y: 0.5 } }],
    ["page 2001", { "src-1:2001": { x: 0.5, y: 0.5 } }],
    ["page 0", { "src-1:0": { x: 0.5, y: 0.5 } }],
    ["an empty source id", { ":3": { x: 0.5, y: 0.5 } }],
    ["a second colon", { "a:b:3": { x: 0.5, y: 0.5 } }],
    ["x 1.2", { "src-1:3": { x: 1.2, y: 0.5 } }],
    ["a missing y", { "src-1:3": { x: 0.2 } }],
  ])("refuses %s and normalising drops the whole map", (_name, bad) => {
    const offsets = { ...good, ...bad };
    expect(() => assertStoredBatesOffsets(offsets)).toThrow(new BatesSettingsError("A Bates page place is not valid."));
    expect(normalizeBatesSettings({ offsets })).not.toHaveProperty("offsets");
  });

  it.each([
    [undefined, "Bates page places must be positions on the page."],
    [[], "Bates page places must be positions on the page."],
    [
      Object.fromEntries(Array.from({ length: 2001 }, (_, i) => [`s:${i + 1}`, { x: 0, y: 0 }])),
      "That packet has too many Bates page places.",
    ],
  ])("refuses stored places %#", (value, message) => {
    expect(() => assertStoredBatesOffsets(value)).toThrow(message);
  });

  it("drops an empty place map", () => {
    expect(normalizeBatesSettings({ offsets: {} })).not.toHaveProperty("offsets");
  });
});

describe("Bates labels", () => {
  const smith = normalizeBatesSettings({ prefix: "SMITH ", suffix: "-X" });

  it.each([
    [{ padDigits: 4 }, 7, "0007", false],
    [{ padDigits: 4 }, 12345, "12345", true],
    [{ padDigits: 4 }, 9999, "9999", false],
    [{ padDigits: 1 }, 10, "10", true],
    [{ padDigits: 12 }, 2 ** 53 - 1, "9007199254740991", true],
  ])("%j numbers %s as %s (overflow %s)", (raw, number, label, overflow) => {
    expect(formatBatesLabel(normalizeBatesSettings(raw), number)).toEqual({ label, overflow });
  });

  it("frames the number with prefix and suffix", () => {
    expect(formatBatesLabel(smith, 7).label).toBe("SMITH 0007-X");
  });

  it.each([0, -1, 1.5, Number.NaN, 2 ** 53])("refuses number %s", (number) => {
    expect(() => formatBatesLabel(smith, number)).toThrow(new BatesSettingsError("Bates numbers start at 1."));
  });

  const list = [
    { kind: "index" },
    { kind: "index" },
    { kind: "oskavel", sourceId: "src-1" },
    { kind: "record-source", sourceId: "src-1", sourcePage: 1 },
    { kind: "source-page", sourceId: "src-2", sourcePage: 1 },
    { kind: "source-page", sourceId: "src-2", sourcePage: 2 },
  ];

  it("skips generated pages without a gap unless they are numbered", () => {
    const skipped = assignBatesLabels(list, { start: 100, padDigits: 3 });
    expect(skipped.pages.map((p) => p.batesLabel)).toEqual([null, null, null, "100", "101", "102"]);
    expect(skipped).toMatchObject({ numberedCount: 3, start: 100, end: 102, overflow: false });
    const numbered = assignBatesLabels(list, { start: 100, padDigits: 3 }, { numberGeneratedPages: "number" });
    expect(numbered.pages.map((p) => p.batesLabel)).toEqual(["100", "101", "102", "103", "104", "105"]);
    expect(numbered.end).toBe(105);
    expect(list[0]).not.toHaveProperty("batesLabel");
  });

  it("flags overflow but still writes the label, and reports an empty run as 0 to 0", () => {
    const run = assignBatesLabels(list.slice(3), { start: 99, padDigits: 2 });
    expect(run.pages.map((p) => p.batesLabel)).toEqual(["99", "100", "101"]);
    expect(run.overflow).toBe(true);
    expect(assignBatesLabels([{ kind: "index" }], {})).toMatchObject({ numberedCount: 0, start: 0, end: 0 });
  });
});

describe("series keys", () => {
  it.each([
    ["SMITH ", "-X", "SMITH \u001f-X"],
    ["", "", "\u001f"],
    ["A", "", "A\u001f"],
  ])("prefix %j and suffix %j make %j and parse back", (prefix, suffix, key) => {
    expect(batesSeriesKey(prefix, suffix)).toBe(key);
    expect(parseBatesSeriesKey(key)).toEqual({ prefix, suffix });
  });

  it("reads a key without the separator as all prefix, and splits at the first separator", () => {
    expect(parseBatesSeriesKey("ABC")).toEqual({ prefix: "ABC", suffix: "" });
    expect(parseBatesSeriesKey("A\u001fB\u001fC")).toEqual({ prefix: "A", suffix: "B\u001fC" });
  });
});

describe("preview warnings and the numbering choice", () => {
  const twice = [
    { kind: "source-page", sourceId: "src-1", sourcePage: 2 },
    { kind: "record-source", sourceId: "src-1", sourcePage: 2 },
    { kind: "source-page", sourceId: "src-1", sourcePage: 3 },
  ];

  it("finds a source page used twice", () => {
    expect(detectDuplicateSourcePages(twice)).toEqual([{ sourceId: "src-1", sourcePage: 2, occurrences: 2 }]);
  });

  it.each([
    [{ exportMode: "record" }, twice, [BATES_DUPLICATE_WARNING]],
    [{}, twice.slice(2), []],
    [{ exportMode: "bates" }, twice.slice(2), [REC_BATES_SEPARATE_NOTE]],
    [
      { exportMode: "both", bates: { contentFit: "overlay" } },
      twice,
      [REC_BATES_SEPARATE_NOTE, BATES_DUPLICATE_WARNING, BATES_OVERLAY_WARNING],
    ],
    [{ exportMode: "record", bates: { contentFit: "overlay" } }, [], []],
  ])("packet %j warns %#", (packet, pages, warnings) => {
    expect(batesPreviewWarnings(packet, pages)).toEqual(warnings);
  });

  const withIndex = [{ kind: "index" }, { kind: "source-page", sourceId: "s", sourcePage: 1 }];
  it.each([
    [{ exportMode: "bates" }, withIndex, true],
    [{ exportMode: "bates", numberGeneratedPages: "skip" }, withIndex, false],
    [{ exportMode: "bates", numberGeneratedPages: "number" }, withIndex, false],
    [{ exportMode: "bates" }, withIndex.slice(1), false],
    [{ exportMode: "record" }, withIndex, false],
  ])("packet %j needs the choice: %#", (packet, pages, needed) => {
    expect(generatedPagesNeedNumberingChoice(pages, packet)).toBe(needed);
  });

  it("names its errors and carries the default sentences", () => {
    expect(new BatesOverflowError()).toMatchObject({
      name: "BatesOverflowError",
      message:
        "That Bates range would overflow the chosen digit padding. Increase the padding or use a smaller start value.",
    });
    expect(new GeneratedPageNumberingError().name).toBe("GeneratedPageNumberingError");
  });
});
