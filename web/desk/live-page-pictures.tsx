"use client";

import { useEffect, useState, type ReactNode } from "react";

import { desktopCaseControls, readHeldBytes, type HeldBytes } from "@/case-store";
import { shellLog } from "@/frame";

import { PagePicturesProvider } from "./page-picture-view";
import { browserSurface, createPagePictures, openWithEngineRenderer, type PagePictures } from "./page-pictures";

/** A page's one picture service: one open document per file, a bounded cache, stored thumbnails. */
function pagePictures(): PagePictures {
  const store = () => desktopCaseControls();
  return createPagePictures({
    readHeldBytes: (bytes: HeldBytes) => store()?.readHeldBytes(bytes) ?? readHeldBytes(bytes, null),
    openDocument: openWithEngineRenderer,
    surface: browserSurface,
    readThumbnail: (handle, page) => store()?.readThumbnail(handle, page) ?? Promise.resolve(null),
    storeThumbnail: async (handle, page, jpeg) => {
      await store()?.storeThumbnail(handle, page, jpeg);
    },
    log: shellLog,
  });
}

/** The page pictures of the pieces inside; leaving the page closes the documents they held open. */
export function LivePagePictures({ children }: { children: ReactNode }) {
  const [pictures] = useState(pagePictures);
  useEffect(() => () => void pictures.reset(), [pictures]);
  return <PagePicturesProvider pictures={pictures}>{children}</PagePicturesProvider>;
}
