import type { ReactNode } from "react";
import "./globals.css";

export const metadata = { title: "Calvenmark Tessivane" };

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    <html lang="en">
      <body className="min-h-screen bg-stone-50 text-stone-900 antialiased">{children}</body>
    </html>
  );
}
