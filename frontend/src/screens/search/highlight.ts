// Which words of a result to mark: the words the query asks for, found in the text as the index
// finds them (runs of letters and digits, in any letter case).

const operators = new Set(["AND", "OR", "XOR", "NEAR", "ADJ"]);
const wordRun = /[\p{L}\p{N}\p{M}]+/gu;
// A field clause, a phrase, a parenthesis, or a run of anything else up to a blank.
const token = /[a-z_]+:(?:"[^"]*"|\S*)|-?"[^"]*"?|[()]|[^\s()"]+/g;

// The words a query searches the text for. Operators in capitals and field clauses
// (course:..., session_id:"...") match no word of the text; what follows NOT (a word, a phrase or
// a bracketed group) or a leading "-" is asked to be absent. None of those is marked.
export function queryWords(query: string): Set<string> {
  const out = new Set<string>();
  const tokens = query.match(token) ?? [];
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    if (/^[a-z_]+:/.test(t) || operators.has(t) || t === "(" || t === ")") continue;
    if (t === "NOT") {
      if (tokens[i + 1] === "(") {
        let depth = 0;
        for (i++; i < tokens.length; i++) {
          if (tokens[i] === "(") depth++;
          else if (tokens[i] === ")" && --depth === 0) break;
        }
      } else i++;
      continue;
    }
    if (t.startsWith("-")) continue;
    for (const m of t.matchAll(wordRun)) out.add(m[0].toLowerCase());
  }
  return out;
}

export type Piece = { text: string; mark: boolean };

export function markWords(text: string, words: Set<string>): Piece[] {
  const out: Piece[] = [];
  let at = 0;
  const push = (t: string, mark: boolean) => {
    if (t === "") return;
    const last = out[out.length - 1];
    if (last !== undefined && last.mark === mark) last.text += t;
    else out.push({ text: t, mark });
  };
  if (words.size > 0) {
    for (const m of text.matchAll(wordRun)) {
      if (!words.has(m[0].toLowerCase())) continue;
      push(text.slice(at, m.index), false);
      push(m[0], true);
      at = m.index + m[0].length;
    }
  }
  push(text.slice(at), false);
  return out;
}
