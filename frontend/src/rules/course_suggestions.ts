// The courses the create form offers: every course folder the program lists, except one known to
// hold no session (an earlier version could leave an empty course folder behind after a refused
// create; offering it would suggest a course that was never made).
import type { CourseEntry } from "../state/library";
import { valueOf } from "../state/loadable";

export function courseSuggestions(entries: readonly CourseEntry[]): string[] {
  return entries.filter((c) => valueOf(c.sessions.value)?.length !== 0).map((c) => c.name);
}
