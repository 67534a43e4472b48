// Calls `onVisible` once, when the element first scrolls into view (at once where the page has
// no IntersectionObserver). One observer serves every row.
import { useEffect, useRef } from "preact/hooks";

const waiting = new Map<Element, () => void>();
let observer: IntersectionObserver | null = null;

function shared(): IntersectionObserver | null {
  if (typeof IntersectionObserver === "undefined") return null;
  observer ??= new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        const cb = waiting.get(e.target);
        waiting.delete(e.target);
        observer?.unobserve(e.target);
        cb?.();
      }
    },
    { rootMargin: "400px 0px" },
  );
  return observer;
}

export function useInView<T extends Element>(onVisible: () => void) {
  const ref = useRef<T>(null);
  const latest = useRef(onVisible);
  latest.current = onVisible;
  useEffect(() => {
    const el = ref.current;
    if (el === null) return;
    const o = shared();
    if (o === null) {
      latest.current();
      return;
    }
    waiting.set(el, () => latest.current());
    o.observe(el);
    return () => {
      waiting.delete(el);
      o.unobserve(el);
    };
  }, []);
  return ref;
}
