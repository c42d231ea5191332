"use client";

import { LiveDesk } from "@/desk";

export default function DeskPage() {
  return <LiveDesk />;
}
