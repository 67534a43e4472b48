// The api layer: everything the screens may ask of the program, in one bundle that the app builds
// once over the window's bridge (and tests build over a fake transport).
import { createApi, type Api } from "./commands";
import { assetAudioProbe, assetDataFiles, type AudioProbe, type DataFiles } from "./assets";
import { noSignIn, type SignIn } from "./auth";
import { createPlugins, type Plugins } from "./plugins";
import type { Transport } from "./transport";
import { WriteWatch } from "./writes";

export type Services = {
  api: Api;
  audio: AudioProbe;
  files: DataFiles;
  signIn: SignIn;
  plugins: Plugins;
  writes: WriteWatch;
};

export function createServices(
  t: Transport,
  audio: AudioProbe = assetAudioProbe,
  files: DataFiles = assetDataFiles,
  signIn: SignIn = noSignIn,
): Services {
  const writes = new WriteWatch();
  const watched = writes.wrap(t);
  return { api: createApi(watched), audio, files, signIn, plugins: createPlugins(watched), writes };
}

export type { Api } from "./commands";
export { builtVersion, officeDownloadPage } from "./build_info";
export type { Plugins } from "./plugins";
export type { AudioProbe, AudioLength, DataFiles } from "./assets";
export type { SignIn } from "./auth";
export type { Transport, Unlisten } from "./transport";
export type { WriteWatch } from "./writes";
export * from "./types";
