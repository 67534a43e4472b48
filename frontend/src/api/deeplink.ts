// The deep-link plug-in as the page uses it: the links of a later launch arrive as the event
// "deep-link://new-url" (a list of link texts); the link the program was started with is asked
// for once with "plugin:deep-link|get_current".
import type { Transport, Unlisten } from "./transport";

export const deepLinkEvent = "deep-link://new-url";

function asLinks(v: unknown): string[] {
  if (typeof v === "string") return [v];
  if (Array.isArray(v)) return v.filter((l): l is string => typeof l === "string");
  return [];
}

export function createDeepLink(t: Transport) {
  return {
    // The start-up links; none when there were none. Rejects with the program's text.
    current: async (): Promise<string[]> => asLinks(await t.invoke("plugin:deep-link|get_current", {})),
    onLinks: (handler: (links: string[]) => void): Unlisten => t.listen(deepLinkEvent, (p) => handler(asLinks(p))),
  };
}

export type DeepLinkApi = ReturnType<typeof createDeepLink>;
