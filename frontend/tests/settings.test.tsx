// The settings screen: the transcription choice, the data folder, the document helpers, the
// keys and the version.
import { fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, test } from "vitest";
import { createServices } from "../src/api";
import { noSignIn, type SignIn } from "../src/api/auth";
import { App } from "../src/App";
import { AppModel } from "../src/state/app";
import { routeHash } from "../src/state/router";
import { FakeProgram, renderApp } from "./render";

const section = (name: string) => within(screen.getByRole("region", { name }));

async function settings(p = new FakeProgram()) {
  const r = await renderApp(p, { name: "settings" });
  await r.started;
  return r;
}

describe("transcription", () => {
  test("shows the stored choice and stores a new one", async () => {
    const p = new FakeProgram();
    p.provider = "deepgram";
    await settings(p);
    const radio = (name: RegExp) => section("Transcription").getByRole("radio", { name }) as HTMLInputElement;
    await waitFor(() => expect(radio(/^Cloud \(Deepgram\)/).checked).toBe(true));
    fireEvent.click(radio(/^On this computer/));
    await waitFor(() => expect(p.argsOf("set_transcription_provider")).toEqual([{ provider: "whisper" }]));
    await waitFor(() => expect(radio(/^On this computer/).checked).toBe(true));
  });

  test("a refused change shows the program's text and the stored choice stays selected", async () => {
    const p = new FakeProgram();
    p.fail("set_transcription_provider", "No space left on device (os error 28)");
    await settings(p);
    const radio = (name: RegExp) => section("Transcription").getByRole("radio", { name }) as HTMLInputElement;
    fireEvent.click(await section("Transcription").findByRole("radio", { name: /^Cloud \(Deepgram\)/ }));
    await waitFor(() =>
      expect(section("Transcription").getByRole("alert").textContent).toBe(
        "The setting could not be saved: No space left on device (os error 28)",
      ),
    );
    expect(radio(/^On this computer/).checked).toBe(true);
    expect(radio(/^Cloud \(Deepgram\)/).checked).toBe(false);
  });

  const signedIn: SignIn = { available: true, reason: "", token: async () => "token" };
  test.each([
    // [sign-in of this build, said under each cloud choice]
    ["none", noSignIn, "Cloud transcription needs you to sign in, and signing in is not available in this build."],
    ["available", signedIn, null],
  ])("CloudChoiceOfferedWithoutSayingItCannotStart: sign-in %s", async (_, signIn, said) => {
    const p = new FakeProgram();
    window.location.hash = routeHash({ name: "settings" });
    const model = new AppModel(createServices(p, p.audioProbe, p.dataFiles, signIn), window);
    render(<App model={model} />);
    await model.start();
    const choice = async (name: RegExp) =>
      (await section("Transcription").findByRole("radio", { name })).closest("label")!;
    for (const name of [/^Cloud \(Deepgram\)/, /^Cloud \(OpenAI\)/]) {
      const text = (await choice(name)).querySelector(".choice-blocked")?.textContent ?? null;
      expect(text).toBe(said);
    }
    expect((await choice(/^On this computer/)).querySelector(".choice-blocked")).toBeNull();
  });

  test("loading, then an unreadable setting with a retry", async () => {
    const p = new FakeProgram();
    p.hold("get_transcription_settings");
    p.fail("get_transcription_settings", "expected value at line 1 column 1");
    await settings(p);
    expect(section("Transcription").getByRole("status").textContent).toBe("Reading the settings…");
    p.release("get_transcription_settings");
    await waitFor(() =>
      expect(section("Transcription").getByRole("alert").textContent).toContain("expected value at line 1 column 1"),
    );
    p.restore("get_transcription_settings");
    fireEvent.click(section("Transcription").getByRole("button", { name: "Try again" }));
    await waitFor(() =>
      expect(
        (section("Transcription").getByRole("radio", { name: /^On this computer/ }) as HTMLInputElement).checked,
      ).toBe(true),
    );
  });
});

describe("data folder and documents", () => {
  test("the data folder is shown and revealed; a failure to reveal says why", async () => {
    const p = new FakeProgram();
    await settings(p);
    await waitFor(() => expect(section("Your data").getByTestId("settings-root").textContent).toBe(p.root));
    fireEvent.click(section("Your data").getByRole("button", { name: "Show in folder" }));
    await waitFor(() => expect(p.argsOf("reveal_in_folder")).toEqual([{ path: p.root }]));
    // (A failure to start any handler at all is said otherwise: see reveal.test.tsx.)
    p.fail("reveal_in_folder", "canonicalize /home/student/Tessaverdin: No such file or directory (os error 2)");
    fireEvent.click(section("Your data").getByRole("button", { name: "Show in folder" }));
    await waitFor(() =>
      expect(section("Your data").getByRole("alert").textContent).toBe(
        "The folder could not be shown: canonicalize /home/student/Tessaverdin: No such file or directory (os error 2)",
      ),
    );
  });

  test.each([
    [true, false, /Installed/, /Not available/],
    [false, true, /Not found/, /Available/],
  ])("LibreOffice %s, XFA flattener %s", async (office, xfa, officeText, xfaText) => {
    const p = new FakeProgram();
    p.libreoffice = office;
    p.xfa = xfa;
    await settings(p);
    const docs = section("Documents");
    await waitFor(() => expect(docs.getByTestId("libreoffice").textContent).toMatch(officeText));
    expect(docs.getByTestId("xfa").textContent).toMatch(xfaText);
    expect(docs.queryByRole("button", { name: "Get LibreOffice" }) !== null).toBe(!office);
  });

  test("without LibreOffice the download page opens through the program's allowed address; a refusal is shown", async () => {
    const p = new FakeProgram();
    p.libreoffice = false;
    await settings(p);
    fireEvent.click(await section("Documents").findByRole("button", { name: "Get LibreOffice" }));
    await waitFor(() =>
      expect(p.argsOf("open_external_url")).toEqual([{ url: "https://www.libreoffice.org/download/" }]),
    );
    p.fail("open_external_url", "start: No such file or directory (os error 2)");
    fireEvent.click(section("Documents").getByRole("button", { name: "Get LibreOffice" }));
    await waitFor(() =>
      expect(section("Documents").getByRole("alert").textContent).toBe(
        "The download page could not be opened: start: No such file or directory (os error 2)",
      ),
    );
  });
});

describe("keys and version", () => {
  test("every key of the program is listed, also those of screens not shown", async () => {
    await settings();
    const rows = section("Keyboard shortcuts")
      .getAllByRole("row")
      .map((r) => r.querySelector("th")!.textContent);
    expect(rows).toEqual(["Ctrl+K", "?", "P", "M", "Space", "←→PgUpPgDn"]);
  });

  test.each([
    ["the program's version", (p: FakeProgram) => p.answer("plugin:app|version", () => "1.2.3"), "1.2.3"],
    [
      "the built-in version where the app layer is not in the build",
      (p: FakeProgram) =>
        p.fail("plugin:app|version", "plug-in command plugin:app|version is not available in this build"),
      "development build",
    ],
  ])("shows %s", async (_, arrange, shown) => {
    const p = new FakeProgram();
    arrange(p);
    await settings(p);
    await waitFor(() => expect(section("About").getByTestId("app-version").textContent).toBe(shown));
  });
});
