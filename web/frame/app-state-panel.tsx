"use client";

import { useEffect, useState } from "react";

import { desktopStorageAvailable, shellBridge } from "./shell-bridge";

type Loaded = { state: "loading" } | { state: "ready"; appState: unknown } | { state: "failed"; message: string };

/** Shows what the shell reports at start, until the boot gate and frame take over this page. */
export function AppStatePanel() {
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });

  useEffect(() => {
    if (!desktopStorageAvailable()) {
      setLoaded({ state: "failed", message: "Calvenmark Tessivane runs inside its desktop application." });
      return;
    }
    shellBridge()
      .appState()
      .then(
        (appState) => setLoaded({ state: "ready", appState }),
        (error: Error) => setLoaded({ state: "failed", message: error.message }),
      );
  }, []);

  return (
    <main className="mx-auto max-w-3xl p-8">
      <h1 className="text-2xl font-semibold">Calvenmark Tessivane</h1>
      {loaded.state === "loading" && <p className="mt-4 text-stone-600">Reading the application state…</p>}
      {loaded.state === "failed" && (
        <p className="mt-4 text-red-700" role="alert" data-testid="app-state-error">
          {loaded.message}
        </p>
      )}
      {loaded.state === "ready" && (
        <pre
          className="mt-4 overflow-auto rounded border border-stone-300 bg-white p-4 text-sm"
          data-testid="app-state"
        >
          {JSON.stringify(loaded.appState, null, 2)}
        </pre>
      )}
    </main>
  );
}
