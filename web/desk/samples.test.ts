import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { beforeAll, describe, expect, it } from "vitest";

import { prepareSource, type IntakeServices } from "@/engine";
import { intakeFile, sharpImageCodec } from "@/engine/intake-test-support";
import { useNodePdfRenderer } from "@/engine/pdf-test-support";

import { SAMPLE_FILES } from "./helpers";

const folder = fileURLToPath(new URL("../public/examples/", import.meta.url));
const services: IntakeServices = { onDesktop: true, imageCodec: sharpImageCodec };

const SAMPLES = SAMPLE_FILES.map((sample) => [sample.name, sample.type, sample.type.startsWith("image/") ? "image" : "pdf"] as const);

beforeAll(() => useNodePdfRenderer());

describe("the sample files served with the page", () => {
  it("are the five offered, each under its path, and nothing else", () => {
    expect(SAMPLE_FILES.map((sample) => sample.path)).toEqual(SAMPLE_FILES.map((sample) => `/examples/${sample.name}`));
    expect(readdirSync(folder).sort()).toEqual(SAMPLES.map(([name]) => name).sort());
  });

  it.each(SAMPLES)("%s comes in as a one-page printable copy", async (name, type, kind) => {
    const prepared = await prepareSource(intakeFile(name, new Uint8Array(readFileSync(folder + name)), type), services);
    expect(prepared.kind).toBe(kind);
    if (prepared.kind === "pdf") expect(prepared.pdf?.pageCount).toBe(1);
  });
});
