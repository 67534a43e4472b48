// The windowed list on a page laid out by hand (jsdom has no layout): a scrolling box 300 px
// high, rows stacked from the list's padding down. What it must get right: only the rows in and
// near the view are drawn while the list keeps the height of all of them, a scroll draws the
// rows it reaches, rows that turn out taller above the view do not move what is looked at, and
// its own scrolling is told apart from the student's.
import { fireEvent, render, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { RowHeights, WindowedList, type WindowedListControl } from "../src/components/WindowedList";

const viewPx = 300;

// Heights of the rows as the page would lay them out, by index.
let rowHeight: (index: number) => number = () => 30;

function layOut() {
  const rect = (top: number, height: number) => ({
    top,
    bottom: top + height,
    height,
    left: 0,
    right: 300,
    width: 300,
    x: 0,
    y: top,
    toJSON: () => ({}),
  });
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const box = this.closest<HTMLElement>("[data-box]")!;
    if (this === box) return rect(0, viewPx) as DOMRect;
    const list = box.querySelector<HTMLElement>("ol")!;
    const listTop = -box.scrollTop;
    if (this === list) return rect(listTop, 1) as DOMRect;
    // A row: below the padding and the rows drawn before it.
    let top = listTop + parseFloat(list.style.paddingTop || "0");
    for (const li of list.children) {
      const h = rowHeight(Number((li as HTMLElement).dataset.i));
      if (li === this) return rect(top, h) as DOMRect;
      top += h;
    }
    return rect(0, 0) as DOMRect;
  });
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.hasAttribute("data-box") ? viewPx : 0;
  });
}

const items = Array.from({ length: 200_000 }, (_, i) => i);

function renderList(onScroll?: (own: boolean) => void) {
  const control: { current: WindowedListControl | null } = { current: null };
  const r = render(
    <div data-box style={{ overflowY: "auto" }}>
      <WindowedList
        items={items}
        estimate={30}
        control={control}
        onScroll={onScroll}
        row={(i, _k, props) => (
          <li data-i={i} {...props}>
            row {i}
          </li>
        )}
      />
    </div>,
  );
  const box = r.container.querySelector<HTMLElement>("[data-box]")!;
  const list = box.querySelector<HTMLElement>("ol")!;
  const drawn = () => [...list.children].map((li) => Number((li as HTMLElement).dataset.i));
  const scroll = (top: number) => {
    box.scrollTop = top;
    fireEvent.scroll(box);
  };
  // The first row whose box holds the view's top.
  const atTop = () => {
    for (const li of list.children) {
      const r = li.getBoundingClientRect();
      if (r.top <= 0 && r.bottom > 0) return Number((li as HTMLElement).dataset.i);
    }
    return null;
  };
  return { box, list, drawn, scroll, atTop, control };
}

beforeEach(() => {
  rowHeight = () => 30;
  layOut();
});
afterEach(() => vi.restoreAllMocks());

describe("windowed list", () => {
  test("200,000 rows draw what the view shows and keep the height of all of them", async () => {
    const { list, drawn } = renderList();
    await waitFor(() => expect(drawn()[0]).toBe(0));
    // The view and the margin beyond it, not the list.
    await waitFor(() => expect(drawn().length).toBeLessThan(60));
    const last = drawn().at(-1)!;
    expect(parseFloat(list.style.paddingTop)).toBe(0);
    expect(parseFloat(list.style.paddingBottom)).toBe((items.length - last - 1) * 30);
    expect(list.children[0].getAttribute("aria-setsize")).toBe("200000");
  });

  test("a scroll to the middle draws the rows there and none of the start", async () => {
    const { drawn, scroll, atTop, list } = renderList();
    await waitFor(() => expect(drawn().length).toBeGreaterThan(0));
    scroll(100_000 * 30);
    await waitFor(() => expect(atTop()).toBe(100_000));
    expect(drawn()[0]).toBeGreaterThan(99_000);
    expect(list.children[0].getAttribute("aria-posinset")).toBe(String(drawn()[0] + 1));
  });

  test("rows measured taller than counted above the view do not move the row looked at", async () => {
    // The rows from 900 on wrap onto three lines.
    rowHeight = (i) => (i >= 900 ? 90 : 30);
    const { drawn, scroll, atTop } = renderList();
    await waitFor(() => expect(drawn()[0]).toBe(0));
    // Where row 1000 stands as counted: the rows drawn around it, measured, are taller.
    scroll(1000 * 30);
    await waitFor(() => expect(atTop()).not.toBeNull());
    await new Promise((r) => setTimeout(r, 50));
    expect(atTop()).toBe(1000);
  });

  test("scrolled to its end, the list keeps its end in view while the last rows turn out taller", async () => {
    rowHeight = (i) => (i >= items.length - 100 ? 90 : 30);
    const { drawn, scroll, list } = renderList();
    await waitFor(() => expect(drawn()[0]).toBe(0));
    // As a drag of the scroll bar to the bottom: the end as counted.
    scroll(items.length * 30 - viewPx);
    await waitFor(() => expect(drawn()).toContain(items.length - 1));
    await new Promise((r) => setTimeout(r, 50));
    const last = [...list.children].at(-1)!.getBoundingClientRect();
    expect(last.bottom).toBeGreaterThan(viewPx - 2);
    expect(last.bottom).toBeLessThan(viewPx + 2);
  });

  test("its own scrolling to a row is told apart from the student's", async () => {
    const seen: boolean[] = [];
    const { drawn, box, control, atTop } = renderList((own) => seen.push(own));
    await waitFor(() => expect(drawn().length).toBeGreaterThan(0));
    control.current!.scrollToIndex(150_000, 0);
    fireEvent.scroll(box);
    await waitFor(() => expect(atTop()).toBe(150_000));
    expect(seen[0]).toBe(true);
    box.scrollTop = 10;
    fireEvent.scroll(box);
    expect(seen.at(-1)).toBe(false);
  });

  test("where nothing can be measured (a closed details), the first rows are drawn", () => {
    vi.restoreAllMocks();
    const { container } = render(
      <details>
        <summary>Lists</summary>
        <WindowedList items={items} estimate={22} as="ul" row={(i, _k, props) => <li {...props}>{i}</li>} />
      </details>,
    );
    const ul = container.querySelector("ul")!;
    expect(ul.children.length).toBeGreaterThan(0);
    expect(ul.children.length).toBeLessThanOrEqual(60);
  });
});

describe("row heights", () => {
  test("places and rows at places, with measured rows among counted ones", () => {
    const h = new RowHeights(1000, 20);
    expect(h.total()).toBe(20_000);
    expect(h.offset(500)).toBe(10_000);
    expect(h.indexAt(10_019)).toBe(500);
    h.set(10, 120);
    // The counted rows take the average of the measured ones.
    expect(h.estimate).toBe(120);
    h.set(11, 20);
    expect(h.estimate).toBe(70);
    expect(h.offset(12)).toBe(10 * 70 + 120 + 20);
    expect(h.indexAt(10 * 70 + 119)).toBe(10);
    expect(h.indexAt(10 * 70 + 121)).toBe(11);
    expect(h.indexAt(-5)).toBe(0);
    expect(h.indexAt(1e12)).toBe(999);
    // A list that grows keeps what was measured.
    h.resize(2000);
    expect(h.height(10)).toBe(120);
    expect(h.total()).toBe(1998 * 70 + 140);
  });
});
