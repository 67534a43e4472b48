// The create form's course rules against the case list the program's own check runs too
// (tests/store/sessions_test.cpp), and the words the student reads for each rule.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { checkCourse, kMaxCourseChars } from "../src/rules/names";

type Case = { course: string; repeat?: number; suffix?: string; rule: string | null };
const list = JSON.parse(
  readFileSync(join(import.meta.dirname, "..", "..", "tests", "shared", "course_name_rules.json"), "utf8"),
) as { cases: Case[] };
const expand = (c: Case) => c.course.repeat(c.repeat ?? 1) + (c.suffix ?? "");

describe("course rules", () => {
  test.each(list.cases.map((c) => [JSON.stringify(expand(c)).slice(0, 40), c] as const))("%s", (_, c) => {
    expect(checkCourse(expand(c))?.rule ?? null).toBe(c.rule);
  });

  test("the student reads the limit, the count and a way out in plain words", () => {
    const rows: [string, string][] = [
      ["a".repeat(117), `A course name can have at most ${kMaxCourseChars} characters; this one has 117.`],
      ["a".repeat(140), `A course name can have at most ${kMaxCourseChars} characters; this one has 140.`],
      [
        "é".repeat(70),
        "A course name can take at most 128 bytes, and letters such as é or emoji take two to four each; this one takes 140.",
      ],
      ["2025/26", "A course name cannot contain /. Use 2025-26 instead."],
      ["  Bio: cells ", "A course name cannot contain :. Use Bio- cells instead."],
      [".NET", "A course name cannot start with a dot. Use NET instead."],
      ["a\tb", "A course name cannot contain tabs, line breaks or other control characters. Use a b instead."],
      ["..", "A course name cannot be .. alone."],
      ["Lpt1.x", "Windows keeps the name Lpt1 for a device; add a word to it, e.g. Lpt1 course."],
      // No suggestion that would break another rule.
      ["/".repeat(3), "A course name cannot contain /. Use --- instead."],
      ["a".repeat(111) + "/", "A course name cannot contain /."],
    ];
    for (const [course, message] of rows) expect(checkCourse(course)?.message, course).toBe(message);
  });
});
