// A preview of the session's Markdown export, as elements (never as HTML: transcript, marker and
// note texts go into the file unescaped, so they are shown as text). It knows what the export
// writes: headings, quoted transcript lines, marker list items, and _emphasis_ and **strong**
// inside a line.
import type { ComponentChildren, VNode } from "preact";

function inline(text: string): ComponentChildren[] {
  const out: ComponentChildren[] = [];
  // **strong**, or _emphasis_ that starts and ends next to a non-blank character.
  const re = /\*\*(.+?)\*\*|(?<![\p{L}\p{N}_])_(?=\S)(.+?)(?<=\S)_(?![\p{L}\p{N}_])/gu;
  let at = 0;
  for (let m = re.exec(text); m !== null; m = re.exec(text)) {
    if (m.index > at) out.push(text.slice(at, m.index));
    out.push(m[1] !== undefined ? <strong>{m[1]}</strong> : <em>{m[2]}</em>);
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push(text.slice(at));
  return out;
}

export function renderMarkdown(md: string): VNode[] {
  const out: VNode[] = [];
  let items: VNode[] = [];
  let quote: string[] = [];
  let para: string[] = [];
  const flush = () => {
    if (items.length > 0) out.push(<ul>{items}</ul>);
    if (quote.length > 0) out.push(<blockquote>{inline(quote.join("\n"))}</blockquote>);
    if (para.length > 0) out.push(<p>{inline(para.join("\n"))}</p>);
    items = [];
    quote = [];
    para = [];
  };
  for (const line of md.split("\n")) {
    const h = /^(#{1,6}) (.*)$/.exec(line);
    if (h) {
      flush();
      out.push(h[1].length === 1 ? <h3>{inline(h[2])}</h3> : <h4>{inline(h[2])}</h4>);
    } else if (line.startsWith("- ")) {
      if (quote.length > 0 || para.length > 0) flush();
      items.push(<li>{inline(line.slice(2))}</li>);
    } else if (line.startsWith("> ") || line === ">") {
      if (items.length > 0 || para.length > 0) flush();
      quote.push(line.slice(2));
    } else if (line.trim() === "") {
      flush();
    } else if (quote.length > 0) {
      // A transcript text with a line break goes on inside its quote.
      quote.push(line);
    } else {
      if (items.length > 0) flush();
      para.push(line);
    }
  }
  flush();
  return out;
}
