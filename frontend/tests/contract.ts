// The program's contract with its page (contract.json, made by the program's tv_contract_dump;
// a test of the program keeps it current): commands with their arguments and answer types, samples
// of every record as the program writes it, the model catalogue, samples of the event log's lines
// by kind (those the program writes, as its writers write them; those the page writes, holding
// each key the program's readers take) and of the five events' payloads.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { WhisperModelInfo } from "../src/api";

export type ContractArg = { key: string; type: string; optional: boolean; one_of?: string[] };
export type ContractCommand = { name: string; args: ContractArg[]; answer: string };
export type Contract = {
  commands: ContractCommand[];
  records: Record<string, unknown[]>;
  catalogue: WhisperModelInfo[];
  event_lines: { program: Record<string, unknown[]>; page: Record<string, unknown[]> };
  event_payloads: Record<string, unknown[]>;
};

export const contract: Contract = JSON.parse(readFileSync(join(import.meta.dirname, "contract.json"), "utf8"));
