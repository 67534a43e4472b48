// The program's own description from the app plug-in ("plugin:app|version"), and what the front
// end was built with, for when that layer is not in the build.
import type { Transport } from "./transport";

declare const __APP_VERSION__: string | undefined;
declare const __OFFICE_DOWNLOAD_PAGE__: string | undefined;

// The version the front end was built for (the program's version; both ship as one).
export const builtVersion: string = typeof __APP_VERSION__ === "string" ? __APP_VERSION__ : "development build";

// LibreOffice's download page exactly as the program allows it to be opened.
export const officeDownloadPage: string =
  typeof __OFFICE_DOWNLOAD_PAGE__ === "string" ? __OFFICE_DOWNLOAD_PAGE__ : "https://www.libreoffice.org/download/";

export function createAppInfo(t: Transport) {
  return {
    // The program's version text. Rejects with the program's text.
    version: async (): Promise<string> => String(await t.invoke("plugin:app|version", {})),
  };
}

export type AppInfo = ReturnType<typeof createAppInfo>;
