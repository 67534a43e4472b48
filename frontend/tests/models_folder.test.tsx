// The Models screen tells a student who was given a model file where to put it and under which
// names the program looks for it.
import { fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { expect, test } from "vitest";
import { catalogue } from "./fake_program";
import { FakeProgram, renderApp } from "./render";

test("the models folder is named with Show in folder, with every file name the program looks for; Look again lists a file put there", async () => {
  const p = new FakeProgram();
  const { started } = await renderApp(p, { name: "models" });
  await started;
  const section = within(await screen.findByRole("region", { name: "Model files" }));
  expect(section.getByTestId("models-folder").textContent).toBe(`${p.root}/.models`);
  await waitFor(() =>
    expect([...section.getAllByText(/^ggml-/)].map((c) => c.textContent)).toEqual(catalogue.map((m) => m.name)),
  );
  fireEvent.click(section.getByRole("button", { name: "Show in folder" }));
  await waitFor(() => expect(p.argsOf("reveal_in_folder")).toEqual([{ path: `${p.root}/.models` }]));
  // The student copies a file in by hand.
  p.models.add("ggml-base.en.bin");
  fireEvent.click(section.getByRole("button", { name: "Look again" }));
  await waitFor(() =>
    expect(document.querySelector('[data-model="ggml-base.en.bin"]')!.textContent).toContain("Downloaded"),
  );
});
