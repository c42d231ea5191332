"use client";

import Link from "next/link";
import { useEffect, useState } from "react";

import { legacyProjectRedirect } from "./paths";

/** The not-found page: forwards an old project link, or says the address matched no page. */
export function LegacyProjectLinkForwarder() {
  // undefined: not yet worked out (the exported page and its first render count as forwarding)
  const [target, setTarget] = useState<string | null | undefined>(undefined);

  useEffect(() => {
    setTarget(legacyProjectRedirect(window.location.pathname));
  }, []);
  useEffect(() => {
    if (target) window.location.replace(target);
  }, [target]);

  if (target !== null) {
    return (
      <main className="mx-auto flex max-w-[42rem] flex-col gap-3 px-6 py-16" data-testid="legacy-link-forwarding">
        <p className="desk-kicker">Oskavel</p>
        <h1 className="font-heading text-3xl text-navy">Opening…</h1>
      </main>
    );
  }
  return (
    <main className="mx-auto flex max-w-[42rem] flex-col gap-3 px-6 py-16" data-testid="page-not-found">
      <p className="desk-kicker">Oskavel</p>
      <h1 className="font-heading text-3xl text-navy">That page is not in this app</h1>
      <p>
        The address did not match a Desk page. <Link href="/">Return to the Desk</Link>.
      </p>
    </main>
  );
}
