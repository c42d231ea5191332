"use client";

import { AppStatePanel } from "@/frame/app-state-panel";

import { OpenActiveCase } from "./open-active-case";

// The Desk, until its own screens stand: what the shell reports at start.
export default function DeskPage() {
  return (
    <>
      <OpenActiveCase />
      <AppStatePanel />
    </>
  );
}
