"use client";

import { useEffect, useState } from "react";

export interface CreditsComponent {
  id: string;
  name: string;
  version: string;
  group: string;
  presentedAs: string[];
  licenseTextRefs: string[];
  copyright: string[];
  author: string | null;
  url: string | null;
  bundledNotices?: string[];
  noticeFileText?: string;
}

export interface CreditsDocument {
  requiredStatements: { id: string; text: string; conditional?: unknown }[];
  groups: { id: string; title: string; order: number }[];
  licenseTexts: Record<string, { spdx: string; name: string; text: string }>;
  components: CreditsComponent[];
}

export function componentSummary(component: CreditsComponent): string {
  const version = component.version ? ` ${component.version}` : "";
  return `${component.name}${version} · ${component.presentedAs.join(" or ")}`;
}

function Component({ component, texts }: { component: CreditsComponent; texts: CreditsDocument["licenseTexts"] }) {
  return (
    <li>
      <details>
        <summary>{componentSummary(component)}</summary>
        {component.copyright.length > 0
          ? component.copyright.map((line, i) => <p key={i}>{line}</p>)
          : component.author !== null && <p>{component.author}</p>}
        {component.url && <p className="open-source-credits__url">{component.url}</p>}
        {(component.bundledNotices ?? []).map((notice, i) => (
          <pre key={`n${i}`}>{notice}</pre>
        ))}
        {component.noticeFileText !== undefined && <pre>{component.noticeFileText}</pre>}
        {component.licenseTextRefs.map((key) => (
          <pre key={key}>{texts[key]?.text ?? ""}</pre>
        ))}
      </details>
    </li>
  );
}

export function OpenSourceCredits() {
  const [credits, setCredits] = useState<CreditsDocument | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let live = true;
    fetch("/open-source-credits.json")
      .then((response) => {
        if (!response.ok) throw new Error(String(response.status));
        return response.json() as Promise<CreditsDocument>;
      })
      .then(
        (document) => live && setCredits(document),
        () => live && setFailed(true),
      );
    return () => {
      live = false;
    };
  }, []);

  if (failed) return <p role="alert">The credits could not be opened.</p>;
  if (!credits) return <p role="status">Opening the credits…</p>;
  const groups = credits.groups
    .map((group, index) => ({ group, index }))
    .sort((a, b) => a.group.order - b.group.order || a.index - b.index)
    .map(({ group }) => group);
  return (
    <div className="open-source-credits" data-testid="open-source-credits">
      <p>Tessivane is built with open-source software. Our thanks to its authors.</p>
      {credits.requiredStatements
        .filter((statement) => !statement.conditional)
        .map((statement) => (
          <p key={statement.id} className="open-source-credits__statement">
            {statement.text}
          </p>
        ))}
      {groups.map((group) => (
        <section key={group.id} aria-labelledby={`credits-${group.id}`}>
          <h3 id={`credits-${group.id}`}>{group.title}</h3>
          <ul>
            {credits.components
              .filter((component) => component.group === group.id)
              .map((component) => (
                <Component key={component.id} component={component} texts={credits.licenseTexts} />
              ))}
          </ul>
        </section>
      ))}
    </div>
  );
}
