// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";

import { caseFileHandle } from "@/case-store";
import { mountTestRoot, unmountTestRoot, type TestRoot } from "@/frame/react-root.test-support";

import { PdfPageImage } from "./page-picture-view";
import type { PagePictures, PictureRequest, PictureResult } from "./page-pictures";

let mounted: TestRoot;
beforeEach(() => {
  mounted = mountTestRoot();
  URL.createObjectURL = () => "blob:stored-picture";
  URL.revokeObjectURL = () => undefined;
});
afterEach(() => unmountTestRoot(mounted));

function fakePictures(answer: (request: PictureRequest) => Promise<PictureResult>) {
  const asked: PictureRequest[] = [];
  const cancelled: number[] = [];
  const pictures: PagePictures = {
    request(request) {
      asked.push(request);
      const at = asked.length;
      return { result: answer(request), cancel: () => void cancelled.push(at) };
    },
    stats: () => ({ openDocuments: 0, drawings: 0, reads: 0, cachedPictures: 0 }),
    reset: async () => undefined,
  };
  return { pictures, asked, cancelled };
}

const handle = caseFileHandle({ caseId: "c", path: "Originals/scan.pdf", sha256: "ab".repeat(32) });

it("draws a stored picture again when it does not decode, and shows the drawing", async () => {
  const { pictures, asked } = fakePictures(async (request) =>
    request.skipStored ? { kind: "drawn", png: "data:image/png;base64,drawn" } : { kind: "stored", jpeg: new Uint8Array([1, 2, 3]) },
  );
  await act(async () => {
    mounted.root.render(<PdfPageImage bytes={handle} pageNumber={1} fileName="scan.pdf" alt="scan.pdf, page 1" maxEdge={140} eager pictures={pictures} />);
  });
  const img = () => mounted.container.querySelector("img")!;
  expect(img().getAttribute("src")).toBe("blob:stored-picture");
  await act(async () => {
    img().dispatchEvent(new Event("error"));
  });
  expect(asked.map((r) => r.skipStored ?? false)).toEqual([false, true]);
  expect(img().getAttribute("src")).toBe("data:image/png;base64,drawn");
  expect(img().getAttribute("alt")).toBe("scan.pdf, page 1");
});

it("shows loading, then a failure with the file name; a picture nobody waits for shows nothing", async () => {
  let fail!: (error: Error) => void;
  const { pictures, cancelled } = fakePictures(() => new Promise((_, reject) => (fail = reject)));
  await act(async () => {
    mounted.root.render(<PdfPageImage bytes={new Uint8Array(1)} pageNumber={4} fileName="scan.pdf" alt="" eager pictures={pictures} />);
  });
  expect(mounted.container.textContent).toBe("Loading page 4…");
  await act(async () => fail(new Error("This document has too many pages to preview.")));
  expect(mounted.container.querySelector("[role=status]")?.textContent).toBe("This document has too many pages to preview. scan.pdf is still in this packet.");
  await act(async () => mounted.root.render(<></>));
  expect(cancelled).toEqual([1]);
});
