"use client";

import { Placeholder } from "@/frame/placeholder";

export default function CasesPage() {
  return <Placeholder testId="cases-page" title="Cases" text="Every case on this Mac, its search and its backups appear here." />;
}
