// The models screen: the catalogue, downloads with progress that survives leaving the screen, a
// failed download's text and its retry, deleting after a confirmation, and the model page.
import { fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, test } from "vitest";
import { FakeProgram, renderApp } from "./render";

async function onModels(setup: (p: FakeProgram) => void = () => {}) {
  const p = new FakeProgram();
  setup(p);
  const r = await renderApp(p, { name: "models" });
  await r.started;
  return { ...r, p };
}

const row = (name: string) => within(document.querySelector<HTMLElement>(`[data-model="${name}"]`)!);

describe("catalogue", () => {
  test("lists the four models with size, description and what is downloaded", async () => {
    await onModels((p) => p.models.add("ggml-small.en.bin"));
    await waitFor(() => expect(document.querySelectorAll(".model")).toHaveLength(4));
    expect(
      row("ggml-base.en.bin").getByText("base.en — recommended, ~realtime on CPU, good accuracy · about 142 MB"),
    ).toBeTruthy();
    expect(row("ggml-small.en.bin").getByText("Downloaded")).toBeTruthy();
    expect(row("ggml-small.en.bin").getByText("Used for transcription")).toBeTruthy();
    expect(row("ggml-base.en.bin").queryByText("Downloaded")).toBeNull();
    expect(row("ggml-medium.en.bin").getByText(/about 1,500 MB/)).toBeTruthy();
  });

  test("loading, then a failure with the program's text and a retry", async () => {
    const { p } = await onModels((p) => {
      p.hold("list_whisper_models");
    });
    expect(screen.getByText("Listing the speech models…")).toBeTruthy();
    p.fail("list_whisper_models", "no home directory");
    p.release("list_whisper_models");
    await waitFor(() =>
      expect(screen.getByRole("alert").textContent).toContain(
        "The speech models could not be listed: no home directory",
      ),
    );
    p.restore("list_whisper_models");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(document.querySelectorAll(".model")).toHaveLength(4));
    expect(screen.getByText(/No model is downloaded yet/)).toBeTruthy();
  });

  test("the model page opens through the program's allow-listed address", async () => {
    const { p } = await onModels();
    fireEvent.click(await screen.findByRole("button", { name: "About these models (opens in your browser)" }));
    await waitFor(() =>
      expect(p.argsOf("open_external_url")).toEqual([{ url: "https://models.example/whisper.cpp/tree/main" }]),
    );
    p.fail("open_external_url", "URL not in allow-list: https://models.example/whisper.cpp/tree/main");
    fireEvent.click(screen.getByRole("button", { name: "About these models (opens in your browser)" }));
    await waitFor(() =>
      expect(screen.getByRole("alert").textContent).toBe(
        "The page could not be opened: URL not in allow-list: https://models.example/whisper.cpp/tree/main",
      ),
    );
  });
});

describe("download", () => {
  test("shows its progress from the events, also after leaving the screen and coming back, and ends downloaded", async () => {
    const { p, model } = await onModels((p) => p.hold("download_whisper_model"));
    fireEvent.click(await waitFor(() => row("ggml-tiny.en.bin").getByRole("button", { name: "Download" })));
    await waitFor(() => expect(p.argsOf("download_whisper_model")).toEqual([{ modelName: "ggml-tiny.en.bin" }]));
    const bar = () => row("ggml-tiny.en.bin").getByRole("progressbar", { name: "Download of ggml-tiny.en.bin" });
    await waitFor(() => expect(bar().getAttribute("aria-valuetext")).toBe("0 B downloaded"));
    p.emit("whisper-download-progress", { done: false, downloaded: 0, model: "ggml-tiny.en.bin", total: 77_691_713 });
    p.emit("whisper-download-progress", {
      done: false,
      downloaded: 38_845_856,
      model: "ggml-tiny.en.bin",
      total: 77_691_713,
    });
    await waitFor(() => expect(bar().getAttribute("aria-valuenow")).toBe("50"));
    expect(bar().getAttribute("aria-valuetext")).toMatch(/^39 MB of 78 MB · /);

    model.router.go({ name: "home" });
    await waitFor(() => expect(document.querySelector(".model")).toBeNull());
    p.emit("whisper-download-progress", {
      done: false,
      downloaded: 58_268_784,
      model: "ggml-tiny.en.bin",
      total: 77_691_713,
    });
    model.router.go({ name: "models" });
    await waitFor(() => expect(bar().getAttribute("aria-valuenow")).toBe("75"));
    expect(row("ggml-tiny.en.bin").queryByRole("button", { name: "Download" })).toBeNull();

    p.emit("whisper-download-progress", {
      done: true,
      downloaded: 77_691_713,
      model: "ggml-tiny.en.bin",
      total: 77_691_713,
    });
    p.release("download_whisper_model");
    await waitFor(() => expect(row("ggml-tiny.en.bin").getByText("Downloaded")).toBeTruthy());
    expect(row("ggml-tiny.en.bin").queryByRole("progressbar")).toBeNull();
  });

  test("a refused download shows the command's text and can be tried again", async () => {
    const { p } = await onModels((p) => p.fail("download_whisper_model", "HTTP request: status 403"));
    fireEvent.click(await waitFor(() => row("ggml-base.en.bin").getByRole("button", { name: "Download" })));
    await waitFor(() =>
      expect(row("ggml-base.en.bin").getByTestId("download-error").textContent).toBe(
        "The download failed: HTTP request: status 403",
      ),
    );
    p.restore("download_whisper_model");
    fireEvent.click(row("ggml-base.en.bin").getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(row("ggml-base.en.bin").getByText("Downloaded")).toBeTruthy());
    expect(row("ggml-base.en.bin").queryByTestId("download-error")).toBeNull();
  });

  test("a download started before the window opened shows from its events and ends listed", async () => {
    const { p } = await onModels();
    await waitFor(() => expect(document.querySelectorAll(".model")).toHaveLength(4));
    p.emit("whisper-download-progress", { done: false, downloaded: 1_000_000, model: "ggml-small.en.bin", total: 0 });
    await waitFor(() =>
      expect(row("ggml-small.en.bin").getByRole("progressbar").getAttribute("aria-valuetext")).toBe(
        "1.0 MB downloaded",
      ),
    );
    p.models.add("ggml-small.en.bin");
    p.emit("whisper-download-progress", {
      done: true,
      downloaded: 2_000_000,
      model: "ggml-small.en.bin",
      total: 2_000_000,
    });
    await waitFor(() => expect(row("ggml-small.en.bin").getByText("Downloaded")).toBeTruthy());
    expect(row("ggml-small.en.bin").queryByRole("progressbar")).toBeNull();
  });
});

describe("delete", () => {
  test("asks first; cancelling keeps the file, confirming removes it; a refusal shows in the dialog", async () => {
    const { p } = await onModels((p) => p.models.add("ggml-base.en.bin"));
    fireEvent.click(await waitFor(() => row("ggml-base.en.bin").getByRole("button", { name: "Delete" })));
    let dialog = within(screen.getByRole("dialog", { name: "Delete ggml-base.en.bin?" }));
    fireEvent.click(dialog.getByRole("button", { name: "Cancel" }));
    expect(p.argsOf("delete_whisper_model")).toEqual([]);

    p.fail("delete_whisper_model", "Device or resource busy (os error 16)");
    fireEvent.click(row("ggml-base.en.bin").getByRole("button", { name: "Delete" }));
    dialog = within(screen.getByRole("dialog"));
    fireEvent.click(dialog.getByRole("button", { name: "Delete model" }));
    await waitFor(() => expect(dialog.getByRole("alert").textContent).toBe("Device or resource busy (os error 16)"));

    p.restore("delete_whisper_model");
    fireEvent.click(dialog.getByRole("button", { name: "Delete model" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(row("ggml-base.en.bin").queryByText("Downloaded")).toBeNull());
    expect(p.models.has("ggml-base.en.bin")).toBe(false);
  });
});
