"use client";

import { useEffect, useRef, useState } from "react";

import { LEGAL_NOTICE, PRODUCT_VERSION } from "./about";
import { ModalDialog } from "./modal-dialog";
import { OpenSourceCredits } from "./open-source-credits";
import { desktopStorageAvailable, shellBridge } from "./shell-bridge";
import { Button } from "./ui/button";
import { UpdateStatusLine } from "./update-notice";
import { checkForUpdate } from "./update-store";
import { showWelcomeNotice } from "./welcome-state";

function openPage(page: "license" | "privacy"): void {
  shellBridge()
    .openPage(page)
    .catch(() => undefined);
}

export function AboutDialog() {
  const [open, setOpen] = useState(false);
  const [panel, setPanel] = useState<"main" | "credits">("main");
  const [moveFocus, setMoveFocus] = useState(false);
  const [desktop, setDesktop] = useState(false);
  const creditsRef = useRef<HTMLDivElement>(null);
  const creditsButtonRef = useRef<HTMLButtonElement>(null);

  useEffect(() => setDesktop(desktopStorageAvailable()), []);

  useEffect(() => {
    if (!moveFocus) return;
    setMoveFocus(false);
    if (panel === "credits") creditsRef.current?.focus();
    else creditsButtonRef.current?.focus();
  }, [panel, moveFocus]);

  const close = () => setOpen(false);
  const show = (next: "main" | "credits") => {
    setMoveFocus(true);
    setPanel(next);
  };

  return (
    <>
      <button
        type="button"
        className="desk-footer__about"
        data-testid="about-open"
        aria-haspopup="dialog"
        onClick={() => {
          setPanel("main");
          setOpen(true);
        }}
      >
        About Tessivane
      </button>
      <ModalDialog
        open={open}
        title={panel === "main" ? "Calvenmark Tessivane" : "Open-source credits"}
        onClose={close}
        testId="about-dialog"
      >
        {open && panel === "main" && (
          <div className="about-panel mt-3 flex flex-col gap-3">
            <p data-testid="about-version">Version {PRODUCT_VERSION}</p>
            <p>Labels, numbers, and organizes the papers in a case. Does not give legal advice or judge evidence.</p>
            <p className="text-sm text-navy/70">{LEGAL_NOTICE}</p>
            {desktop && (
              <div className="about-panel__updates flex flex-col items-start gap-2">
                <Button variant="outline" data-testid="about-check-updates" onClick={() => void checkForUpdate(true)}>
                  Check for updates
                </Button>
                <UpdateStatusLine />
                <p className="text-xs text-navy/70">
                  Tessivane also looks for a newer version once a day. The check reads a public file and sends nothing
                  about you or your cases.
                </p>
              </div>
            )}
            <div className="about-panel__actions flex flex-wrap justify-end gap-2">
              {desktop && (
                <>
                  <Button variant="outline" data-testid="about-license" onClick={() => openPage("license")}>
                    License Agreement
                  </Button>
                  <Button variant="outline" data-testid="about-privacy" onClick={() => openPage("privacy")}>
                    Privacy Policy
                  </Button>
                </>
              )}
              <Button variant="outline" data-testid="about-credits" ref={creditsButtonRef} onClick={() => show("credits")}>
                Open-source credits
              </Button>
              {desktop && (
                <Button
                  variant="ghost"
                  data-testid="about-welcome"
                  onClick={() => {
                    close();
                    showWelcomeNotice();
                  }}
                >
                  Show the welcome notice
                </Button>
              )}
              <Button onClick={close}>Done</Button>
            </div>
          </div>
        )}
        {open && panel === "credits" && (
          <div className="mt-3 flex flex-col gap-3">
            <div
              ref={creditsRef}
              role="region"
              tabIndex={-1}
              className="about-credits outline-none"
              aria-label="Open-source credits"
            >
              <OpenSourceCredits />
            </div>
            <div className="flex justify-end gap-2">
              <Button variant="outline" onClick={() => show("main")}>
                Back
              </Button>
              <Button onClick={close}>Done</Button>
            </div>
          </div>
        )}
      </ModalDialog>
    </>
  );
}
