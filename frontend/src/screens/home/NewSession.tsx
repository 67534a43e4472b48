// Creating a session: a course (one of the existing ones or a new name), an optional name, and
// documents chosen through the file dialog. What the student typed stays when creating fails.
// The course is held to the program's name rules as it is typed (rules/names.ts): a broken rule
// is said under the field and keeps the Create button off, so a refusal never surprises.
import { useSignal } from "@preact/signals";
import { courseSuggestions } from "../../rules/course_suggestions";
import { checkCourse } from "../../rules/names";
import { useApp } from "../../state/app";
import { sessionTitle } from "../../state/library";
import { valueOf } from "../../state/loadable";
import { errorText } from "../../util/format";

function fileName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] || path;
}

export function NewSession() {
  const app = useApp();
  const course = useSignal("");
  const name = useSignal("");
  const docs = useSignal<string[]>([]);
  const picking = useSignal(false);
  const pickError = useSignal<string | null>(null);
  const creating = useSignal(false);
  const error = useSignal<string | null>(null);
  const take = app.recorder.take.value;
  const blocked = app.recorder.active.value;
  const broken = checkCourse(course.value);
  // An empty field is no mistake yet: it is said beside the button, not under the field.
  const courseProblem = broken !== null && broken.rule !== "empty" ? broken : null;

  const pick = async () => {
    pickError.value = null;
    picking.value = true;
    try {
      const chosen = (await app.chooser.documents("Documents for the new session")) ?? [];
      docs.value = [...docs.value, ...chosen.filter((p) => !docs.value.includes(p))];
    } catch (e) {
      pickError.value = errorText(e);
    } finally {
      picking.value = false;
    }
  };

  const create = async (e: Event) => {
    e.preventDefault();
    if (creating.value || blocked || broken !== null) return;
    error.value = null;
    creating.value = true;
    try {
      const meta = await app.library.createSession(
        course.value,
        docs.value,
        name.value.trim() === "" ? null : name.value,
      );
      app.session.adopt(meta);
      course.value = "";
      name.value = "";
      docs.value = [];
      const failedDocs = meta.documents.filter((d) => d.error !== null);
      if (failedDocs.length > 0) {
        app.toasts.push(
          `${failedDocs.length} of ${meta.documents.length} documents could not be imported; the session shows why.`,
        );
      }
      app.router.go({ name: "session", course: meta.course, sessionId: meta.session_id });
    } catch (err) {
      error.value = errorText(err);
    } finally {
      creating.value = false;
    }
  };

  return (
    <form class="card new-session" onSubmit={create} aria-labelledby="new-session-title">
      <h2 id="new-session-title">New session</h2>
      <div class="fields">
        <div class="field">
          <label>
            <span>Course</span>
            <input
              id="new-course"
              list="course-options"
              autoComplete="off"
              placeholder="Pick a course or type a new one"
              value={course.value}
              aria-invalid={courseProblem !== null}
              aria-describedby={courseProblem !== null ? "new-course-rule" : undefined}
              onInput={(e) => (course.value = e.currentTarget.value)}
            />
            <datalist id="course-options">
              {courseSuggestions(valueOf(app.library.courses.value) ?? []).map((c) => (
                <option key={c} value={c} />
              ))}
            </datalist>
          </label>
          {courseProblem !== null && (
            <span id="new-course-rule" class="field-rule error" aria-live="polite">
              {courseProblem.message}
            </span>
          )}
        </div>
        <label>
          <span>
            Name <span class="dim">(optional)</span>
          </span>
          <input
            id="new-name"
            placeholder="e.g. Eigenvalues"
            maxLength={400}
            value={name.value}
            onInput={(e) => (name.value = e.currentTarget.value)}
          />
        </label>
      </div>
      <div class="documents-pick">
        <button type="button" class="secondary" onClick={pick} disabled={picking.value || creating.value}>
          {picking.value ? "Choosing…" : "Add documents…"}
        </button>
        <span class="dim">PDF or slide decks (PowerPoint, Impress, Keynote)</span>
        {pickError.value && (
          <p class="error" role="alert">
            {pickError.value}
          </p>
        )}
        {docs.value.length > 0 && (
          <ul class="picked" aria-label="Documents to import">
            {docs.value.map((p) => (
              <li key={p} title={p}>
                <span>{fileName(p)}</span>
                <button
                  type="button"
                  class="icon"
                  aria-label={`Remove ${fileName(p)}`}
                  onClick={() => (docs.value = docs.value.filter((x) => x !== p))}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      <div class="form-actions">
        <button
          type="submit"
          class="primary"
          disabled={creating.value || blocked || broken !== null}
          aria-describedby={
            broken !== null ? (courseProblem !== null ? "new-course-rule" : "new-course-hint") : undefined
          }
        >
          {creating.value
            ? docs.value.length > 0
              ? "Creating and importing documents…"
              : "Creating…"
            : "Create session"}
        </button>
        {broken !== null && courseProblem === null && !blocked && (
          <span id="new-course-hint" class="dim">
            {broken.message}
          </span>
        )}
        {blocked && (
          <span class="note">
            A recording is running{take ? ` in “${sessionTitle(take)}”` : ""}. Stop it before creating another session.
          </span>
        )}
      </div>
      {error.value && (
        <p class="error" role="alert">
          {error.value}
        </p>
      )}
    </form>
  );
}
