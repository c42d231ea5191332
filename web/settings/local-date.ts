/**
 * Today's local date as year-month-day text for the stamp form. It changes at the next local
 * midnight, and is read again whenever the window regains focus or becomes visible (a machine
 * that slept through midnight fires no timer on time).
 */

import { useEffect, useState } from "react";
import { formatStampDate } from "@/engine";

/** Milliseconds from `now` to the next local midnight (at least one). */
export function msUntilLocalMidnight(now: Date): number {
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  return Math.max(1, next.getTime() - now.getTime());
}

const systemClock = () => new Date();

export function useLocalDate(clock: () => Date = systemClock): string {
  const [day, setDay] = useState("");
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const read = () => {
      const now = clock();
      setDay(formatStampDate(now));
      if (timer) clearTimeout(timer);
      timer = setTimeout(read, msUntilLocalMidnight(now) + 50);
    };
    const onVisible = () => {
      if (document.visibilityState === "visible") read();
    };
    read();
    window.addEventListener("focus", read);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      if (timer) clearTimeout(timer);
      window.removeEventListener("focus", read);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [clock]);
  return day;
}
