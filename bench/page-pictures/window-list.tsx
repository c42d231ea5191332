/**
 * A document list of many rows for the window benchmark: the desk's own lane and page pictures,
 * each row showing a small picture of a page of one file, in a scrolling column of fixed height.
 */
import { useState } from "react";
import { createRoot } from "react-dom/client";

import { DocumentLane, PagePicturesProvider, PdfPageImage, pageCountText, titleFromFileName, useDocumentList, type PagePictures } from "@/desk";
import { documentTree } from "@/projects";

function Lane({ count, bytes, pages }: { count: number; bytes: Uint8Array; pages: number }) {
  const [tree] = useState(() => documentTree(Array.from({ length: count }, (_, i) => `doc-${i}`), null));
  const list = useDocumentList("library-desk", tree, false, () => undefined);
  return (
    <DocumentLane
      list={list}
      renderDocument={(id, row) => {
        const n = Number(id.slice(4));
        return (
          <button type="button" {...row.handlers} onFocus={row.onFocus} style={{ display: "flex", gap: 8, width: "100%", height: 80, alignItems: "center" }}>
            <div style={{ width: 60 }}>
              <PdfPageImage bytes={bytes} pageNumber={(n % pages) + 1} fileName="list.pdf" alt={`list.pdf, page ${n + 1}`} maxEdge={140} testId="live-document-thumb" />
            </div>
            <span>{`${titleFromFileName(`scan_${n + 1}.pdf`)} · ${pageCountText(3)}`}</span>
          </button>
        );
      }}
    />
  );
}

/** Mounts the list in a fixed-height scrolling column; gives the column. */
export function mountList(pictures: PagePictures, count: number, bytes: Uint8Array, pages: number): HTMLElement {
  const column = document.createElement("div");
  column.style.cssText = "position:fixed;left:0;top:0;width:420px;height:800px;overflow-y:auto;background:#fff;z-index:10";
  document.body.appendChild(column);
  createRoot(column).render(
    <PagePicturesProvider pictures={pictures}>
      <Lane count={count} bytes={bytes} pages={pages} />
    </PagePicturesProvider>,
  );
  return column;
}
