// The api layer: everything the screens may ask of the program, in one bundle that the app builds
// once over the window's bridge (and tests build over a fake transport).
import { createApi, type Api } from "./commands";
import { assetAudioProbe, type AudioProbe } from "./assets";
import { createPlugins, type Plugins } from "./plugins";
import type { Transport } from "./transport";

export type Services = { api: Api; plugins: Plugins; audio: AudioProbe };

export function createServices(t: Transport, audio: AudioProbe = assetAudioProbe): Services {
  return { api: createApi(t), plugins: createPlugins(t), audio };
}

export type { Api } from "./commands";
export type { Plugins } from "./plugins";
export type { AudioProbe, AudioLength } from "./assets";
export type { Transport, Unlisten } from "./transport";
export * from "./types";
