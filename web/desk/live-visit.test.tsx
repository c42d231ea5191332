// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { mountTestRoot, unmountTestRoot, type TestRoot } from "@/frame/react-root.test-support";
import { fakeEngine, fakeService, fakeShell, snapshotOf } from "./desk-test-support";
import { LiveVisitProvider, useDeskActions, useDeskState, useLiveVisit } from "./live-visit";

let root: TestRoot;
afterEach(() => unmountTestRoot(root));

describe("the desk provider", () => {
  it("a change of one slice re-renders only the component that reads it", async () => {
    root = mountTestRoot();
    const renders = { who: 0, notice: 0 };
    let typeWho: (text: string) => void = () => undefined;
    function WhoField() {
      renders.who += 1;
      const who = useDeskState((s) => s.fields.who);
      const actions = useDeskActions();
      typeWho = (text) => actions.updateFields({ who: text });
      return <span data-testid="who">{who}</span>;
    }
    function Notice() {
      renders.notice += 1;
      return <span>{useDeskState((s) => s.stampNotice)}</span>;
    }
    const deps = { service: fakeService({ p1: snapshotOf("p1") }, "p1").service, engine: fakeEngine(), shell: fakeShell().shell };
    await act(async () =>
      root.root.render(
        <LiveVisitProvider deps={deps}>
          <WhoField />
          <Notice />
        </LiveVisitProvider>,
      ),
    );
    const before = { ...renders };
    act(() => typeWho("Ana"));
    expect(root.container.querySelector("[data-testid=who]")?.textContent).toBe("Ana");
    expect(renders.who).toBe(before.who + 1);
    expect(renders.notice).toBe(before.notice);
  });

  it("outside the provider the hook says where it works", () => {
    root = mountTestRoot();
    function Outside() {
      useLiveVisit();
      return null;
    }
    const errors: unknown[] = [];
    const original = console.error;
    console.error = () => undefined;
    try {
      act(() => root.root.render(<Outside />));
    } catch (error) {
      errors.push(error);
    } finally {
      console.error = original;
    }
    expect(String(errors[0])).toContain("Live visit is only available in the working Oskavel app.");
  });
});
