/**
 * Bundles one of the page's modules for the end-to-end tests, so that the web interface's own code
 * (not a copy of it) runs inside the real program's page and drives the real shell.
 */
import { fileURLToPath } from "node:url";
import { rolldown } from "rolldown";

const WEB = fileURLToPath(new URL("../web", import.meta.url));

/** The entry file and everything it imports, as one script that runs in the page. */
export async function pageScript(entry: string): Promise<string> {
  const bundle = await rolldown({
    input: fileURLToPath(new URL(entry, import.meta.url)),
    platform: "browser",
    resolve: { alias: { "@": WEB } },
  });
  try {
    const { output } = await bundle.generate({
      format: "iife",
      // The page's modules may pull in React, which reads the build mode as Next.js would set it.
      banner: 'var process = { env: { NODE_ENV: "production" } };',
    });
    return output[0].code;
  } finally {
    await bundle.close();
  }
}
