/**
 * Updates end to end: a temporary copy of the program checks a loopback release server (through
 * the automation switch's update seam), is told when it is up to date, refuses a release whose
 * signature does not hold, and installs a signed one over itself. The signing key is made here
 * and thrown away; the About dialog's credits are compared with the lock file.
 */
import { createHash, generateKeyPairSync, sign, type KeyObject } from "node:crypto";
import { copyFileSync, mkdtempSync, readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { freshEnvironment, PROGRAM, Session, sha256Hex, until, type AppEnvironment } from "./webdriver";

/** A minisign-style key: "Ed", an 8-byte key id and the raw Ed25519 key. */
function makeKey(id: number) {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x!, "base64url");
  const keyId = Buffer.alloc(8, id);
  const text = `untrusted comment: throwaway test key\n${Buffer.concat([Buffer.from("Ed"), keyId, raw]).toString("base64")}\n`;
  return { text, keyId, privateKey };
}

function signature(key: { keyId: Buffer; privateKey: KeyObject }, archive: Buffer, comment: string): string {
  const digest = createHash("blake2b512").update(archive).digest();
  const sig = sign(null, digest, key.privateKey);
  const global = sign(null, Buffer.concat([sig, Buffer.from(comment)]), key.privateKey);
  return [
    "untrusted comment: signature from a throwaway test key",
    Buffer.concat([Buffer.from("ED"), key.keyId, sig]).toString("base64"),
    `trusted comment: ${comment}`,
    global.toString("base64"),
    "",
  ].join("\n");
}

describe("update check and install against a loopback release server", () => {
  const key = makeKey(7);
  const stranger = makeKey(7);
  const release = Buffer.concat([Buffer.from("#!/bin/sh\n# Tessivane 1.1.0\n"), Buffer.alloc(300_000, 1)]);
  let feed: unknown = { version: "1.0.0", platforms: {} };
  let feedReads = 0;
  let server: Server;
  let copy: string;
  let env: AppEnvironment;
  let session: Session;

  const run = <T>(body: string, ...args: unknown[]) => session.execute<T>(body, ...args);
  const click = (selector: string) =>
    until(`${selector} to click`, () =>
      run<boolean>("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;", selector),
    );
  const text = (selector: string) =>
    run<string | null>("return document.querySelector(arguments[0])?.textContent ?? null;", selector);
  const offer = (version: string, sig: string) => {
    feed = {
      version,
      notes: "  \n ",
      platforms: { "linux-x86_64": { url: `${base()}/release`, signature: sig } },
    };
  };
  const base = () => {
    const address = server.address();
    return `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`;
  };
  const checkByHand = async (status: string) => {
    await click("[data-testid=about-open]");
    await click("[data-testid=about-check-updates]");
    await until(`the status "${status}"`, async () => (await text("[data-testid=update-status]")) === status);
    await click("[data-testid=about-dialog] .about-panel__actions button:last-child");
  };

  beforeAll(async () => {
    server = createServer((request, response) => {
      if (request.url === "/feed.json") {
        feedReads += 1;
        response.setHeader("content-type", "application/json");
        response.end(JSON.stringify(feed));
      } else if (request.url === "/release") {
        response.end(release);
      } else {
        response.statusCode = 404;
        response.end();
      }
    });
    await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
    copy = join(mkdtempSync(join(tmpdir(), "tessivane-update-")), "tessivane");
    copyFileSync(PROGRAM, copy);
    env = freshEnvironment();
    env.binary = copy;
    env.extra = { TVN_TEST_UPDATE_FEED: `${base()}/feed.json`, TVN_TEST_UPDATE_PUBKEY: key.text };
    session = await Session.start(env);
    await until("the frame", () => run<boolean>("return document.querySelector('[data-testid=about-open]') !== null;"));
    // The notice's own first check, 5 seconds after it is drawn, finds nothing newer.
    await until("the automatic check", async () => feedReads > 0, 30_000);
  }, 90_000);
  afterAll(async () => {
    await session?.stop();
    server?.closeAllConnections();
    server?.close();
  });

  it("shows the version and credits every npm package the lock file ships", async () => {
    await click("[data-testid=about-open]");
    expect(await text("[data-testid=about-version]")).toBe("Version 1.0.0");
    await click("[data-testid=about-credits]");
    await until("the credits", () => run<boolean>("return document.querySelector('[data-testid=open-source-credits]') !== null;"));
    const summaries = await run<string[]>(
      "return [...document.querySelectorAll('[data-testid=open-source-credits] summary')].map((s) => s.textContent);",
    );
    const lock = JSON.parse(readFileSync(new URL("../package-lock.json", import.meta.url), "utf8")) as {
      packages: Record<string, { version: string; dev?: boolean; optional?: boolean; devOptional?: boolean }>;
    };
    const shipped = Object.entries(lock.packages)
      .filter(([path, entry]) => path && !entry.dev && !entry.optional && !entry.devOptional)
      .map(([path, entry]) => `${path.slice(path.lastIndexOf("node_modules/") + 13)} ${entry.version} · `);
    expect(shipped.length).toBeGreaterThan(20);
    for (const prefix of shipped) expect(summaries.some((s) => s.startsWith(prefix)), prefix).toBe(true);
    // The linked LGPL libraries come with their statement.
    expect(await text("[data-testid=open-source-credits]")).toContain("GNU Lesser General Public License");
    await click("[data-testid=about-dialog] button:last-child");
  });

  it("with no newer release says it is up to date", async () => {
    await checkByHand("Tessivane is up to date.");
    expect(await text("[data-testid=update-notice]")).toBeNull();
  });

  it("refuses a release whose signature does not hold and leaves the program unchanged", async () => {
    const before = sha256Hex(readFileSync(copy));
    offer("1.1.0", signature(stranger, release, "version:1.1.0"));
    await checkByHand("Tessivane 1.1.0 is ready. Install it from the notice at the top of the window.");
    expect(await text("[data-testid=update-notice] strong")).toBe("Tessivane 1.1.0 is ready to install.");
    expect(await text(".update-notice__notes")).toBeNull();
    await click("[data-testid=update-install]");
    await until("the refusal", async () => (await run<string | null>("return document.querySelector('[data-testid=update-notice][role=alert]')?.textContent ?? null;")) !== null);
    expect(await text("[data-testid=update-notice]")).toContain(
      "The update could not be installed, so this copy of Tessivane is unchanged. Try again later.",
    );
    expect(sha256Hex(readFileSync(copy))).toBe(before);
  });

  it("installs a newer signed release over the program", async () => {
    offer("1.1.0", signature(key, release, "timestamp:1\tfile:tessivane\tversion:1.1.0"));
    await checkByHand("Tessivane 1.1.0 is ready. Install it from the notice at the top of the window.");
    await click("[data-testid=update-install]");
    await until("the install", async () => (await text("[data-testid=update-notice] strong")) === "Tessivane 1.1.0 is installed.", 30_000);
    expect(await text("[data-testid=update-notice]")).toContain("It takes over at Tessivane's next start.");
    expect(sha256Hex(readFileSync(copy))).toBe(sha256Hex(release));
  });
});
