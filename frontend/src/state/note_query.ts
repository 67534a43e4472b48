// The search's word rule and query language, applied in the page to passages the index does not
// hold (the notes typed with a marker), so that a query finds them exactly as it finds what the
// index holds.
//
// Words: maximal runs of letters (Unicode Alphabetic) and digits (Nd, Nl, No), lower-cased with
// the full mapping; a run of 40 bytes or more (UTF-8, as written) is left out and takes no
// place, so the words on either side of it stand next to each other.
//
// Query: every form the program's parser reads, with the same meaning for whether a passage
// matches: words (any of them by default; a word joined by other characters, as in foo_bar,
// stands for a phrase), "phrases" (straight or curly quotes, an unclosed one runs to the end),
// +required and -excluded clauses, AND, OR, NOT and AND NOT in capitals, parentheses, and the
// fields course:, session_id:, source:, doc_id: (exact values, one field's values OR-ed, fields
// AND-ed, a query of filters alone taking every passage they allow) and text:. A query the
// program refuses (an operator without a side, groups nested too deep) matches nothing here;
// the program's refusal is what the screen shows.

// Words of this many bytes or more are not indexed.
const maxWordBytes = 40;
const maxNesting = 64;

const wordRun = /[\p{Alphabetic}\p{Nd}\p{Nl}\p{No}]+/gu;
const utf8 = new TextEncoder();

// The words of a text, as the index keeps them, in text order.
export function indexWords(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(wordRun)) {
    const w = m[0];
    // A UTF-16 unit is at most 3 bytes, so only a long run needs measuring.
    if (w.length * 3 >= maxWordBytes && utf8.encode(w).length >= maxWordBytes) continue;
    out.push(w.toLowerCase());
  }
  return out;
}

export type QueryField = "course" | "session_id" | "source" | "doc_id";

// What a passage offers a query: its words in order and its stored fields.
export type Passage = { words: readonly string[]; fields: Readonly<Record<QueryField, string>> };

type Node =
  | { k: "words"; words: string[] }
  | { k: "field"; field: QueryField; value: string }
  | { k: "any" | "all"; kids: Node[] }
  | { k: "maybe" | "not" | "filter"; left: Node; right: Node }
  | { k: "nothing" };

// Nothing at all: a clause without a word (as opposed to one that matches nothing).
type Clause = Node | null;

type Sign = "none" | "required" | "excluded";
type Token =
  | { kind: "clause"; sign: Sign; node: Clause; field: QueryField | null }
  | { kind: "open"; sign: Sign }
  | { kind: "close" | "and" | "or" | "not" };

class Refused extends Error {}

// Unicode White_Space, as the program's parser separates clauses.
// eslint-disable-next-line no-control-regex
const whiteSpace = /^[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]$/;
const isQuote = (c: string) => c === '"' || c === "\u201c" || c === "\u201d";
const fieldNames = new Set<string>(["course", "session_id", "source", "doc_id"]);

function wordsNode(text: string): Clause {
  const words = indexWords(text);
  return words.length === 0 ? null : { k: "words", words };
}

function lex(text: string): Token[] {
  const chars = Array.from(text);
  const out: Token[] = [];
  let i = 0;
  let pending: Sign | null = null;
  const quoted = (): string => {
    const start = i;
    while (i < chars.length) if (isQuote(chars[i++])) return chars.slice(start, i - 1).join("");
    return chars.slice(start).join("");
  };
  while (i < chars.length) {
    const c = chars[i];
    if (whiteSpace.test(c)) {
      i++;
      continue;
    }
    if (c === "(" || c === ")") {
      i++;
      out.push(c === "(" ? { kind: "open", sign: pending ?? "none" } : { kind: "close" });
      pending = null;
      continue;
    }
    if (isQuote(c)) {
      i++;
      const sign = pending ?? "none";
      pending = null;
      out.push({ kind: "clause", sign, node: wordsNode(quoted()), field: null });
      continue;
    }
    const start = i;
    while (i < chars.length && !whiteSpace.test(chars[i]) && !isQuote(chars[i]) && chars[i] !== "(" && chars[i] !== ")")
      i++;
    let chunk = chars.slice(start, i).join("");
    let sign: Sign = "none";
    if (chunk[0] === "+" || chunk[0] === "-") {
      sign = chunk[0] === "+" ? "required" : "excluded";
      chunk = chunk.slice(1);
    }
    pending = null;
    if (chunk === "") {
      if (sign !== "none" && i < chars.length && (chars[i] === "(" || isQuote(chars[i]))) pending = sign;
      continue;
    }
    if (sign === "none" && (chunk === "AND" || chunk === "OR" || chunk === "NOT")) {
      out.push({ kind: chunk === "AND" ? "and" : chunk === "OR" ? "or" : "not" });
      continue;
    }
    const colon = chunk.indexOf(":");
    const name = colon < 0 ? "" : chunk.slice(0, colon);
    if (name === "text" || fieldNames.has(name)) {
      let value = chunk.slice(colon + 1);
      if (value === "" && i < chars.length && isQuote(chars[i])) {
        i++;
        value = quoted();
      }
      if (name === "text") out.push({ kind: "clause", sign, node: wordsNode(value), field: null });
      else
        out.push({
          kind: "clause",
          sign,
          node: { k: "field", field: name as QueryField, value },
          field: name as QueryField,
        });
      continue;
    }
    out.push({ kind: "clause", sign, node: wordsNode(chunk), field: null });
  }
  return out;
}

function combine(k: "any" | "all", clauses: Clause[]): Clause {
  const kids: Node[] = [];
  for (const c of clauses) {
    if (c === null) continue;
    if (c.k === k) kids.push(...c.kids);
    else kids.push(c);
  }
  if (kids.length === 0) return null;
  return kids.length === 1 ? kids[0] : { k, kids };
}

class Parser {
  private i = 0;
  private readonly toks: Token[];

  constructor(tokens: Token[]) {
    // A closing parenthesis without its opening one is dropped, as an unclosed group runs to the
    // end.
    let depth = 0;
    this.toks = tokens.filter((t) => {
      if (t.kind === "open") depth++;
      if (t.kind !== "close") return true;
      if (depth === 0) return false;
      depth--;
      return true;
    });
  }

  run(): Clause {
    return this.anyOf(0);
  }

  private at(kind: Token["kind"]): boolean {
    return this.i < this.toks.length && this.toks[this.i].kind === kind;
  }

  private anyOf(depth: number): Clause {
    const sides = [this.allOf(depth)];
    while (this.at("or")) {
      this.i++;
      const right = this.allOf(depth);
      if (sides[sides.length - 1] === null || right === null) throw new Refused();
      sides.push(right);
    }
    return combine("any", sides);
  }

  // Left to right, consecutive ANDs and NOTs gathered.
  private allOf(depth: number): Clause {
    let required: Clause[] = [this.sequence(depth)];
    let excluded: Clause[] = [];
    const closeExcluded = () => {
      if (excluded.length === 0) return;
      required = [
        {
          k: "not",
          left: combine("all", required) ?? { k: "nothing" },
          right: combine("any", excluded) ?? { k: "nothing" },
        },
      ];
      excluded = [];
    };
    for (;;) {
      let negate = false;
      if (this.at("and")) {
        this.i++;
        if (this.at("not")) {
          this.i++;
          negate = true;
        }
      } else if (this.at("not")) {
        this.i++;
        negate = true;
      } else break;
      const right = this.sequence(depth);
      if (required[required.length - 1] === null || right === null) throw new Refused();
      if (negate) excluded.push(right);
      else {
        closeExcluded();
        required.push(right);
      }
    }
    closeExcluded();
    return combine("all", required);
  }

  // Adjacent clauses: optional ones OR-ed, +required ones AND-ed, -excluded ones taken out;
  // field filters restrict the result.
  private sequence(depth: number): Clause {
    const optional: Clause[] = [];
    const required: Clause[] = [];
    const excluded: Clause[] = [];
    const filters = new Map<QueryField, Clause[]>();
    for (;;) {
      let sign: Sign;
      let node: Clause;
      let field: QueryField | null = null;
      if (this.at("clause")) {
        const t = this.toks[this.i++] as Extract<Token, { kind: "clause" }>;
        ({ sign, node, field } = t);
      } else if (this.at("open")) {
        sign = (this.toks[this.i++] as Extract<Token, { kind: "open" }>).sign;
        if (depth + 1 > maxNesting) throw new Refused();
        node = this.anyOf(depth + 1);
        if (this.at("close")) this.i++;
      } else break;
      if (node === null) continue;
      if (sign === "excluded") excluded.push(node);
      else if (field !== null) filters.set(field, [...(filters.get(field) ?? []), node]);
      else if (sign === "required") required.push(node);
      else optional.push(node);
    }
    const must = combine("all", required);
    const may = combine("any", optional);
    let weighted: Clause = must !== null && may !== null ? { k: "maybe", left: must, right: may } : (must ?? may);
    if (filters.size > 0) {
      const filter = combine(
        "all",
        [...filters.values()].map((f) => combine("any", f)),
      )!;
      weighted = weighted === null ? filter : { k: "filter", left: weighted, right: filter };
    }
    if (excluded.length > 0) {
      // Only exclusions: nothing is asked for, so nothing is found.
      weighted = weighted === null ? { k: "nothing" } : { k: "not", left: weighted, right: combine("any", excluded)! };
    }
    return weighted;
  }
}

function hasPhrase(words: readonly string[], phrase: string[]): boolean {
  const last = words.length - phrase.length;
  outer: for (let at = 0; at <= last; at++) {
    for (let j = 0; j < phrase.length; j++) if (words[at + j] !== phrase[j]) continue outer;
    return true;
  }
  return false;
}

function matches(n: Node, p: Passage): boolean {
  switch (n.k) {
    case "words":
      return n.words.length === 1 ? p.words.includes(n.words[0]) : hasPhrase(p.words, n.words);
    case "field":
      return p.fields[n.field] === n.value;
    case "any":
      return n.kids.some((c) => matches(c, p));
    case "all":
      return n.kids.every((c) => matches(c, p));
    case "maybe":
      return matches(n.left, p);
    case "filter":
      return matches(n.left, p) && matches(n.right, p);
    case "not":
      return matches(n.left, p) && !matches(n.right, p);
    case "nothing":
      return false;
  }
}

// The words a match is asked for (not those it must lack), for ranking.
function wanted(n: Node, into: Set<string>): void {
  if (n.k === "words") for (const w of n.words) into.add(w);
  else if (n.k === "any" || n.k === "all") for (const c of n.kids) wanted(c, into);
  else if (n.k === "maybe") {
    wanted(n.left, into);
    wanted(n.right, into);
  } else if (n.k === "filter" || n.k === "not") wanted(n.left, into);
}

export type NoteQuery = {
  // Whether the passage matches, and how many of the asked-for words it holds (0 when not).
  score(p: Passage): number | null;
};

// The query read once, to be tried on many passages. A query that matches nothing (empty, only
// exclusions, or one the program refuses) gives a query that matches no passage.
export function parseNoteQuery(text: string): NoteQuery {
  let root: Clause;
  try {
    root = new Parser(lex(text)).run();
  } catch (e) {
    if (!(e instanceof Refused)) throw e;
    root = null;
  }
  if (root === null) return { score: () => null };
  const words = new Set<string>();
  wanted(root, words);
  const tree = root;
  return {
    score: (p) => {
      if (!matches(tree, p)) return null;
      let n = 0;
      for (const w of words) if (p.words.includes(w)) n++;
      return n;
    },
  };
}
