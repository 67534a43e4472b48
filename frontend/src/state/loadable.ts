// A list or record that is being fetched, has failed with the program's text, or is there.
import { errorText } from "../util/format";

export type Loadable<T> = { state: "loading" } | { state: "error"; error: string } | { state: "ready"; value: T };

export const loading: Loadable<never> = { state: "loading" };
export const ready = <T>(value: T): Loadable<T> => ({ state: "ready", value });
export const failed = (e: unknown): Loadable<never> => ({ state: "error", error: errorText(e) });

export function valueOf<T>(l: Loadable<T>): T | undefined {
  return l.state === "ready" ? l.value : undefined;
}
