// Messages that belong to no single control: failures of background work, confirmations.
import { signal } from "@preact/signals";

export type Toast = { id: number; text: string; kind: "error" | "info" };

export class Toasts {
  readonly list = signal<Toast[]>([]);
  private next = 1;

  // Errors stay until dismissed; notes go by themselves.
  push(text: string, kind: Toast["kind"] = "error"): number {
    const id = this.next++;
    this.list.value = [...this.list.value, { id, text, kind }];
    if (kind === "info") setTimeout(() => this.dismiss(id), 5000);
    return id;
  }

  dismiss(id: number): void {
    this.list.value = this.list.value.filter((t) => t.id !== id);
  }
}
