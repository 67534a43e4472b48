// Show in folder where no file manager or handler can show it: the folder's path to copy, in
// plain words, instead of the launcher's text; every other refusal keeps the program's text.
import { fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, test } from "vitest";
import type { Route } from "../src/state/router";
import { FakeProgram, renderApp, renderOptics, renderSession } from "./render";

const noHandler = "reveal: No application is registered as handling this file";

describe("no file manager", () => {
  test.each<[string, Route, string, (p: FakeProgram) => string]>([
    ["Settings, the data folder", { name: "settings" }, "Your data", (p) => p.root],
    ["Models, the models folder", { name: "models" }, "Model files", (p) => `${p.root}/.models`],
  ])("%s: the path with a Copy button", async (_, route, region, folder) => {
    const p = new FakeProgram();
    p.fail("reveal_in_folder", noHandler);
    const { started } = await renderApp(p, route);
    await started;
    const section = () => within(screen.getByRole("region", { name: region }));
    fireEvent.click(await waitFor(() => section().getByRole("button", { name: "Show in folder" })));
    await waitFor(() =>
      expect(section().getByRole("alert").textContent).toContain(
        "This computer has no file manager set up to show folders.",
      ),
    );
    expect(section().getByRole("alert").querySelector("code")!.textContent).toBe(folder(p));
    expect(document.body.textContent).not.toContain("No application is registered");
    let copied = "";
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (t: string) => void (copied = t) },
    });
    fireEvent.click(section().getByRole("button", { name: "Copy" }));
    await waitFor(() => expect(copied).toBe(folder(p)));
    expect(section().getByText("Copied.")).toBeTruthy();
  });

  test("an export: the folder that holds the written file", async () => {
    const { p, s } = await renderOptics();
    p.fail("reveal_in_folder", noHandler);
    const panel = () => within(screen.getByRole("region", { name: "Export" }));
    fireEvent.click(panel().getByRole("button", { name: "Export JSON" }));
    fireEvent.click(await waitFor(() => panel().getByRole("button", { name: "Show in folder" })));
    await waitFor(() => expect(panel().getByRole("alert").textContent).toContain("The file is in this folder:"));
    expect(panel().getByRole("alert").querySelector("code")!.textContent).toBe(p.dir(s));
  });

  test("an earlier take: the session folder that holds it, under that take's row", async () => {
    const p = new FakeProgram();
    const s = p.add("Physics", "Optics", {}, 60_000);
    s.takes = [
      { name: "audio_20240307_090000.wav", ms: 5_000 },
      { name: "audio_20240308_090000.wav", ms: 5_000 },
    ];
    p.fail("reveal_in_folder", noHandler);
    await renderSession(p, s);
    const takes = within(await screen.findByRole("region", { name: /Earlier takes/ }));
    fireEvent.click(takes.getAllByRole("button", { name: "Show in folder" })[1]);
    await waitFor(() => expect(takes.getByRole("alert").textContent).toContain("The file is in this folder:"));
    expect(takes.getByRole("alert").querySelector("code")!.textContent).toBe(p.dir(s));
    expect(takes.getByRole("alert").closest("li")!.textContent).toContain("audio_20240308_090000.wav");
    expect(document.body.textContent).not.toContain("No application is registered");
  });
});
