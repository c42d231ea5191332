"use client";

import Link from "next/link";
import { usePathname } from "next/navigation";
import type { ReactNode } from "react";

import { SearchReturnBar } from "@/search";

import { useDesktopCase } from "./desktop-case";
import { currentPath, isActiveEntry, navEntriesFor } from "./paths";
import { ReadOnlyCaseBanner } from "./read-only";
import { AboutDialog } from "./about-dialog";
import { BrandMark } from "./ui/brand-mark";
import { UpdateNotice } from "./update-notice";

export function LiveDeskShell({ children }: { children: ReactNode }) {
  const desktop = useDesktopCase() !== null;
  const path = currentPath(usePathname());
  return (
    <div className="live-desk-workspace flex min-h-screen flex-col">
      <header className="desk-masthead">
        <div className="desk-masthead__inner">
          <Link href="/" aria-label="Calvenmark Tessivane home">
            <BrandMark />
          </Link>
          <span className="desk-masthead__divider" aria-hidden="true" />
          <span className="desk-product-name">Tessivane</span>
          <nav aria-label="Tessivane" data-testid="live-nav" className="ml-auto flex gap-5">
            {navEntriesFor(desktop).map((entry) => {
              const active = isActiveEntry(entry.href, path);
              return (
                <Link
                  key={entry.href}
                  href={entry.href}
                  aria-label={entry.ariaLabel}
                  aria-current={active ? "page" : undefined}
                  className={active ? "font-bold text-navy" : "text-ink"}
                >
                  {entry.label}
                </Link>
              );
            })}
          </nav>
        </div>
      </header>
      <ReadOnlyCaseBanner />
      {desktop && <UpdateNotice />}
      {desktop && path === "/" && <SearchReturnBar />}
      <div className="desk-frame">
        <main className="desk-main">{children}</main>
      </div>
      <footer className="desk-footer">
        <div className="desk-footer__brand">
          <span>Calvenmark Tessivane. Labels, numbers, and organizes the papers in a case.</span>
          <AboutDialog />
        </div>
        <span>Does not give legal advice, judge evidence, or say what a file proves.</span>
      </footer>
    </div>
  );
}
