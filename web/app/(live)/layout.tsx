"use client";

import type { ReactNode } from "react";

import { LiveVisitProvider } from "@/desk";
import { DesktopCaseGate, LiveDeskShell, SavedFileNotice, WelcomeNotice } from "@/frame";
import { FirmProfileProvider } from "@/settings";

import "./gate-services";

export default function LiveLayout({ children }: { children: ReactNode }) {
  return (
    <>
      <WelcomeNotice />
      <SavedFileNotice />
      <DesktopCaseGate>
        <FirmProfileProvider>
          <LiveVisitProvider>
            <LiveDeskShell>{children}</LiveDeskShell>
          </LiveVisitProvider>
        </FirmProfileProvider>
      </DesktopCaseGate>
    </>
  );
}
