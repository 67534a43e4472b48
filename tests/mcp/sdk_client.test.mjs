// tessaverdin-mcp driven by the official MCP client library over stdio: the handshake, the tool
// catalogue, every tool on a small tree in the desktop program's formats, the error results,
// and a clean exit when the client closes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { CallToolResultSchema, McpError } from '@modelcontextprotocol/sdk/types.js';

const here = dirname(fileURLToPath(import.meta.url));
const server = process.env.TV_MCP_SERVER;

// Event lines are generic values: compact, keys in ascending order at every level.
function sorted(v) {
  if (Array.isArray(v)) return v.map(sorted);
  if (v && typeof v === 'object') {
    return Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted(v[k])]));
  }
  return v;
}

function writeTree(home) {
  const root = join(home, 'Tessaverdin');
  const session = (course, id, date, documents) => {
    const dir = join(root, course, id);
    mkdirSync(dir, { recursive: true });
    // session.json: pretty, record keys in declaration order.
    const meta = {
      session_id: id, course, date, created_at: `${date}T09:15:00+01:00`, audio_file: 'audio.wav',
      documents, uuid: '5b1f0c3e-8a2d-4e71-9c44-0f6b2d8e1a37', name: '',
    };
    writeFileSync(join(dir, 'session.json'), JSON.stringify(meta, null, 2));
    return dir;
  };
  const events = (dir, list) =>
    writeFileSync(join(dir, 'events.jsonl'), list.map((e) => JSON.stringify(sorted(e)) + '\n').join(''));

  const doc = {
    id: 'doc_0', title: 'Thermodynamics', original_filename: 'thermo.pdf', pdf_filename: 'thermo.pdf',
    kind: 'pdf', viewable: true, error: null,
  };
  const a = session('Physics', '2024-04-02_101500', '2024-04-02', [doc]);
  writeFileSync(join(a, 'thermo.pdf'), '%PDF-1.4\n%%EOF\n');
  writeFileSync(join(a, 'thermo.pdf.text.json'), JSON.stringify({
    doc_id: 'doc_0', source_filename: 'thermo.pdf',
    pages: [{ index: 1, text: 'Entropy always increases' }, { index: 2, text: 'Heat engines' }],
  }, null, 2));
  writeFileSync(join(a, 'export.md'), '# Thermodynamics\n\nEntropy \u2014 notes\n');
  events(a, [
    { t: 'recording_start', timestamp_ms: 0, sample_rate: 48000, channels: 1, sample_format: 'f32' },
    { t: 'transcript', text: 'Entropy is a measure of disorder', timestamp_ms: 1200, end_ms: 4800, source: 'whisper' },
    { t: 'marker', marker: '\u2b50', note: 'exam entropy question', timestamp_ms: 5000, slide_page: 1 },
    {
      t: 'slide_annotation', annotation_id: 'a1', kind: 'highlight', document_id: 'doc_0', slide_page: 1,
      geometry: { content: 'always increases', x: 0.1 }, style: { color: 'yellow' }, timestamp_ms: 6000,
    },
    { t: 'slide_annotation_update', annotation_id: 'a1', style: { color: 'orange' } },
  ]);
  session('Physics', '2024-03-28_090000', '2024-03-28', []);
  return root;
}

let home;
let client;
let transport;
let exitCode;

before(async () => {
  assert.ok(server, 'TV_MCP_SERVER names the built server');
  home = mkdtempSync(join(tmpdir(), 'tv-mcp-sdk-'));
  writeTree(home);
  transport = new StdioClientTransport({ command: server, args: [], env: { HOME: home }, stderr: 'pipe' });
  client = new Client({ name: 'tessaverdin-test-client', version: '1.0.0' });
  await client.connect(transport);
  // The transport keeps its child private; the exit code is what this test is about.
  exitCode = new Promise((resolve) => transport._process.once('exit', (code) => resolve(code)));
});

after(() => {
  rmSync(home, { recursive: true, force: true });
});

const text = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
};

const call = async (name, args) => client.callTool({ name, arguments: args });

test('handshake names the server and its tools capability', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'tessaverdin-mcp', version: process.env.TV_PROGRAM_VERSION });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
});

test('tool list is the catalogue', async () => {
  const golden = JSON.parse(readFileSync(join(here, 'golden', 'tools_list_reply.jsonl'), 'utf8'));
  const { tools } = await client.listTools();
  assert.deepEqual(tools, golden.result.tools);
  assert.equal(tools.length, 9);
});

test('every tool answers on the fixture tree', async () => {
  const s = { course: 'Physics', session_id: '2024-04-02_101500' };
  assert.deepEqual(JSON.parse(text(await call('list_courses', {}))), ['Physics']);

  const sessions = JSON.parse(text(await call('list_sessions', { course: 'Physics' })));
  assert.deepEqual(sessions.map((x) => x.session_id), ['2024-04-02_101500', '2024-03-28_090000']);

  const full = JSON.parse(text(await call('get_session', s)));
  assert.equal(full.events.length, 5);
  assert.equal(full.session.documents[0].title, 'Thermodynamics');

  assert.deepEqual(JSON.parse(text(await call('list_session_documents', s))), [
    { id: 'doc_0', kind: 'pdf', num_pages: 2, title: 'Thermodynamics', viewable: true },
  ]);

  assert.equal(text(await call('get_slide_text', { ...s, doc_id: 'doc_0', page: 2 })), 'Heat engines');
  assert.equal(text(await call('get_slide_text', { ...s, doc_id: 'doc_0' })),
    '--- Slide 1 ---\nEntropy always increases\n\n--- Slide 2 ---\nHeat engines\n\n');

  assert.deepEqual(JSON.parse(text(await call('get_highlights', { kind: 'highlight' }))), [{
    annotation_id: 'a1', color: 'orange', course: 'Physics', document_id: 'doc_0', kind: 'highlight',
    session_id: '2024-04-02_101500', slide_page: 1, text: 'always increases', timestamp_ms: 6000,
  }]);

  assert.deepEqual(JSON.parse(text(await call('search_transcripts', { query: 'ENTROPY' }))), [{
    course: 'Physics', end_ms: 4800, session_id: '2024-04-02_101500',
    text: 'Entropy is a measure of disorder', timestamp_ms: 1200,
  }]);

  const hits = JSON.parse(text(await call('search_sessions', { query: 'entropy', top_k: 10 })));
  assert.deepEqual(hits.map((h) => h.source), ['transcript', 'marker', 'slide']);

  assert.equal(text(await call('get_export_markdown', s)), '# Thermodynamics\n\nEntropy \u2014 notes\n');
});

test('tool failures are results marked as errors', async () => {
  const cases = [
    ['get_session', { course: 'Physics' }, 'missing session_id'],
    ['get_slide_text', { course: 'Physics', session_id: '2024-04-02_101500', doc_id: 'doc_0', page: 9 },
      'page 9 not present (document has 2 pages)'],
    ['get_export_markdown', { course: '..', session_id: 'x' }, "course cannot be '.' or '..'"],
    ['search_sessions', { query: 3 }, 'missing query'],
    ['no_such_tool', {}, 'unknown tool: no_such_tool'],
  ];
  for (const [name, args, want] of cases) {
    const result = await call(name, args);
    assert.equal(result.isError, true, name);
    assert.equal(text(result), want, name);
  }
});

test('a call without a tool name is a JSON-RPC error', async () => {
  await assert.rejects(
    client.request({ method: 'tools/call', params: { arguments: {} } }, CallToolResultSchema),
    (err) => err instanceof McpError && err.code === -32603 && /missing name/.test(err.message),
  );
  // The server answers on after it.
  await client.ping();
});

test('closing the client ends the server with exit code 0', async () => {
  await client.close();
  assert.equal(await exitCode, 0);
});
