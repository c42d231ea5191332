"use client";

import type { ReactNode } from "react";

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
          <LiveDeskShell>{children}</LiveDeskShell>
        </FirmProfileProvider>
      </DesktopCaseGate>
    </>
  );
}
