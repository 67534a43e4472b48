// What the front end was built with: the product's version and the pages the program allows it
// to open (the program's build passes them in; see vite.config.ts).

declare const __APP_VERSION__: string | undefined;
declare const __OFFICE_DOWNLOAD_PAGE__: string | undefined;

// The version the front end was built for (the program's version; both ship as one).
export const builtVersion: string = typeof __APP_VERSION__ === "string" ? __APP_VERSION__ : "development build";

// LibreOffice's download page exactly as the program allows it to be opened.
export const officeDownloadPage: string =
  typeof __OFFICE_DOWNLOAD_PAGE__ === "string" ? __OFFICE_DOWNLOAD_PAGE__ : "https://www.libreoffice.org/download/";
