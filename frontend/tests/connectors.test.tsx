// The AI-assistant connectors on the settings screen: which hosts there are, connecting and
// disconnecting, and the refusals.
import { fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, test } from "vitest";
import { FakeProgram, renderApp } from "./render";

const connectors = () => within(screen.getByRole("region", { name: "AI assistants" }));
const host = (id: string) => within(document.querySelector<HTMLElement>(`[data-host="${id}"]`)!);

async function shown(p = new FakeProgram()) {
  const r = await renderApp(p, { name: "settings" });
  await r.started;
  await waitFor(() => expect(document.querySelectorAll(".host")).toHaveLength(p.hosts.length));
  return r;
}

describe("AI assistants", () => {
  test("says plainly that a connected assistant reads and never changes the data", async () => {
    await shown();
    const text = screen.getByRole("region", { name: "AI assistants" }).querySelector("p")!.textContent;
    expect(text).toMatch(/can read .* It can never change or delete anything/);
  });

  test("each host shows its state; only hosts with a writable file offer to connect", async () => {
    const p = new FakeProgram();
    p.hosts[0].installed = true;
    p.hosts[0].connector_installed = true;
    await shown(p);
    expect(host("claude_desktop").getByText("Connected")).toBeTruthy();
    expect(host("claude_desktop").getByRole("button", { name: "Disconnect" })).toBeTruthy();
    expect(host("cursor").getByText("Found on this computer, not connected")).toBeTruthy();
    expect(host("cursor").getByText("/home/student/.cursor/mcp.json")).toBeTruthy();
    expect(host("chatgpt_desktop").getByText("Not found on this computer")).toBeTruthy();
    expect(host("chatgpt_desktop").queryByRole("button")).toBeNull();
    expect(host("chatgpt_desktop").getByText(/cannot set up ChatGPT Desktop by itself/)).toBeTruthy();
  });

  test("connecting writes the host's file, says where, and the state follows; disconnecting takes it out", async () => {
    const p = new FakeProgram();
    await shown(p);
    fireEvent.click(host("cursor").getByRole("button", { name: "Connect" }));
    await waitFor(() =>
      expect(host("cursor").getByRole("status").textContent).toBe(
        "Written to /home/student/.cursor/mcp.json. Restart Cursor to use it.",
      ),
    );
    expect(p.argsOf("install_mcp_connector")).toEqual([{ hostId: "cursor" }]);
    await waitFor(() => expect(host("cursor").getByText("Connected")).toBeTruthy());
    fireEvent.click(host("cursor").getByRole("button", { name: "Disconnect" }));
    await waitFor(() => expect(host("cursor").getByText("Found on this computer, not connected")).toBeTruthy());
    expect(p.argsOf("uninstall_mcp_connector")).toEqual([{ hostId: "cursor" }]);
  });

  test.each([
    ["invalid JSON in /home/student/.cursor/mcp.json: expected value at line 1 column 1", true],
    ["mcpServers is not an object", true],
    ["Permission denied (os error 13)", false],
  ])("a refusal (%s) is shown at the host, and says when the file was left as it was", async (text, untouched) => {
    const p = new FakeProgram();
    p.fail("install_mcp_connector", text);
    await shown(p);
    fireEvent.click(host("cursor").getByRole("button", { name: "Connect" }));
    const alert = await host("cursor").findByRole("alert");
    expect(alert.textContent).toContain(`Could not connect Cursor: ${text}`);
    expect(alert.textContent!.includes("The file was left as it is")).toBe(untouched);
    expect(host("cursor").getByRole("button", { name: "Connect" })).toBeTruthy();
    expect(host("claude_desktop").queryByRole("alert")).toBeNull();
  });

  test("loading, then a failed look-up with a retry", async () => {
    const p = new FakeProgram();
    p.hold("detect_mcp_hosts");
    p.fail("detect_mcp_hosts", "no home directory");
    await renderApp(p, { name: "settings" });
    expect(connectors().getByRole("status").textContent).toBe("Looking for AI apps…");
    p.release("detect_mcp_hosts");
    await waitFor(() => expect(connectors().getByRole("alert").textContent).toContain("no home directory"));
    p.restore("detect_mcp_hosts");
    fireEvent.click(connectors().getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(document.querySelectorAll(".host")).toHaveLength(3));
  });
});
