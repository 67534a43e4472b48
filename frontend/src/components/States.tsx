// The three states every list has besides its content.
import type { ComponentChildren } from "preact";

export function Loading({ children }: { children: ComponentChildren }) {
  return (
    <p class="state loading" role="status">
      <span class="spinner" aria-hidden="true" />
      {children}
    </p>
  );
}

export function Empty({ children }: { children: ComponentChildren }) {
  return <p class="state empty">{children}</p>;
}

export function Failure({ text, onRetry, children }: { text: string; onRetry?: () => void; children?: ComponentChildren }) {
  return (
    <div class="state failure" role="alert">
      <p class="error">
        {children}
        {children ? ": " : ""}
        {text}
      </p>
      {onRetry && (
        <button type="button" class="small" onClick={onRetry}>
          Try again
        </button>
      )}
    </div>
  );
}
