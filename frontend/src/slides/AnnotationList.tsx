// Every annotation of the session, document by document, in slide order and from the top of each
// slide down; picking one shows its slide.
import type { Document } from "../api";
import type { SessionAnnotations, ShownAnnotation } from "./annotations";
import { listOrder } from "./replay";

export function AnnotationList({
  documents,
  store,
  selected,
  onPick,
}: {
  documents: Document[];
  store: SessionAnnotations;
  selected: string | null;
  onPick: (a: ShownAnnotation) => void;
}) {
  if (store.loading.value) return <p class="dim state">Reading the annotations…</p>;
  const error = store.error.value;
  if (error !== null)
    return (
      <p class="error state" role="alert">
        The annotations could not be read: {error}
      </p>
    );
  const all = store.list.value;
  const groups = documents
    .map((d) => ({ d, list: listOrder(all.filter((a) => a.documentId === d.id)) as ShownAnnotation[] }))
    .filter((g) => g.list.length > 0);
  if (groups.length === 0)
    return <p class="dim state">No highlights or notes yet. Select text on a slide to highlight it, or add a note.</p>;
  return (
    <div class="annotation-list">
      {groups.map(({ d, list }) => (
        <section key={d.id} aria-label={`Annotations of ${d.title}`}>
          <h3>{d.title}</h3>
          <ul>
            {list.map((a) => (
              <li key={a.id}>
                <button
                  type="button"
                  class={`annotation-item${a.id === selected ? " current" : ""}`}
                  onClick={() => onPick(a)}
                >
                  <span class="swatch small" style={{ background: a.color || undefined }} aria-hidden="true" />
                  <span class="annotation-where">
                    Slide {a.page} · {a.kind === "text" ? "note" : "highlight"}
                    {a.saving.state === "unsaved" && <span class="error"> · not saved</span>}
                  </span>
                  <span class="annotation-content">{a.content || "(empty)"}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}
