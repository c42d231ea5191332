import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { answerNext, caseFolder, deskWithNewCase, DeskPage, numberedPdf, pdfPageTexts, writeFile } from "./desk-support";
import { sha256Hex, until, type AppEnvironment } from "./webdriver";

describe("the Desk's main road", () => {
  let env: AppEnvironment;
  let page: DeskPage;
  let pdf: string;

  beforeAll(async () => {
    ({ env, page } = await deskWithNewCase("Main Road"));
    pdf = writeFile(env, "school letter.pdf", await numberedPdf(3, "Letter page"));
    answerNext(env, { open: [pdf] });
  });
  afterAll(async () => {
    await page?.session.stop();
  });

  it("brings a 3-page PDF in with Choose files: the row shows 3 pgs and a page-1 picture", async () => {
    expect(await page.text("[data-testid=desk-documents-empty]")).toBe("No files in this project yet. Import a photo, PDF, or document to inspect pages.");
    await page.clickButton("Choose files");
    await until("the row", async () => (await page.run<string | null>("return document.querySelector('[data-testid=live-document-pages]')?.textContent ?? null;")) === "3 pgs");
    await until("the page-1 picture", () => page.exists("[data-testid=live-document-row] [data-testid=live-document-thumb] img"));
    expect(await page.text("[data-testid=live-document-row] .desk-document__title")).toBe("School Letter");
  });

  it("stamps page 1 with Apply Oskavel once Who and What are filled", async () => {
    await page.click("[data-testid=live-document-row]");
    await until("the stage picture", () => page.exists("[data-testid=page-frame] [data-testid=live-document-page] img"));
    expect(await page.run<string>("const c = document.querySelector('[data-testid=page-counter]'); return c.querySelector('input').value + c.textContent;")).toBe("1 / 3");
    await page.type("[data-testid=field-who]", "Ana Ruiz");
    await page.type("[data-testid=field-what]", "Letter from the school");
    await page.clickButton("Apply Oskavel");
    await until("the record", async () => (await page.state<number>("s.stamps.length")) === 1, 30_000);
    await until("the applied button", async () => (await page.text("[data-testid=apply-button]")) === "Oskavel applied");
    await until("the record mark", () => page.exists("[data-testid=page-record-mark]"));
    const record = await page.state<{ who: string; what: string; pages: string[] }>(
      "({ who: s.stamps[0].fields.who, what: s.stamps[0].fields.what, pages: Object.keys(s.stamps[0].mark.pages) })",
    );
    expect(record).toEqual({ who: "Ana Ruiz", what: "Letter from the school", pages: ["1"] });
    await page.shot("desk-document-open");
  });

  it("numbers the pages with the Bates tool and writes the production into Exports", async () => {
    await page.click("[data-testid=tool-tab-bates]");
    await page.type("[data-testid=bates-prefix]", "ABC");
    await until("the prefix stored", async () => (await page.state<string>("s.packet.bates?.prefix ?? ''")) === "ABC");
    await page.clickButton("Apply Bates");
    await until("the Bates label on the page", async () => (await page.run<string | null>("return document.querySelector('[data-testid=page-bates-mark] strong')?.textContent ?? null;")) === "ABC0001", 30_000);
    expect(await page.text("[data-testid=apply-status]")).toMatch(/^Bates applied on this page: ABC0001\./);
    await page.clickButton("Zoom out");
    await page.clickButton("Zoom out");
    await page.shot("desk-bates-tool", "[data-testid=live-packet-tools]");

    await page.clickButton("Finalize production");
    const productions = join(caseFolder(env, "Main Road"), "Exports", "Productions");
    const revision = await until(
      "the production folder",
      async () => {
        // A revision folder is written under a .partial name and renamed into place.
        const project = join(productions, "Main Road");
        if (!existsSync(project)) return null;
        const done = readdirSync(project).find((folder) => folder.startsWith("Revision 1 ") && !folder.endsWith(".partial"));
        return done && existsSync(join(project, done, "manifest.json")) ? join(project, done) : null;
      },
      60_000,
    );
    const manifest = JSON.parse(readFileSync(join(revision, "manifest.json"), "utf8")) as {
      parts: { fileName: string; pdfSha256: string }[];
      companionIndexSha256?: string;
    };
    expect(manifest.parts).toHaveLength(1);
    for (const part of manifest.parts) expect(sha256Hex(readFileSync(join(revision, part.fileName))), part.fileName).toBe(part.pdfSha256);
    const index = readdirSync(revision).find((n) => / index\.pdf$/.test(n));
    if (manifest.companionIndexSha256) expect(sha256Hex(readFileSync(join(revision, index!)))).toBe(manifest.companionIndexSha256);
    const texts = pdfPageTexts(join(revision, manifest.parts[0]!.fileName));
    expect(texts).toHaveLength(3);
    texts.forEach((text, i) => {
      expect(text).toContain(`Letter page ${i + 1}`);
      expect(text).toContain(`ABC000${i + 1}`);
    });
  });

  it("shows the exhibit tool", async () => {
    await page.click("[data-testid=tool-tab-exhibit]");
    await page.type("[data-testid=exhibit-designation]", "A", false);
    await until("the preview card", () => page.exists("[data-testid=exhibit-preview-card]"));
    await page.shot("desk-exhibit-tool", "[data-testid=live-exhibit-tools]");
  });
});
