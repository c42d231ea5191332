/**
 * A bare React list for the Cases page benchmark: the same rows (a name and its line), with none of
 * the page's reading, sorting or controls, drawn into the real program's page.
 */
import { createRoot } from "react-dom/client";

type Row = { name: string; line: string };

function BareList({ rows }: { rows: Row[] }) {
  return (
    <ul>
      {rows.map((row, i) => (
        <li key={i} data-testid="bare-row">
          <h3>{row.name}</h3>
          <p>{row.line}</p>
        </li>
      ))}
    </ul>
  );
}

/** Draws the rows and answers the milliseconds until the frame after they are in the page. */
function draw(rows: Row[]): Promise<number> {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  const at = performance.now();
  root.render(<BareList rows={rows} />);
  return new Promise((resolve) => {
    const check = () => {
      if (host.querySelectorAll("[data-testid=bare-row]").length === rows.length) {
        requestAnimationFrame(() => {
          const ms = performance.now() - at;
          root.unmount();
          host.remove();
          resolve(ms);
        });
      } else {
        requestAnimationFrame(check);
      }
    };
    check();
  });
}

(window as unknown as { tvnBareList: unknown }).tvnBareList = { draw };
