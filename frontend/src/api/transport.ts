// What the api layer needs from the program: run a command, listen to an event. The window's
// bridge is the real one (bridge.ts); component tests hand the api a fake.

export type Unlisten = () => void;

export interface Transport {
  // Resolves with the command's JSON answer; rejects with an Error whose message is the
  // program's rejection text, unchanged.
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
}
