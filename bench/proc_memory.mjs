// What the benchmarks read of running processes from Linux's /proc: who is whose child, and the
// memory figures of /proc/<pid>/status. A process that ends while it is being read is left out.
import { readFileSync, readdirSync } from "node:fs";

// pid -> { ppid, comm } of every process that could be read.
function processTable() {
  const table = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      // The command name is in parentheses and may itself hold spaces and parentheses.
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      table.set(Number(d), { ppid, comm });
    } catch {}
  }
  return table;
}

// The direct children of `pid`, as { pid, comm }.
export function children(pid) {
  const out = [];
  for (const [child, { ppid, comm }] of processTable()) if (ppid === pid) out.push({ pid: child, comm });
  return out;
}

// The "kB" figures of /proc/<pid>/status by key (VmRSS, VmHWM, ...); a key the kernel does not
// report for this process is missing.
export function statusKiB(pid) {
  const out = {};
  for (const m of readFileSync(`/proc/${pid}/status`, "utf8").matchAll(/^(\w+):\s+(\d+) kB$/gm)) out[m[1]] = Number(m[2]);
  return out;
}

// The resident set of `root` and every process below it, in KiB.
export function treeRssKiB(root) {
  const table = processTable();
  let total = 0;
  for (const pid of table.keys()) {
    let p = pid;
    while (p > 1 && p !== root) p = table.get(p)?.ppid ?? 0;
    if (p !== root) continue;
    try {
      total += statusKiB(pid).VmRSS ?? 0;
    } catch {}
  }
  return total;
}
