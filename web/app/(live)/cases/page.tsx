"use client";

import { useRouter } from "next/navigation";

import { LiveCases } from "@/cases-page";
import { runAfterProjectRename, useLiveVisit } from "@/desk";
import { shellBridge } from "@/frame";

import { DeskStatusAlerts } from "../desk-pieces";

export default function CasesPage() {
  const router = useRouter();
  const visit = useLiveVisit();
  return (
    <LiveCases
      visit={visit}
      runAfterProjectRename={(action) => void runAfterProjectRename(action)}
      navigate={(path) => router.push(path)}
      readAppState={() => shellBridge().appState()}
      searchCases={(query) => shellBridge().searchCases(query)}
      StatusAlerts={DeskStatusAlerts}
    />
  );
}
