"use client";

/**
 * The firm profile (firm, attorney, Bates letters) entered once on this computer, and the side the
 * user stands for in the open case. Both live in the shell; the provider reads the profile once and
 * remembers the last side it set, since the gate's copy of the open case is not refreshed.
 */

import { Briefcase } from "lucide-react";
import { createContext, useCallback, useContext, useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";

import { desktopCaseControls } from "@/case-store";
import { Button, Label, ModalDialog, desktopStorageAvailable, shellBridge, useCaseReadOnly, useDesktopCase } from "@/frame";

export interface FirmProfile {
  firmName: string;
  attorneyName: string;
  batesPrefix: string;
}

export const CASE_SIDES = ["petitioner", "plaintiff", "respondent", "defendant"] as const;
export type CaseSide = (typeof CASE_SIDES)[number];

export const CASE_SIDE_LABEL: Record<CaseSide, string> = {
  petitioner: "Petitioner",
  plaintiff: "Plaintiff",
  respondent: "Respondent",
  defendant: "Defendant",
};

export function asCaseSide(value: unknown): CaseSide | null {
  return typeof value === "string" && (CASE_SIDES as readonly string[]).includes(value) ? (value as CaseSide) : null;
}

export function sidePartyLabel(side: CaseSide): string {
  return `${CASE_SIDE_LABEL[side]}'s`;
}

export function sideDesignationStyle(side: CaseSide): "numbers" | "letters" {
  return side === "petitioner" || side === "plaintiff" ? "numbers" : "letters";
}

export function sideNote(side: CaseSide | null): string {
  if (!side) return "Choose a side, and new exhibits are numbered and labeled for it.";
  const series = sideDesignationStyle(side) === "numbers" ? "1, 2, 3" : "A, B, C";
  return `New exhibits read ${sidePartyLabel(side)} Exhibit ${series}. Exhibits already made keep their labels.`;
}

export interface FirmProfileContextValue {
  profile: FirmProfile | null;
  saveProfile: (profile: FirmProfile) => Promise<string | null>;
  profileProblem: string | null;
  side: CaseSide | null;
  sideNow: () => CaseSide | null;
  setSide: (side: CaseSide | null) => Promise<string | null>;
}

const OUTSIDE: FirmProfileContextValue = {
  profile: null,
  saveProfile: async () => null,
  profileProblem: null,
  side: null,
  sideNow: () => null,
  setSide: async () => null,
};

const FirmProfileContext = createContext<FirmProfileContextValue>(OUTSIDE);

export function useFirmProfile(): FirmProfileContextValue {
  return useContext(FirmProfileContext);
}

function worded(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "string" && error) return error;
  return fallback;
}

function asProfile(value: unknown): FirmProfile {
  const v = (value ?? {}) as Partial<Record<keyof FirmProfile, unknown>>;
  const text = (x: unknown) => (typeof x === "string" ? x : "");
  return { firmName: text(v.firmName), attorneyName: text(v.attorneyName), batesPrefix: text(v.batesPrefix) };
}

export function FirmProfileProvider({ children }: { children: ReactNode }) {
  const desktop = useDesktopCase();
  const [profile, setProfile] = useState<FirmProfile | null>(null);
  const [profileProblem, setProfileProblem] = useState<string | null>(null);
  const [lastSide, setLastSide] = useState<{ caseId: string; side: CaseSide | null } | null>(null);
  const lastSideRef = useRef(lastSide);

  useEffect(() => {
    if (!desktopStorageAvailable()) return;
    let live = true;
    shellBridge()
      .firmProfile()
      .then(
        (reply) => live && setProfile(asProfile(reply)),
        (error: unknown) => live && setProfileProblem(worded(error, "The firm profile could not be read.")),
      );
    return () => {
      live = false;
    };
  }, []);

  const saveProfile = useCallback(async (next: FirmProfile) => {
    try {
      setProfile(asProfile(await shellBridge().setFirmProfile(next)));
      return null;
    } catch (error) {
      return worded(error, "The firm profile could not be saved.");
    }
  }, []);

  const info = desktop?.info ?? null;
  const side = !info ? null : lastSide?.caseId === info.id ? lastSide.side : asCaseSide(info.side);

  const sideNow = useCallback((): CaseSide | null => {
    const current = desktopCaseControls()?.currentCase() ?? null;
    if (!current) return null;
    const remembered = lastSideRef.current;
    if (remembered?.caseId === current.id) return remembered.side;
    return asCaseSide(current.side);
  }, []);

  const setSide = useCallback(
    async (next: CaseSide | null) => {
      if (!info) return "Open a case first.";
      try {
        const reply = (await shellBridge().setCaseSide(info.id, next)) as { side?: unknown };
        const remembered = { caseId: info.id, side: asCaseSide(reply?.side) };
        lastSideRef.current = remembered;
        setLastSide(remembered);
        return null;
      } catch (error) {
        return worded(error, "The side could not be saved.");
      }
    },
    [info],
  );

  return (
    <FirmProfileContext.Provider value={{ profile, saveProfile, profileProblem, side, sideNow, setSide }}>
      {children}
    </FirmProfileContext.Provider>
  );
}

const EMPTY_PROFILE: FirmProfile = { firmName: "", attorneyName: "", batesPrefix: "" };

export function FirmProfileButton() {
  const { profile, profileProblem, saveProfile } = useFirmProfile();
  const [open, setOpen] = useState(false);
  const [form, setForm] = useState<FirmProfile>(EMPTY_PROFILE);
  const [problem, setProblem] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const locked = profile === null;

  const start = () => {
    setForm(profile ?? EMPTY_PROFILE);
    setProblem(null);
    setOpen(true);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setSaving(true);
    const result = await saveProfile(form);
    setSaving(false);
    setProblem(result);
    if (!result) setOpen(false);
  };

  const shown = problem ?? profileProblem;
  const field = (key: keyof FirmProfile) => ({
    value: form[key],
    disabled: locked,
    onChange: (e: { target: { value: string } }) => setForm((f) => ({ ...f, [key]: e.target.value })),
  });

  return (
    <>
      <Button variant="outline" data-testid="firm-profile-open" onClick={start}>
        <Briefcase aria-hidden="true" />
        Firm profile…
      </Button>
      <ModalDialog
        open={open}
        title="Firm profile"
        testId="firm-profile-dialog"
        onClose={() => setOpen(false)}
        initialFocusSelector={locked ? undefined : "#firm-name"}
      >
        <form className="firm-profile" onSubmit={(e) => void submit(e)}>
          <p className="firm-profile__intro">
            Entered once on this Mac. Exhibit lists name the attorney and the firm, and a new production in a case without
            Bates numbers starts with these letters. Each can still be changed where it is used.
          </p>
          <div className="firm-profile__field">
            <Label htmlFor="firm-name">Firm</Label>
            <input id="firm-name" data-testid="firm-profile-firm" maxLength={80} {...field("firmName")} />
          </div>
          <div className="firm-profile__field">
            <Label htmlFor="firm-attorney">Attorney</Label>
            <input id="firm-attorney" data-testid="firm-profile-attorney" maxLength={80} {...field("attorneyName")} />
          </div>
          <div className="firm-profile__field">
            <Label htmlFor="firm-bates">Bates letters</Label>
            <input
              id="firm-bates"
              data-testid="firm-profile-bates"
              maxLength={32}
              spellCheck={false}
              placeholder="For example EXL-"
              {...field("batesPrefix")}
            />
          </div>
          {shown && (
            <p role="alert" className="case-search__problem" data-testid="firm-profile-problem">
              {shown}
            </p>
          )}
          <div className="desktop-gate__actions">
            <Button type="button" variant="outline" onClick={() => setOpen(false)}>
              Cancel
            </Button>
            <Button type="submit" data-testid="firm-profile-save" disabled={locked || saving}>
              {saving ? "Saving…" : "Save"}
            </Button>
          </div>
        </form>
      </ModalDialog>
    </>
  );
}

export function CaseSideField() {
  const { side, setSide } = useFirmProfile();
  const readOnly = useCaseReadOnly();
  const [changing, setChanging] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);

  const choose = async (value: string) => {
    setChanging(true);
    const result = await setSide(asCaseSide(value));
    setChanging(false);
    setProblem(result);
  };

  return (
    <div className="case-side" data-testid="case-side">
      <Label htmlFor="case-side-select">Side</Label>
      <select
        id="case-side-select"
        data-testid="case-side-select"
        value={side ?? ""}
        disabled={readOnly || changing}
        onChange={(e) => void choose(e.target.value)}
      >
        <option value="">Not set</option>
        {CASE_SIDES.map((s) => (
          <option key={s} value={s}>
            {CASE_SIDE_LABEL[s]}
          </option>
        ))}
      </select>
      <p className="case-side__note" data-testid="case-side-note">
        {sideNote(side)}
      </p>
      {problem && (
        <p role="alert" className="case-search__problem">
          {problem}
        </p>
      )}
    </div>
  );
}
