"use client";

import { COMMON_TIME_ZONES, WHAT_MAX, WHO_MAX, detectedTimeZone, type StampFields } from "@/engine";

/** The zones offered: the browser's own, the common ones and those already entered, once each, sorted. */
export function timeZoneChoices(fields: Pick<StampFields, "happenedTimeZone" | "savedTimeZone">, own = detectedTimeZone()): string[] {
  const all = [own, ...COMMON_TIME_ZONES, fields.happenedTimeZone, fields.savedTimeZone].map((z) => z.trim()).filter(Boolean);
  return [...new Set(all)].sort();
}

interface FieldProps {
  label: string;
  hint: string;
  children: React.ReactNode;
}

function Field({ label, hint, children }: FieldProps) {
  return (
    <div className="stamp-form__field">
      <span className="stamp-form__label">{label}</span>
      <span className="stamp-form__hint">{hint}</span>
      {children}
    </div>
  );
}

export function StampFieldsForm({
  fields,
  disabled,
  onChange,
}: {
  fields: StampFields;
  disabled: boolean;
  onChange: (patch: Partial<StampFields>) => void;
}) {
  const text = (key: keyof StampFields) => ({
    value: fields[key] ?? "",
    disabled,
    onChange: (event: React.ChangeEvent<HTMLInputElement>) => onChange({ [key]: event.target.value }),
  });
  return (
    <div className="stamp-form" data-testid="stamp-fields-form">
      <Field label="Happened" hint="When this took place. Time is optional.">
        <span className="stamp-form__pair">
          <input type="date" aria-label="Happened" data-testid="field-happened-on" {...text("happenedOn")} />
          <input type="time" aria-label="Happened time" data-testid="field-happened-time" {...text("happenedTime")} />
        </span>
      </Field>
      <Field label="Saved" hint="When you kept this file. Time is optional.">
        <span className="stamp-form__pair">
          <input type="date" aria-label="Saved" data-testid="field-saved-on" {...text("savedOn")} />
          <input type="time" aria-label="Saved time" data-testid="field-saved-time" {...text("savedTime")} />
        </span>
      </Field>
      <Field label="Happened time zone" hint="Optional. Printed exactly as entered.">
        <input aria-label="Happened time zone" list="oskavel-time-zones" placeholder="America/New_York" {...text("happenedTimeZone")} />
      </Field>
      <Field label="Saved time zone" hint="Optional. It may differ from Happened.">
        <input aria-label="Saved time zone" list="oskavel-time-zones" placeholder="America/Los_Angeles" {...text("savedTimeZone")} />
      </Field>
      <datalist id="oskavel-time-zones">
        {timeZoneChoices(fields).map((zone) => (
          <option key={zone} value={zone} />
        ))}
      </datalist>
      <Field label="Who" hint="Who is in it, or who sent it.">
        <input aria-label="Who" data-testid="field-who" maxLength={WHO_MAX} placeholder="Name or sender" {...text("who")} />
      </Field>
      <Field label="What" hint="One line. Accept a suggestion or write your own.">
        <input aria-label="What" data-testid="field-what" maxLength={WHAT_MAX} placeholder="One line describing this file" {...text("what")} />
      </Field>
    </div>
  );
}
