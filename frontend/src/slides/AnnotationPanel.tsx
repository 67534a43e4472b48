// Under the slide: the note being written, or the picked annotation with its colour, its text
// (notes), deletion, and, when a change could not be saved, the program's text and a retry.
import { useSignal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { highlightColors, type SessionAnnotations, type ShownAnnotation } from "./annotations";

function Colours({ value, onPick, label }: { value: string; onPick: (c: string) => void; label: string }) {
  return (
    <div class="swatches" role="radiogroup" aria-label={label}>
      {highlightColors.map((c) => (
        <button
          key={c.value}
          type="button"
          role="radio"
          aria-checked={value.toLowerCase() === c.value}
          aria-label={c.name}
          title={c.name}
          class="swatch"
          style={{ background: c.value }}
          onClick={() => onPick(c.value)}
        />
      ))}
    </div>
  );
}

export function Unsaved({ a, store }: { a: ShownAnnotation; store: SessionAnnotations }) {
  if (a.saving.state !== "unsaved") return null;
  return (
    <p class="unsaved-note error" role="alert">
      {a.saving.deleting ? "Not deleted" : "Not saved"}: {a.saving.error}{" "}
      <button type="button" class="small" onClick={() => store.retry()}>
        Retry
      </button>
    </p>
  );
}

export function NoteDraft({
  page,
  onSave,
  onCancel,
}: {
  page: number;
  onSave: (text: string, color: string) => void;
  onCancel: () => void;
}) {
  const text = useSignal("");
  const color = useSignal<string>(highlightColors[0].value);
  const field = useRef<HTMLTextAreaElement>(null);
  // The form is in view where it is; a focus that scrolled would take the slide away from the
  // pointer that has just placed the note.
  useEffect(() => field.current?.focus({ preventScroll: true }), []);
  return (
    <form
      class="annotation-panel note-draft"
      aria-label={`New note on slide ${page}`}
      onSubmit={(e) => {
        e.preventDefault();
        if (text.value.trim() !== "") onSave(text.value.trim(), color.value);
      }}
    >
      <label for="note-draft">New note on slide {page}</label>
      <textarea
        id="note-draft"
        ref={field}
        rows={2}
        value={text.value}
        onInput={(e) => (text.value = e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") onCancel();
          if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) e.currentTarget.form?.requestSubmit();
        }}
      />
      <div class="panel-row">
        <Colours value={color.value} onPick={(c) => (color.value = c)} label="Note colour" />
        <button type="submit" disabled={text.value.trim() === ""}>
          Save note
        </button>
        <button type="button" class="secondary" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </form>
  );
}

export function AnnotationDetails({
  a,
  store,
  onClose,
}: {
  a: ShownAnnotation;
  store: SessionAnnotations;
  onClose: () => void;
}) {
  // The field starts from the note's text and follows it only when it changes (another note
  // picked, a saved change): effects run after painting, late on a busy machine, and one that
  // set the text again on first showing would wipe what the student began to type meanwhile.
  const text = useSignal(a.content);
  const shown = useRef({ id: a.id, content: a.content });
  useEffect(() => {
    if (shown.current.id === a.id && shown.current.content === a.content) return;
    shown.current = { id: a.id, content: a.content };
    text.value = a.content;
  }, [a.id, a.content, text]);
  const isNote = a.kind === "text";
  const changed = isNote && text.value.trim() !== a.content && text.value.trim() !== "";
  return (
    <div
      class="annotation-panel"
      role="group"
      aria-label={isNote ? `Note on slide ${a.page}` : `Highlight on slide ${a.page}`}
    >
      <div class="panel-row">
        <strong>{isNote ? "Note" : "Highlight"}</strong>
        <span class="dim">slide {a.page}</span>
        {a.saving.state === "saving" && <span class="dim">saving…</span>}
        <button type="button" class="close secondary small" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      {isNote ? (
        <textarea
          aria-label="Note text"
          rows={2}
          value={text.value}
          onInput={(e) => (text.value = e.currentTarget.value)}
        />
      ) : (
        <blockquote class="highlight-text">{a.content}</blockquote>
      )}
      <div class="panel-row">
        <Colours
          value={a.color}
          onPick={(c) => void store.update(a.id, { color: c })}
          label={isNote ? "Note colour" : "Highlight colour"}
        />
        {isNote && (
          <button
            type="button"
            disabled={!changed}
            onClick={() => void store.update(a.id, { content: text.value.trim() })}
          >
            Save text
          </button>
        )}
        <button
          type="button"
          class="danger-quiet small"
          onClick={() => {
            void store.remove(a.id);
            onClose();
          }}
        >
          Delete
        </button>
      </div>
      <Unsaved a={a} store={store} />
    </div>
  );
}
