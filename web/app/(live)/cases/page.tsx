"use client";

import { useDesktopCase } from "@/frame";
import { Placeholder } from "@/frame/placeholder";
import { CaseSideField, FirmProfileButton } from "@/settings";

import { OpenActiveCase } from "../open-active-case";

export default function CasesPage() {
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
