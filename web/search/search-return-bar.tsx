"use client";

import { ArrowLeft, X } from "lucide-react";
import { useRouter } from "next/navigation";
import { useEffect, useState } from "react";

import { readSearchSession, SEARCH_RESTORE_KEY, SEARCH_RETURN_KEY, writeSearchSession } from "./search-session";

/** The way back to the search that opened this result; nothing unless a search left its query. */
export function SearchReturnBar() {
  const router = useRouter();
  const [query, setQuery] = useState<string | null>(null);

  useEffect(() => {
    setQuery(readSearchSession(SEARCH_RETURN_KEY));
    // Offered only on the Desk visit the search opened.
    return () => writeSearchSession(SEARCH_RETURN_KEY, null);
  }, []);

  if (query === null) return null;
  const close = () => {
    writeSearchSession(SEARCH_RETURN_KEY, null);
    setQuery(null);
  };
  return (
    <section
      className="search-return flex flex-wrap items-center gap-3 border-b border-navy/20 bg-cream px-6 py-2 text-sm"
      aria-label="Opened from a search"
      data-testid="search-return"
    >
      <p>{`Opened from your search for “${query}”.`}</p>
      <button
        type="button"
        className="inline-flex items-center gap-1 font-medium text-teal underline"
        data-testid="search-return-back"
        onClick={() => {
          writeSearchSession(SEARCH_RESTORE_KEY, query);
          close();
          router.push("/cases/");
        }}
      >
        <ArrowLeft className="size-4" aria-hidden="true" />
        Back to search results
      </button>
      <button type="button" className="ml-auto" aria-label="Close" data-testid="search-return-close" onClick={close}>
        <X className="size-4" aria-hidden="true" />
      </button>
    </section>
  );
}
