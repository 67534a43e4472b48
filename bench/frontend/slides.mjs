// Slide viewer benchmark: three 200-slide decks attached to a session; times, in the real window,
// from asking for the session to its first slide drawn on screen, and from a PageDown to the next
// slide drawn, over many flips. The decks:
// - "own": text slides with a picture slide every tenth, made here (the first deck of this bench);
// - "handout": made like a typical exported handout: A4 landscape, a dozen lines of small text
//   per page in Helvetica without an /Encoding, each page with a font object of its own;
// - "office": a slide deck with a title, bullets and a picture on every slide, written as an
//   OpenDocument presentation and converted to PDF by LibreOffice, as an attached deck is.
// Targets: first slide under 800 ms, a flip's p95 under 100 ms. Prints each run and the medians.
//
//   run under tests/e2e/run_under_x.sh with TV_PROGRAM set; RUNS (default 5), FLIPS (default 40),
//   DECKS (default "own,handout,office"); OFFICE_PDF names a PDF this bench's office deck was
//   converted to before, to skip the conversion (several minutes on a busy machine); where that
//   file does not exist yet, the conversion is made and kept there for the next run; OPEN_AFTER
//   (milliseconds, default 0) waits that long after the window is up before the session is asked
//   for, as a student who picks it from the home screen does (0: a link that opens it at launch);
//   MARKS=1 prints the viewer's performance marks of every first slide and flip
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { crc32, deflateSync } from "node:zlib";

import { makePdf, rasterise } from "../../tests/e2e/pdf_fixture.mjs";
import { App, invokeInOrder } from "../../tests/e2e/webdriver.mjs";

const runs = Number(process.env.RUNS ?? 5);
const flips = Number(process.env.FLIPS ?? 40);
const slides = 200;
const wanted = (process.env.DECKS ?? "own,handout,office").split(",");
const openAfter = Number(process.env.OPEN_AFTER ?? 0);
const showMarks = process.env.MARKS === "1";

// The viewer's performance marks since the last timed action, in milliseconds from it.
const marksSince = `
  const t0 = window.tvBenchStart;
  return performance.getEntriesByType("mark").filter((m) => m.startTime >= t0).map((m) => \`\${m.name}\${m.detail != null ? "(" + m.detail + ")" : ""} \${(m.startTime - t0).toFixed(0)}\`).join(", ");
`;

function ownDeck() {
  const picture = rasterise(["A picture slide", "with its text drawn in"]);
  const pages = [];
  for (let i = 1; i <= slides; i++) {
    if (i % 10 === 0) pages.push({ image: picture });
    else pages.push({ lines: [`Lecture 7, slide ${i}`, "Conservation of momentum", "p = m v, summed over the system", `Example ${i}: two carts collide`, "Elastic and inelastic cases"], size: 24 });
  }
  return makePdf(pages);
}

// A PDF of numbered objects; `objects[i]` is object i + 1, the first the catalog.
function pdfOf(objects) {
  const parts = [Buffer.from("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", "latin1")];
  const offsets = [];
  let at = parts[0].length;
  objects.forEach((body, i) => {
    offsets.push(at);
    const chunk = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), Buffer.from(body), Buffer.from("\nendobj\n")]);
    parts.push(chunk);
    at += chunk.length;
  });
  const xref = [`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`, ...offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`)].join("");
  parts.push(Buffer.from(`${xref}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${at}\n%%EOF\n`));
  return Buffer.concat(parts);
}

function handoutDeck() {
  const W = 842;
  const H = 595;
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>", null];
  const kids = [];
  const words = "the momentum of a closed system stays the same before and after every collision of its parts".split(" ");
  for (let i = 1; i <= slides; i++) {
    const lines = [`Lecture 7 - Conservation of momentum - page ${i}`];
    for (let l = 0; l < 12; l++) lines.push(Array.from({ length: 12 }, (_, w) => words[(i * 7 + l * 5 + w) % words.length]).join(" "));
    const content = lines.map((t, l) => `BT /F1 ${l === 0 ? 20 : 13} Tf 50 ${H - 60 - l * 30} Td (${t}) Tj ET`).join("\n");
    objects.push("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const font = objects.length;
    objects.push(`<< /Length ${Buffer.byteLength(content)} >>\nstream\n${content}\nendstream`);
    const contents = objects.length;
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${W} ${H}] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${contents} 0 R >>`);
    kids.push(objects.length);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
  return pdfOf(objects);
}

// A colour picture as PNG bytes: bands and a circle, different on every slide.
function png(width, height, seed) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const c = Buffer.alloc(4);
    c.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, c]);
  };
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 3 + 1)] = 0;
    for (let x = 0; x < width; x++) {
      const o = y * (width * 3 + 1) + 1 + x * 3;
      const inCircle = (x - width / 2) ** 2 + (y - height / 2) ** 2 < (height / 3) ** 2;
      raw[o] = inCircle ? 230 : (x * 255) / width;
      raw[o + 1] = inCircle ? (seed * 37) % 256 : (y * 255) / height;
      raw[o + 2] = ((x ^ y) + seed * 11) % 256;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

// A flat OpenDocument presentation of 200 slides, each a title, three bullets and a picture,
// converted by LibreOffice.
function officeDeck() {
  const kept = process.env.OFFICE_PDF;
  if (kept && existsSync(kept)) return readFileSync(kept);
  const dir = mkdtempSync(join(tmpdir(), "tv-bench-deck-"));
  try {
    const esc = (t) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;");
    const pages = [];
    for (let i = 1; i <= slides; i++) {
      const picture = png(480, 320, i % 17).toString("base64");
      pages.push(`<draw:page draw:name="s${i}" draw:master-page-name="Default">
<draw:frame svg:x="1cm" svg:y="0.8cm" svg:width="26cm" svg:height="2.5cm"><draw:text-box><text:p>${esc(`Collisions, part ${i}`)}</text:p></draw:text-box></draw:frame>
<draw:frame svg:x="1cm" svg:y="4cm" svg:width="12cm" svg:height="10cm"><draw:text-box><text:list><text:list-item><text:p>Momentum before equals momentum after</text:p></text:list-item><text:list-item><text:p>${esc(`Example ${i}: carts on a track`)}</text:p></text:list-item><text:list-item><text:p>Kinetic energy may be lost</text:p></text:list-item></text:list></draw:text-box></draw:frame>
<draw:frame svg:x="14cm" svg:y="4cm" svg:width="13cm" svg:height="8.7cm"><draw:image><office:binary-data>${picture}</office:binary-data></draw:image></draw:frame>
</draw:page>`);
    }
    const fodp = `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:styles/>
<office:automatic-styles><style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="28cm" fo:page-height="15.75cm" style:print-orientation="landscape"/></style:page-layout></office:automatic-styles>
<office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1"/></office:master-styles>
<office:body><office:presentation>
${pages.join("\n")}
</office:presentation></office:body></office:document>`;
    writeFileSync(join(dir, "deck.fodp"), fodp);
    execFileSync("soffice", [`-env:UserInstallation=file://${dir}/profile`, "--headless", "--convert-to", "pdf", "--outdir", dir, join(dir, "deck.fodp")], { stdio: "ignore", timeout: 300_000 });
    if (kept) copyFileSync(join(dir, "deck.pdf"), kept);
    return readFileSync(join(dir, "deck.pdf"));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Resolves with the time from the action (a new address, or PageDown) to the moment `selector`
// matches, plus one frame so the drawing has reached the screen. (The page's policy allows no
// code made from text, so the action is named, not passed as code.)
const timeUntil = `
  const [selector, hash, done] = arguments;
  const t0 = performance.now();
  window.tvBenchStart = t0;
  const finish = () => requestAnimationFrame(() => done(performance.now() - t0));
  const seen = () => document.querySelector(selector) !== null;
  if (hash) location.hash = hash;
  else window.dispatchEvent(new KeyboardEvent("keydown", { key: "PageDown", bubbles: true }));
  if (seen()) return finish();
  const mo = new MutationObserver(() => {
    if (!seen()) return;
    mo.disconnect();
    finish();
  });
  mo.observe(document.body, { subtree: true, childList: true, attributes: true });
`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

const makers = { own: ownDeck, handout: handoutDeck, office: officeDeck };
const summary = [];
for (const name of wanted) {
  const pdfBytes = makers[name]();
  const opens = [];
  const flipTimes = [];
  for (let r = 0; r < runs; r++) {
    let meta;
    const app = await App.start(async (home) => {
      const pdf = join(home, "Momentum.pdf");
      writeFileSync(pdf, pdfBytes);
      const [c] = await invokeInOrder(home, [{ cmd: "create_session", args: { course: "Mechanics", documentPaths: [pdf], name: "Momentum" } }]);
      meta = c.ok;
    });
    try {
      const s = app.session;
      const hash = `#/session/${encodeURIComponent(meta.course)}/${encodeURIComponent(meta.session_id)}`;
      if (openAfter > 0) await new Promise((resolve) => setTimeout(resolve, openAfter));
      const open = await s.execAsync(timeUntil, ".slide-page[data-page='1'][data-drawn='true']", hash);
      if (showMarks) console.log(`  first slide: ${await s.exec(marksSince)}`);
      const times = [];
      // A student reads a slide before the next: a short pause between flips.
      for (let i = 2; i <= flips + 1; i++) {
        await new Promise((resolve) => setTimeout(resolve, 300));
        times.push(await s.execAsync(timeUntil, `.slide-page[data-page='${i}'][data-drawn='true']`, null));
        if (showMarks) console.log(`  flip to ${i} (${times[times.length - 1].toFixed(0)} ms): ${await s.exec(marksSince)}`);
      }
      opens.push(open);
      flipTimes.push(...times);
      console.log(`${name}, run ${r + 1}: first slide ${open.toFixed(0)} ms; flip median ${median(times).toFixed(1)} ms, p95 ${p95(times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms`);
    } finally {
      await app.stop();
    }
  }
  const line = `${name} (${(pdfBytes.length / 1048576).toFixed(1)} MiB): first slide median ${median(opens).toFixed(0)} ms, p95 ${p95(opens).toFixed(0)} ms (target < 800); flip median ${median(flipTimes).toFixed(1)} ms, p95 ${p95(flipTimes).toFixed(1)} ms (target p95 < 100), ${flipTimes.length} flips`;
  summary.push(line);
  console.log(line);
}
console.log(`over ${runs} runs of each deck:`);
for (const line of summary) console.log(`  ${line}`);
