/** A page whose own screens are not built yet: its name and what it will hold. */
export function Placeholder({ testId, title, text }: { testId: string; title: string; text: string }) {
  return (
    <section className="px-6 py-10" data-testid={testId}>
      <h1 className="font-heading text-3xl font-semibold text-navy">{title}</h1>
      <p className="mt-3 text-ink">{text}</p>
    </section>
  );
}
