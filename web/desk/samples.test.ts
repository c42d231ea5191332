import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { beforeAll, describe, expect, it } from "vitest";

import { prepareSource, type IntakeServices } from "@/engine";
import { intakeFile, sharpImageCodec } from "@/engine/intake-test-support";
import { useNodePdfRenderer } from "@/engine/pdf-test-support";

const folder = fileURLToPath(new URL("../public/examples/", import.meta.url));
const services: IntakeServices = { onDesktop: true, imageCodec: sharpImageCodec };

const SAMPLES: [string, string, "image" | "pdf"][] = [
  ["sample-text-message.png", "image/png", "image"],
  ["sample-school-notice.pdf", "application/pdf", "pdf"],
  ["sample-pickup-note.md", "text/markdown", "pdf"],
  ["sample-pickup-note.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "pdf"],
  ["sample-pickup-note.eml", "message/rfc822", "pdf"],
];

beforeAll(() => useNodePdfRenderer());

describe("the sample files served with the page", () => {
  it("are the five offered, and nothing else", () => {
    expect(readdirSync(folder).sort()).toEqual(SAMPLES.map(([name]) => name).sort());
  });

  it.each(SAMPLES)("%s comes in as a one-page printable copy", async (name, type, kind) => {
    const prepared = await prepareSource(intakeFile(name, new Uint8Array(readFileSync(folder + name)), type), services);
    expect(prepared.kind).toBe(kind);
    if (prepared.kind === "pdf") expect(prepared.pdf?.pageCount).toBe(1);
  });
});
