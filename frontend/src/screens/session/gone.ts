// A session that is no longer on disk (deleted here or elsewhere, while a link, a search result or
// the address bar still named it) is said in plain words; the program's text carries the folder's
// full path, which means nothing to a student.
export const goneText = "This session was deleted.";

export function isSessionGone(error: string): boolean {
  return error.startsWith("session not found: ");
}
