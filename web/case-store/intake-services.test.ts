import { afterEach, describe, expect, it, vi } from "vitest";
import { HEIC_BROWSER_ERROR, HEIC_DESKTOP_ERROR, processFileTask, setProcessingArgumentResolver } from "@/engine";
import { corpusBytes } from "@/engine/corpus-test-support";
import { caseFileHandle, resetCaseFileCache } from "./case-file-handle";
import { createDesktopCaseStore } from "./desktop-case-store";
import { FakeShell } from "./fake-shell.test-support";
import { bringFileIn, retrySource } from "./intake-services";
import { resolveWorkerArgumentsThrough } from "./page-store";

const cheers = () => corpusBytes("heic/images_cheers_1440x960.heic");

afterEach(() => {
  vi.unstubAllGlobals();
  setProcessingArgumentResolver(null);
  resetCaseFileCache();
});

describe("the page's intake", () => {
  it("sends HEIC photos to the shell on the desktop and says which side failed", async () => {
    const photo = cheers();
    const sent: Uint8Array[] = [];
    const bridge = { convertHeic: async (bytes: Uint8Array) => (sent.push(bytes), Promise.reject(new Error("sips failed"))) };
    const desktop = await bringFileIn(new File([photo], "a.heic"), [], { bridge });
    expect(sent).toEqual([photo]);
    expect(desktop).toMatchObject({ status: "failed", error: HEIC_DESKTOP_ERROR, original: { byteSize: photo.length } });
    const browser = await bringFileIn(new File([photo], "a.heic"), [], { bridge: null });
    expect(browser.error).toBe(HEIC_BROWSER_ERROR);
  });

  it("retries a source whose original was saved in the case", async () => {
    const photo = cheers();
    const shell = new FakeShell();
    const caseId = shell.addCase("Retry");
    shell.cases.get(caseId)!.files.set("Originals/a.heic", photo);
    const store = createDesktopCaseStore(shell.bridge());
    const failed = await bringFileIn(new File([photo], "a.heic"), [], { bridge: null });
    const saved = { ...failed, original: { ...failed.original!, bytes: caseFileHandle({ caseId, path: "Originals/a.heic" }) } };
    const sent: Uint8Array[] = [];
    const bridge = { convertHeic: async (bytes: Uint8Array) => (sent.push(bytes), Promise.reject(new Error("no"))) };
    expect((await retrySource(saved, [saved], { bridge, files: store })).error).toBe(HEIC_DESKTOP_ERROR);
    expect(sent).toEqual([photo]);
  });

  it("gives worker operations the bytes behind case file handles", async () => {
    const shell = new FakeShell();
    const caseId = shell.addCase("Worker");
    shell.cases.get(caseId)!.files.set("Originals/a.pdf", new Uint8Array([1, 2, 3]));
    resolveWorkerArgumentsThrough(createDesktopCaseStore(shell.bridge()));
    const posted: unknown[] = [];
    vi.stubGlobal(
      "Worker",
      class {
        onmessage: ((event: { data: unknown }) => void) | null = null;
        postMessage(message: unknown) {
          posted.push(message);
          setTimeout(() => this.onmessage?.({ data: { ok: true, result: null } }), 0);
        }
        terminate() {}
      },
    );
    await processFileTask("pdfLibReading", [{ bytes: caseFileHandle({ caseId, path: "Originals/a.pdf" }) }]);
    expect(posted).toEqual([{ operation: "pdfLibReading", args: [{ bytes: new Uint8Array([1, 2, 3]) }] }]);
  });
});
