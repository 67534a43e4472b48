// The page's side of its contract with the program. contract.json is made from the program's own
// command table and record writers (a test of the program checks the copy is current), so a change
// to either side alone fails here: the command wrappers of api/commands.ts (names, argument keys and
// types, answer types), the record types of api/types.ts (keys, order, what each field may hold),
// the event-line types (a type for each kind, with the keys its writer writes or its readers
// read), the event subscriptions with their payload types, and the test fake (its commands, the
// arguments it is called with, the shapes it answers).
import { readFileSync } from "node:fs";
import { join } from "node:path";
import ts from "typescript";
import { describe, expect, test } from "vitest";
import { contract, type ContractCommand } from "./contract";
import { FakeProgram } from "./fake_program";

const api = join(import.meta.dirname, "..", "src", "api");
const byName = new Map(contract.commands.map((c) => [c.name, c]));

// ---- api/types.ts as a table of its type aliases, and a checker of JSON values against them

const typesFile = ts.createSourceFile(
  "types.ts",
  readFileSync(join(api, "types.ts"), "utf8"),
  ts.ScriptTarget.Latest,
  true,
);
const aliases = new Map<string, ts.TypeNode>();
typesFile.forEachChild((n) => {
  if (ts.isTypeAliasDeclaration(n)) aliases.set(n.name.text, n.type);
});

// Why `value` is not of the type `node` names, or null when it is. `ordered`: an object's keys
// must come in the order the type declares them (records; event lines are written sorted).
function mismatch(node: ts.TypeNode, value: unknown, at: string, ordered = true): string | null {
  if (ts.isParenthesizedTypeNode(node)) return mismatch(node.type, value, at, ordered);
  if (ts.isUnionTypeNode(node)) {
    const why = node.types.map((t) => mismatch(t, value, at, ordered));
    return why.includes(null) ? null : `${at}: ${JSON.stringify(value)} is none of ${node.getText()}`;
  }
  if (ts.isLiteralTypeNode(node)) {
    if (node.literal.kind === ts.SyntaxKind.NullKeyword) return value === null ? null : `${at}: not null`;
    if (ts.isStringLiteral(node.literal))
      return value === node.literal.text ? null : `${at}: not "${node.literal.text}"`;
  }
  switch (node.kind) {
    case ts.SyntaxKind.StringKeyword:
      return typeof value === "string" ? null : `${at}: not a string`;
    case ts.SyntaxKind.NumberKeyword:
      return typeof value === "number" ? null : `${at}: not a number`;
    case ts.SyntaxKind.BooleanKeyword:
      return typeof value === "boolean" ? null : `${at}: not a boolean`;
  }
  if (ts.isArrayTypeNode(node)) {
    if (!Array.isArray(value)) return `${at}: not a list`;
    for (const [i, v] of value.entries()) {
      const why = mismatch(node.elementType, v, `${at}[${i}]`, ordered);
      if (why) return why;
    }
    return null;
  }
  if (ts.isTypeReferenceNode(node)) {
    const name = node.typeName.getText();
    if (name === "JsonValue") return null;
    const target = aliases.get(name);
    if (target === undefined) return `${at}: types.ts has no type ${name}`;
    return mismatch(target, value, at, ordered);
  }
  if (ts.isTypeLiteralNode(node)) {
    if (typeof value !== "object" || value === null || Array.isArray(value)) return `${at}: not an object`;
    const fields = node.members.filter(ts.isPropertySignature);
    const open = node.members.some(ts.isIndexSignatureDeclaration);
    const got = Object.keys(value);
    const declared = fields.map((f) => f.name.getText());
    const required = fields.filter((f) => f.questionToken === undefined).map((f) => f.name.getText());
    const inOrder = got.join() === declared.filter((k) => got.includes(k)).join();
    if (!open && (ordered ? !inOrder : got.some((k) => !declared.includes(k))))
      return `${at}: keys ${got.join()} against ${declared.join()}`;
    for (const k of required) if (!got.includes(k)) return `${at}: no ${k}`;
    for (const f of fields) {
      const k = f.name.getText();
      if (k in value && f.type) {
        const why = mismatch(f.type, (value as Record<string, unknown>)[k], `${at}.${k}`, ordered);
        if (why) return why;
      }
    }
    return null;
  }
  return `${at}: cannot check ${node.getText()}`;
}

// A type written as text (a contract answer kind), checked against types.ts's names.
function typeNode(text: string): ts.TypeNode {
  const f = ts.createSourceFile("answer.ts", `type Answer = ${text};`, ts.ScriptTarget.Latest, true);
  return (f.statements[0] as ts.TypeAliasDeclaration).type;
}
const answerMismatch = (c: ContractCommand, value: unknown) => mismatch(typeNode(c.answer), value, c.name);

describe("record types", () => {
  test.each(Object.entries(contract.records))(
    "%s holds each of the program's samples, keys in the program's order",
    (name, samples) => {
      const node = aliases.get(name);
      expect(node, `types.ts has no type ${name}`).toBeDefined();
      for (const s of samples) {
        expect(mismatch(node!, s, name)).toBeNull();
        // Every field the type declares is one the program writes.
        const declared = (node as ts.TypeLiteralNode).members
          .filter(ts.isPropertySignature)
          .map((m) => m.name.getText());
        expect(declared).toEqual(Object.keys(s as object));
      }
    },
  );
});

// ---- the event log's lines: a type of types.ts for each kind, found by its "t"

// The string literals a type node allows: "a" | "b" gives both.
function literals(node: ts.TypeNode | undefined): string[] {
  if (node === undefined) return [];
  if (ts.isUnionTypeNode(node)) return node.types.flatMap(literals);
  return ts.isLiteralTypeNode(node) && ts.isStringLiteral(node.literal) ? [node.literal.text] : [];
}

// Kind -> the name of the type for it, over the members of the union `union` names (and the
// unions inside it); members without a literal "t" (the unknown-line fallback) give none.
function kindTypes(union: string): Map<string, string> {
  const out = new Map<string, string>();
  const visit = (node: ts.TypeNode) => {
    if (ts.isParenthesizedTypeNode(node)) return visit(node.type);
    if (ts.isUnionTypeNode(node)) return node.types.forEach(visit);
    if (!ts.isTypeReferenceNode(node)) return;
    const name = node.typeName.getText();
    const target = aliases.get(name);
    if (target === undefined) return;
    if (!ts.isTypeLiteralNode(target)) return visit(target);
    const t = target.members.filter(ts.isPropertySignature).find((m) => m.name.getText() === "t");
    for (const kind of literals(t?.type)) out.set(kind, name);
  };
  visit(aliases.get(union)!);
  return out;
}

const declaredKeys = (name: string) =>
  (aliases.get(name) as ts.TypeLiteralNode).members.filter(ts.isPropertySignature).map((m) => m.name.getText());
const keysOf = (samples: unknown[]) => [...new Set(samples.flatMap((s) => Object.keys(s as object)))].sort();
const sorted = (a: Iterable<string>) => [...a].sort();

describe("event lines", () => {
  const program = kindTypes("ProgramEvent");
  const page = kindTypes("AppendableEvent");

  test("a type for each kind the program writes and each the page writes, and for no other kind", () => {
    expect(sorted(program.keys())).toEqual(sorted(Object.keys(contract.event_lines.program)));
    expect(sorted(page.keys())).toEqual(sorted(Object.keys(contract.event_lines.page)));
    // read_events answers with every one of them.
    expect(sorted(kindTypes("EventLine").keys())).toEqual(sorted([...program.keys(), ...page.keys()]));
  });

  test.each(Object.entries(contract.event_lines.program))(
    "%s: its type holds each line the program writes, with no key the program does not write",
    (kind, samples) => {
      const name = program.get(kind)!;
      for (const s of samples) expect(mismatch(aliases.get(name)!, s, kind, false)).toBeNull();
      expect(sorted(declaredKeys(name))).toEqual(keysOf(samples));
    },
  );

  // The page may write more than the program reads (a position on an update, a highlight's boxes),
  // never less, and each key in the form its readers take.
  test.each(Object.entries(contract.event_lines.page))(
    "%s: the page's type writes every key the program's readers take",
    (kind, samples) => {
      const name = page.get(kind)!;
      for (const s of samples) expect(mismatch(aliases.get(name)!, s, kind, false)).toBeNull();
    },
  );
});

// ---- the five events: each on<T>("name") of api/commands.ts against the payloads the program emits

const commandsFile = ts.createSourceFile(
  "commands.ts",
  readFileSync(join(api, "commands.ts"), "utf8"),
  ts.ScriptTarget.Latest,
  true,
);
const subscriptions = new Map<string, ts.TypeNode>();
const findSubscriptions = (n: ts.Node) => {
  if (
    ts.isCallExpression(n) &&
    ts.isIdentifier(n.expression) &&
    n.expression.text === "on" &&
    n.typeArguments?.length === 1 &&
    ts.isStringLiteral(n.arguments[0])
  ) {
    subscriptions.set(n.arguments[0].text, n.typeArguments[0]);
  }
  n.forEachChild(findSubscriptions);
};
findSubscriptions(commandsFile);

describe("event payloads", () => {
  test("one subscription for each event the program emits, and none for an event it lacks", () => {
    expect(sorted(subscriptions.keys())).toEqual(sorted(Object.keys(contract.event_payloads)));
  });

  test.each(Object.entries(contract.event_payloads))(
    "%s: its payload type holds each payload, with no key the program does not send",
    (event, samples) => {
      const node = subscriptions.get(event)!;
      for (const s of samples) expect(mismatch(node, s, event, false)).toBeNull();
      const target = ts.isTypeReferenceNode(node) ? aliases.get(node.typeName.getText()) : undefined;
      if (target !== undefined && ts.isTypeLiteralNode(target))
        expect(sorted(declaredKeys(node.getText()))).toEqual(keysOf(samples));
    },
  );
});

// ---- api/commands.ts: each call<T>("name", { args }) with what the type checker says of it

type Wrapper = { name: string; answer: string; args: Map<string, Set<string>> };

function wrappers(): Wrapper[] {
  const program = ts.createProgram([join(api, "commands.ts")], {
    strict: true,
    target: ts.ScriptTarget.ES2022,
    noEmit: true,
  });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(join(api, "commands.ts"))!;
  // The wire kinds a TypeScript type can put into JSON: "string", "number[]", "null", ...
  const kinds = (t: ts.Type): string[] => {
    if (t.isUnion()) return [...new Set(t.types.flatMap(kinds))];
    if (t.flags & (ts.TypeFlags.String | ts.TypeFlags.StringLiteral)) return ["string"];
    if (t.flags & (ts.TypeFlags.Number | ts.TypeFlags.NumberLiteral)) return ["number"];
    if (t.flags & (ts.TypeFlags.Boolean | ts.TypeFlags.BooleanLiteral)) return ["boolean"];
    if (t.flags & ts.TypeFlags.Null) return ["null"];
    if (t.flags & ts.TypeFlags.Undefined) return ["undefined"];
    if (checker.isArrayType(t)) return kinds(checker.getTypeArguments(t as ts.TypeReference)[0]).map((k) => `${k}[]`);
    return ["object"];
  };
  const out: Wrapper[] = [];
  const visit = (n: ts.Node) => {
    if (
      ts.isCallExpression(n) &&
      ts.isIdentifier(n.expression) &&
      n.expression.text === "call" &&
      n.typeArguments?.length === 1
    ) {
      const [name, obj] = n.arguments;
      const args = new Map<string, Set<string>>();
      if (obj !== undefined && ts.isObjectLiteralExpression(obj)) {
        for (const p of obj.properties) {
          const at = ts.isShorthandPropertyAssignment(p) ? p.name : ts.isPropertyAssignment(p) ? p.initializer : p;
          args.set(p.name!.getText(), new Set(kinds(checker.getTypeAtLocation(at))));
        }
      }
      out.push({ name: (name as ts.StringLiteral).text, answer: n.typeArguments[0].getText(), args });
    }
    n.forEachChild(visit);
  };
  visit(source);
  return out;
}

const wire: Record<string, string> = {
  string: "string",
  "string[]": "string[]",
  boolean: "boolean",
  u32: "number",
  u64: "number",
  i32: "number",
  f64: "number",
};

describe("command wrappers", () => {
  const found = wrappers();

  test("there is one wrapper for each command of the program, and none for a command it lacks", () => {
    expect(found.map((w) => w.name).sort()).toEqual(contract.commands.map((c) => c.name).sort());
  });

  test.each(contract.commands.map((c) => [c.name, c] as const))(
    "%s sends the program's argument keys and types and expects its answer",
    (name, c) => {
      const w = found.find((x) => x.name === name)!;
      expect(w.answer).toBe(c.answer);
      expect([...w.args.keys()].sort()).toEqual(c.args.map((a) => a.key).sort());
      for (const a of c.args) {
        if (a.type === "json") continue;
        const sent = [...w.args.get(a.key)!].filter((k) => k !== "undefined" || !a.optional);
        const allowed = a.optional ? [wire[a.type], "null"] : [wire[a.type]];
        expect(
          sent.every((k) => allowed.includes(k)),
          `${name}.${a.key} sends ${sent.join(" | ")}`,
        ).toBe(true);
        expect(sent).toContain(wire[a.type]);
      }
    },
  );
});

// ---- the test fake: only the program's commands, answered in the program's shapes

describe("test fake", () => {
  type Step = [string, (seen: Record<string, unknown>) => Record<string, unknown>];
  const marker = { t: "marker", timestamp_ms: 5, marker: "📍", note: "" };
  // Every command the fake answers, in an order in which each can succeed.
  const script: Step[] = [
    ["root_dir", () => ({})],
    ["get_transcription_settings", () => ({})],
    ["set_transcription_provider", () => ({ provider: "whisper" })],
    ["create_session", () => ({ course: "Physics", documentPaths: ["/home/student/Week 1.pdf"], name: null })],
    ["list_courses", () => ({})],
    ["list_sessions", () => ({ course: "Physics" })],
    [
      "open_session",
      (s) => ({ course: "Physics", sessionId: (s.create_session as { session_id: string }).session_id }),
    ],
    ["current_session", () => ({})],
    ["add_documents", () => ({ documentPaths: ["/home/student/Week 2.pptx"] })],
    ["append_event", () => ({ event: marker })],
    ["read_events", () => ({})],
    ["audio_info", () => ({})],
    ["start_recording", () => ({ fresh: true })],
    ["recording_state", () => ({})],
    ["current_time_ms", () => ({})],
    ["pause_recording", () => ({})],
    ["resume_recording", () => ({})],
    ["stop_recording", () => ({})],
    ["import_audio", () => ({ sourcePath: "/home/student/lecture.mp3" })],
    ["reveal_in_folder", (s) => ({ path: s.current_session as string })],
    ["open_external_url", () => ({ url: "https://www.libreoffice.org/download/" })],
    ["libreoffice_available", () => ({})],
    ["xfa_flattener_available", () => ({})],
    ["detect_mcp_hosts", () => ({})],
    ["install_mcp_connector", () => ({ hostId: "cursor" })],
    ["uninstall_mcp_connector", () => ({ hostId: "cursor" })],
    ["search_index_status", () => ({})],
    ["build_search_index", () => ({})],
    ["search_hybrid", () => ({ query: "light", course: null, topK: null, include: null })],
    ["list_whisper_models", () => ({})],
    ["any_whisper_model_present", () => ({})],
    ["download_whisper_model", () => ({ modelName: "ggml-base.en.bin" })],
    ["start_transcription", () => ({ backend: "whisper", clerkToken: null, proxyUrl: null })],
    ["transcription_state", () => ({})],
    ["stop_transcription", () => ({})],
    ["clerk_token_response", () => ({ nonce: 1, token: "t" })],
    ["delete_whisper_model", () => ({ modelName: "ggml-base.en.bin" })],
    ["export_json", () => ({})],
    ["export_markdown", () => ({})],
    [
      "delete_session",
      (s) => ({ course: "Physics", sessionId: (s.create_session as { session_id: string }).session_id }),
    ],
  ];

  test("answers only commands the program has, each in the program's answer shape", async () => {
    const fake = new FakeProgram();
    const own = Object.keys((fake as unknown as { commands: Record<string, unknown> }).commands).filter(
      (k) => !k.startsWith("plugin:"),
    );
    expect(
      own.filter((k) => !byName.has(k)),
      "commands the program lacks",
    ).toEqual([]);
    expect(
      own.filter((k) => !script.some(([c]) => c === k)),
      "commands this test does not call",
    ).toEqual([]);
    const seen: Record<string, unknown> = {};
    for (const [cmd, args] of script) {
      const c = byName.get(cmd)!;
      const sent = args(seen);
      expect(Object.keys(sent).sort(), `${cmd}'s arguments`).toEqual(c.args.map((a) => a.key).sort());
      seen[cmd] = await fake.invoke(cmd, sent);
      expect(answerMismatch(c, seen[cmd])).toBeNull();
    }
  });

  test("offers the program's model catalogue", async () => {
    const fake = new FakeProgram();
    expect(await fake.invoke("list_whisper_models", {})).toEqual(contract.catalogue);
  });
});
