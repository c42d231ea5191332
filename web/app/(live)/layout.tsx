"use client";

import type { ReactNode } from "react";

import { DesktopCaseGate, LiveDeskShell, SavedFileNotice, WelcomeNotice } from "@/frame";

export default function LiveLayout({ children }: { children: ReactNode }) {
  return (
    <>
      <WelcomeNotice />
      <SavedFileNotice />
      <DesktopCaseGate>
        <LiveDeskShell>{children}</LiveDeskShell>
      </DesktopCaseGate>
    </>
  );
}
