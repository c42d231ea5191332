import type { Metadata, Viewport } from "next";
import type { ReactNode } from "react";

import { BOOT_SCRIPT } from "./boot-script";
import { archivo, plexMono, zillaSlab } from "./fonts";
import "./globals.css";

export const metadata: Metadata = {
  title: "Tessivane — Calvenmark",
  description:
    "Turn one photo, PDF, Markdown note, text file, Word document, or saved email into a labeled, printable record page.",
  referrer: "no-referrer",
  icons: { icon: "/icon.svg" },
};

export const viewport: Viewport = { width: "device-width", initialScale: 1 };

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    <html lang="en" className={`${archivo.variable} ${zillaSlab.variable} ${plexMono.variable} h-full antialiased`}>
      <body className="min-h-full bg-paper font-sans text-navy" data-design-direction="integrated-case-library-desk">
        <script dangerouslySetInnerHTML={{ __html: BOOT_SCRIPT }} />
        {children}
      </body>
    </html>
  );
}
