// The rules the program holds a new session's course name to, in the order it checks them, with
// the words the create form shows for each. The program makes a folder of the course, and of the
// session id it builds from the course and the time, so both names must suit a file name on
// every system. tests/shared/course_name_rules.json is run through this table and through the
// program's own check, so the two say the same.

// Rule ids as the program's refusals name them (see the case list).
export type CourseRule = "empty" | "bytes" | "length" | "dots" | "leading-dot" | "character" | "control" | "reserved";

export type BrokenRule = { rule: CourseRule; message: string };

// Bytes of UTF-8 in a folder name.
export const kMaxCourseBytes = 128;
// The session folder is "<course, one character each>_YYYY-MM-DD_HHMMSS" and may have 128 bytes.
export const kMaxCourseChars = kMaxCourseBytes - "_2025-01-31_235959".length;

// Unicode White_Space, which the program trims (String.prototype.trim differs: it trims U+FEFF and
// keeps U+0085).
const kWhiteSpace = new Set([
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
  0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000,
]);
const kForbidden = new Set(["\0", '"', "*", "/", ":", "<", ">", "?", "\\", "|"]);

function isControl(c: string): boolean {
  const cp = c.codePointAt(0)!;
  return cp >= 0x01 && cp <= 0x1f;
}

export function trimCourse(value: string): string {
  const cps = [...value];
  let a = 0;
  let b = cps.length;
  while (a < b && kWhiteSpace.has(cps[a].codePointAt(0)!)) a++;
  while (b > a && kWhiteSpace.has(cps[b - 1].codePointAt(0)!)) b--;
  return cps.slice(a, b).join("");
}

function utf8Bytes(s: string): number {
  return new TextEncoder().encode(s).length;
}

// The device names Windows keeps, judged on the part before the first dot.
function reservedHead(value: string): string | null {
  const head = value.split(".")[0];
  const upper = head.replace(/[a-z]/g, (c) => c.toUpperCase());
  if (["CON", "PRN", "AUX", "NUL"].includes(upper)) return head;
  if (/^(COM|LPT)[1-9]$/.test(upper)) return head;
  return null;
}

function shownCharacter(c: string): string {
  return c === "\0" ? "an invisible null character" : c;
}

// A name that keeps what the student typed but passes the rules, when there is an obvious one.
function suggestion(value: string): string | null {
  const fixed = [...value].map((c) => (kForbidden.has(c) ? "-" : isControl(c) ? " " : c)).join("");
  const clean = trimCourse(fixed.replace(/^\.+/, ""));
  return clean !== "" && clean !== value && checkCourse(clean) === null ? clean : null;
}

function withSuggestion(message: string, value: string): string {
  const s = suggestion(value);
  return s === null ? message : `${message} Use ${s} instead.`;
}

// The first rule the course breaks, or null when the program will accept it.
export function checkCourse(course: string): BrokenRule | null {
  const v = trimCourse(course);
  if (v === "") return { rule: "empty", message: "Type a course name, or pick one of your courses." };
  const chars = [...v];
  const bytes = utf8Bytes(v);
  const tooManyChars = `A course name can have at most ${kMaxCourseChars} characters; this one has ${chars.length}.`;
  if (bytes > kMaxCourseBytes) {
    return {
      rule: "bytes",
      message:
        chars.length > kMaxCourseChars
          ? tooManyChars
          : `A course name can take at most ${kMaxCourseBytes} bytes, and letters such as é or emoji take two to four each; this one takes ${bytes}.`,
    };
  }
  if (v === "." || v === "..") return { rule: "dots", message: `A course name cannot be ${v} alone.` };
  if (v.startsWith("."))
    return { rule: "leading-dot", message: withSuggestion("A course name cannot start with a dot.", v) };
  for (const c of chars) {
    if (kForbidden.has(c)) {
      return { rule: "character", message: withSuggestion(`A course name cannot contain ${shownCharacter(c)}.`, v) };
    }
    if (isControl(c)) {
      return {
        rule: "control",
        message: withSuggestion("A course name cannot contain tabs, line breaks or other control characters.", v),
      };
    }
  }
  const head = reservedHead(v);
  if (head !== null) {
    return {
      rule: "reserved",
      message: `Windows keeps the name ${head} for a device; add a word to it, e.g. ${head} course.`,
    };
  }
  if (chars.length > kMaxCourseChars) return { rule: "length", message: tooManyChars };
  return null;
}
