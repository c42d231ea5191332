"use client";

import { useRouter } from "next/navigation";

import { LiveCases, type CasesVisit } from "@/cases-page";
import { shellBridge, useDesktopCase } from "@/frame";
import { Placeholder } from "@/frame/placeholder";
import { CaseSideField, FirmProfileButton } from "@/settings";

import { LiveStatusAlerts, runAfterProjectRename, useDeskVisit } from "../desk-pieces";
import { OpenActiveCase } from "../open-active-case";

export default function CasesPage() {
  const router = useRouter();
  const visit = useDeskVisit();
  if (!visit) return <CasesWithoutDesk />;
  return (
    <LiveCases
      visit={visit as unknown as CasesVisit}
      runAfterProjectRename={runAfterProjectRename}
      navigate={(path) => router.push(path)}
      readAppState={() => shellBridge().appState()}
      searchCases={(query) => shellBridge().searchCases(query)}
      StatusAlerts={LiveStatusAlerts}
    />
  );
}

// While the desk controller is not mounted: the open case, its side and the firm profile.
function CasesWithoutDesk() {
  const desktop = useDesktopCase();
  return (
    <>
      <OpenActiveCase />
      <Placeholder testId="cases-page" title="Cases" text="Every case on this Mac, its search and its backups appear here." />
      {desktop && (
        <section className="px-6 pb-10" data-testid="cases-actions">
          <FirmProfileButton />
          {desktop.info && (
            <div className="mt-6" data-testid="cases-open-case">
              <h2 className="font-heading text-xl text-navy">{desktop.info.name}</h2>
              <CaseSideField />
            </div>
          )}
        </section>
      )}
    </>
  );
}
