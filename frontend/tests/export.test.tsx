// Export from the session screen: the written file's path, "Show in folder", the Markdown
// preview (texts shown as text, never as markup), and failures.
import { fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { beforeEach, describe, expect, test } from "vitest";
import { renderMarkdown } from "../src/screens/session/review/markdown";
import { render } from "@testing-library/preact";
import { stubMedia } from "./media";
import { renderOptics } from "./render";

const panel = () => within(screen.getByRole("region", { name: "Export" }));

beforeEach(() => stubMedia());

describe("export", () => {
  test("Markdown: the path, Show in folder on that file, and a preview of what was written", async () => {
    const { p, s } = await renderOptics();
    p.answer("export_markdown", () => {
      const path = `${p.dir(s)}/export.md`;
      p.files.set(
        path,
        "# Physics — 2024-03-07\n\n\n## Slide 2\n_0:30_ — slide change\n\n> Snell's law.\n\n- ⭐ _0:42_ **Note:** on the exam\n",
      );
      return path;
    });
    fireEvent.click(panel().getByRole("button", { name: "Export Markdown" }));
    await waitFor(() => expect(panel().getByTestId("export-path").textContent).toBe(`${p.dir(s)}/export.md`));
    const preview = within(await waitFor(() => panel().getByRole("article", { name: "Preview of export.md" })));
    expect(preview.getByRole("heading", { level: 3 }).textContent).toBe("Physics — 2024-03-07");
    expect(preview.getByRole("heading", { level: 4 }).textContent).toBe("Slide 2");
    expect(preview.getByRole("listitem").innerHTML).toBe("⭐ <em>0:42</em> <strong>Note:</strong> on the exam");
    fireEvent.click(panel().getByRole("button", { name: "Show in folder" }));
    await waitFor(() => expect(p.argsOf("reveal_in_folder")).toEqual([{ path: `${p.dir(s)}/export.md` }]));
  });

  test("JSON: the path and Show in folder, without a preview", async () => {
    const { p, s } = await renderOptics();
    fireEvent.click(panel().getByRole("button", { name: "Export JSON" }));
    await waitFor(() => expect(panel().getByTestId("export-path").textContent).toBe(`${p.dir(s)}/export.json`));
    expect(panel().queryByRole("article")).toBeNull();
  });

  test.each<[string, string, string]>([
    ["export_markdown", "Export Markdown", "The export failed: stream did not contain valid UTF-8"],
    ["export_json", "Export JSON", "The export failed: stream did not contain valid UTF-8"],
  ])("a failed %s shows the program's text", async (cmd, button, text) => {
    const { p } = await renderOptics();
    p.fail(cmd, "stream did not contain valid UTF-8");
    fireEvent.click(panel().getByRole("button", { name: button }));
    await waitFor(() => expect(panel().getByRole("alert").textContent).toBe(text));
  });

  test("a refused Show in folder shows the program's text", async () => {
    const { p } = await renderOptics();
    p.fail("reveal_in_folder", "path is outside Tessaverdin root");
    fireEvent.click(panel().getByRole("button", { name: "Export JSON" }));
    fireEvent.click(await waitFor(() => panel().getByRole("button", { name: "Show in folder" })));
    await waitFor(() =>
      expect(panel().getByRole("alert").textContent).toBe(
        "The folder could not be shown: path is outside Tessaverdin root",
      ),
    );
  });
});

describe("the Markdown preview", () => {
  test("texts from the lecture are shown as text, not as markup", () => {
    const { container } = render(
      <div>
        {renderMarkdown(
          '> <img src=x onerror="alert(1)"> and <b>bold</b>\n\n- 📍 _1:00_ **Note:** <script>x()</script>\n',
        )}
      </div>,
    );
    expect(container.querySelector("img, b, script")).toBeNull();
    expect(container.querySelector("blockquote")!.textContent).toBe('<img src=x onerror="alert(1)"> and <b>bold</b>');
    expect(container.querySelector("li")!.textContent).toBe("📍 1:00 Note: <script>x()</script>");
  });

  test("a transcript text with a line break stays in its quote; snake_case words are not emphasis", () => {
    const { container } = render(<div>{renderMarkdown("> first line\nsecond line\n\n> call read_events_now\n")}</div>);
    const quotes = container.querySelectorAll("blockquote");
    expect([...quotes].map((q) => q.textContent)).toEqual(["first line\nsecond line", "call read_events_now"]);
    expect(container.querySelector("em")).toBeNull();
  });
});
