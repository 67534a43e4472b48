// The three states every list has besides its content.
import type { ComponentChildren } from "preact";
import type { Loadable } from "../state/loadable";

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

export function Failure({
  text,
  onRetry,
  children,
}: {
  text: string;
  onRetry?: () => void;
  children?: ComponentChildren;
}) {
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

// A list that is loading, failed with the program's text (with a retry), empty, or there.
export function ListStates<T>({
  value,
  loading,
  failure,
  onRetry,
  empty,
  children,
}: {
  value: Loadable<T[]>;
  loading: string;
  failure: string;
  onRetry: () => void;
  empty: ComponentChildren;
  children: (items: T[]) => ComponentChildren;
}) {
  if (value.state === "loading") return <Loading>{loading}</Loading>;
  if (value.state === "error")
    return (
      <Failure text={value.error} onRetry={onRetry}>
        {failure}
      </Failure>
    );
  if (value.value.length === 0) return <Empty>{empty}</Empty>;
  return <>{children(value.value)}</>;
}
