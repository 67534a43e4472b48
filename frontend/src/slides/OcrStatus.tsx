// What the deck says under the slide about recognising the text of picture slides: how a
// recognition runs or ended, and the shown slide's recognised text with the button that
// recognises it (again).
import type { DeckOcr, OcrJob } from "./ocr";

export function OcrStatus({
  job,
  page,
  onRetry,
  onCancel,
}: {
  job: OcrJob;
  page: number;
  onRetry: () => void;
  onCancel: () => void;
}) {
  if (job.state === "starting") {
    return (
      <div class="ocr-status" role="status">
        <span class="spinner" aria-hidden="true" /> Starting the text recogniser…
        <button type="button" class="secondary small" onClick={onCancel}>
          Cancel
        </button>
      </div>
    );
  }
  if (job.state === "running") {
    const many = job.pages.length > 1;
    const label = job.checking
      ? `Looking for picture slides: slide ${job.current} of ${job.pages.length}`
      : `Recognising the text of slide ${job.current}${many ? ` (${job.done + 1} of ${job.pages.length})` : ""}…`;
    const value = many ? (job.done + (job.checking ? 0 : job.progress)) / job.pages.length : job.progress;
    return (
      <div class="ocr-status" role="status">
        <span>{label}</span>
        <progress max={1} value={value} aria-label="Recognition progress" />
        <button type="button" class="secondary small" onClick={onCancel}>
          Cancel
        </button>
      </div>
    );
  }
  if (job.state === "failed") {
    return (
      <div class="ocr-status" role="alert">
        <span class="error">
          {job.page !== null ? `Slide ${job.page} could not be recognised: ` : ""}
          {job.error}
        </span>
        <button type="button" class="small" onClick={onRetry}>
          Try again
        </button>
      </div>
    );
  }
  if (job.state === "finished") {
    const parts: string[] = [];
    if (job.recognised.length > 0)
      parts.push(
        `Recognised the text of ${job.recognised.length === 1 ? `slide ${job.recognised[0]}` : `${job.recognised.length} slides`}; search finds it after the next index build.`,
      );
    if (job.empty.includes(page)) parts.push(`No text was found on slide ${page}.`);
    else if (job.empty.length > 0)
      parts.push(
        `No text was found on ${job.empty.length === 1 ? `slide ${job.empty[0]}` : `${job.empty.length} slides`}.`,
      );
    if (parts.length === 0) parts.push("Every slide already has text.");
    return (
      <p class="ocr-status ok" role="status">
        {parts.join(" ")}
      </p>
    );
  }
  return null;
}

export function SlideText({ ocr, page, hasText }: { ocr: DeckOcr; page: number; hasText: boolean | null }) {
  const text = ocr.textOf(page);
  const busy = ocr.job.value.state === "starting" || ocr.job.value.state === "running";
  if (hasText !== false) return null;
  return (
    <div class="slide-text">
      {text !== undefined ? (
        <details>
          <summary>Recognised text of slide {page}</summary>
          <p class="recognised">{text}</p>
        </details>
      ) : (
        <p class="dim">
          This slide is a picture: its text cannot be selected or found by search until it is recognised.
        </p>
      )}
      <button type="button" class="small" disabled={busy} onClick={() => void ocr.recognise(page)}>
        {text !== undefined ? "Recognise again" : "Recognise text"}
      </button>
    </div>
  );
}
