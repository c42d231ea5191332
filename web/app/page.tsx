"use client";

import { AppStatePanel } from "@/frame/app-state-panel";

export default function DeskPage() {
  return <AppStatePanel />;
}
