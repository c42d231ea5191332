// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { caseFileHandle } from "@/case-store";
import { mountTestRoot, unmountTestRoot, type TestRoot } from "@/frame/react-root.test-support";

import { LiveSourceFace } from "./source-face";
import { faceForm, facePage, fittedSize, loadFaceImage } from "./source-face-model";

let mounted: TestRoot;
beforeEach(() => {
  mounted = mountTestRoot();
});
afterEach(() => unmountTestRoot(mounted));

const photo = (bytes: unknown) => ({
  fileName: "photo.jpg",
  printable: { kind: "image", fileName: "photo.jpg", image: { bytes, format: "jpg", width: 4000, height: 3000 } },
});

describe("source faces", () => {
  it("says an image that cannot be read could not be shown, instead of loading for ever", async () => {
    const unreadable = caseFileHandle({ caseId: "c1", path: "Case data (managed by Tessivane)/Printable/photo.jpg", sha256: "x", size: 10 });
    await act(async () => {
      mounted.root.render(<LiveSourceFace source={photo(unreadable)} pageNumber={1} eager />);
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(mounted.container.textContent).toBe("photo.jpg could not be shown.");
  });

  it("draws a compact face of a large photo small, and the stage's at full size", async () => {
    const form = faceForm(photo(new Uint8Array([1, 2, 3])));
    if (form.kind !== "image") throw new Error("not an image");
    const sizes: { width: number; height: number }[] = [];
    const deps = {
      read: async (bytes: unknown) => bytes as Uint8Array,
      objectUrl: () => "blob:face",
      shrink: async (blob: Blob, size: { width: number; height: number }) => {
        sizes.push(size);
        return blob;
      },
    };
    expect(await loadFaceImage(form, true, deps)).toBe("blob:face");
    expect(sizes).toEqual([{ width: 140, height: 105 }]);
    await loadFaceImage(form, false, deps);
    expect(sizes).toHaveLength(1);
  });

  it.each([
    [5, 3, 3],
    [0, 3, 1],
    [2.7, 3, 2],
    [Number.NaN, 3, 1],
  ])("page %d of a %d-page file shows page %d", (asked, count, shown) => {
    expect(facePage(asked, count)).toBe(shown);
  });

  it("fits a picture within its longest edge without enlarging it", () => {
    expect(fittedSize(600, 800, 140)).toEqual({ width: 105, height: 140 });
    expect(fittedSize(100, 50, 140)).toEqual({ width: 100, height: 50 });
  });

  it("says when a document has no printable copy", async () => {
    await act(async () => {
      mounted.root.render(<LiveSourceFace source={{ fileName: "mail.eml", printable: null }} pageNumber={1} compact />);
    });
    expect(mounted.container.textContent).toBe("No preview is available for mail.eml.");
  });
});
