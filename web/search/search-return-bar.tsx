"use client";

import { useRouter } from "next/navigation";
import { useEffect, useState } from "react";

export const SEARCH_RETURN_KEY = "tessivane:search-return";
export const SEARCH_RESTORE_KEY = "tessivane:search-restore";

function readReturn(): string | null {
  try {
    return window.sessionStorage.getItem(SEARCH_RETURN_KEY);
  } catch {
    return null;
  }
}

function clearReturn(): void {
  try {
    window.sessionStorage.removeItem(SEARCH_RETURN_KEY);
  } catch {
    // nothing to clear
  }
}

/** The way back to the search that opened this result; nothing unless a search left its query. */
export function SearchReturnBar() {
  const router = useRouter();
  const [query, setQuery] = useState<string | null>(null);

  useEffect(() => {
    setQuery(readReturn());
    return clearReturn;
  }, []);

  if (query === null) return null;
  const close = () => {
    clearReturn();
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
        className="font-medium text-teal underline"
        data-testid="search-return-back"
        onClick={() => {
          try {
            window.sessionStorage.setItem(SEARCH_RESTORE_KEY, query);
          } catch {
            // the search page starts empty
          }
          close();
          router.push("/cases/");
        }}
      >
        Back to search results
      </button>
      <button type="button" className="ml-auto" aria-label="Close" data-testid="search-return-close" onClick={close}>
        ×
      </button>
    </section>
  );
}
