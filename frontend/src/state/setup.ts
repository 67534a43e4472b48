// What the settings screen asks of the program about itself: its version, the helpers it uses
// for documents (LibreOffice for slide decks, the XFA form flattener) and LibreOffice's download
// page, and the AI assistants on this computer with the Tessaverdin connector in each.
import type { Api, McpHost, Plugins } from "../api";
import { builtVersion, officeDownloadPage } from "../api";

export class Setup {
  // The version the front end was built for, which stands in until the program says its own
  // (both ship as one).
  readonly builtVersion = builtVersion;

  constructor(
    private readonly api: Api,
    private readonly app: Pick<Plugins["app"], "version">,
  ) {}

  // Each throws the program's text.
  version(): Promise<string> {
    return this.app.version();
  }
  officeAvailable(): Promise<boolean> {
    return this.api.libreofficeAvailable();
  }
  xfaFlattenerAvailable(): Promise<boolean> {
    return this.api.xfaFlattenerAvailable();
  }
  async openOfficeDownload(): Promise<void> {
    await this.api.openExternalUrl(officeDownloadPage);
  }

  // The AI desktop apps the program knows of, found or not, each with its connector's state.
  aiHosts(): Promise<McpHost[]> {
    return this.api.detectMcpHosts();
  }
  // The path of the configuration file written.
  connect(hostId: string): Promise<string> {
    return this.api.installMcpConnector(hostId);
  }
  async disconnect(hostId: string): Promise<void> {
    await this.api.uninstallMcpConnector(hostId);
  }
}
