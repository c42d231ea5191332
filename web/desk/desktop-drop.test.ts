import { describe, expect, it } from "vitest";

import { file, settle, startDesk } from "./desk-test-support";

describe("a drop relayed by the shell", () => {
  it("brings in what was read and names the files past the limit, not the unreadable one, as skipped", async () => {
    const desk = await startDesk();
    const files = Array.from({ length: 25 }, (_, i) => file(`scan ${i + 1}.pdf`)).filter((_, i) => i !== 2);
    desk.shell.drop({ type: "drop", files, unreadable: ["scan 3.pdf"], skipped: ["scan 26.pdf", "scan 27.pdf"] });
    await settle();
    expect(desk.engine.built).toHaveLength(24);
    expect(desk.state().sourceError).toBe("Import up to 25 files at a time. Skipped: scan 26.pdf, scan 27.pdf. Import the skipped files in a later batch.");
  });
});
