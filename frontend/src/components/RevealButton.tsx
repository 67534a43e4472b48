// "Show in folder" for a file or folder of the data root. Where the computer has no file manager
// and nothing that opens folders (a bare desktop, a kiosk), the program's launcher text means
// nothing to a student: the folder's path is shown instead, with a button that copies it.
import { useSignal } from "@preact/signals";
import type { ComponentChildren } from "preact";
import { useApp } from "../state/app";
import { errorText } from "../util/format";

// The program's failure once the path was found inside the data root but nothing could show it.
export function isNoHandler(text: string): boolean {
  return text.startsWith("reveal: ");
}

// The folder a file is shown in (the path itself for a folder).
function folderOf(path: string, isFolder: boolean): string {
  if (isFolder) return path;
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut > 0 ? path.slice(0, cut) : path;
}

async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // The page may not be granted the clipboard; the selection below still works.
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand("copy");
  } catch {
    ok = false;
  }
  area.remove();
  return ok;
}

export function RevealButton({
  path,
  folder = false,
  class: cls = "small",
}: {
  path: string;
  folder?: boolean;
  class?: string;
}) {
  const { library } = useApp();
  const error = useSignal<string | null>(null);
  const noHandler = useSignal(false);
  const copied = useSignal<boolean | null>(null);
  const where = folderOf(path, folder);

  const reveal = async () => {
    error.value = null;
    noHandler.value = false;
    copied.value = null;
    try {
      await library.revealInFolder(path);
    } catch (e) {
      const text = errorText(e);
      if (isNoHandler(text)) noHandler.value = true;
      else error.value = text;
    }
  };

  return (
    <>
      <button type="button" class={cls} onClick={() => void reveal()}>
        Show in folder
      </button>
      {error.value !== null && (
        <p class="error reveal-error" role="alert">
          The folder could not be shown: {error.value}
        </p>
      )}
      {noHandler.value && (
        <div class="reveal-fallback" role="alert">
          <p>
            This computer has no file manager set up to show folders.{" "}
            {folder ? "The folder is:" : "The file is in this folder:"}
          </p>
          <p class="reveal-path">
            <code>{where}</code>
            <button
              type="button"
              class="small secondary"
              onClick={() => void copyText(where).then((ok) => (copied.value = ok))}
            >
              Copy
            </button>
            {copied.value === true && <span class="dim"> Copied.</span>}
            {copied.value === false && <span class="dim"> Select the path and copy it with Ctrl+C.</span>}
          </p>
        </div>
      )}
    </>
  );
}

// A row of actions on one file or folder that ends in Show in folder: the other actions come
// first, and what the reveal has to say (its failure, or the path to copy) takes a line of its
// own below them. `class` lays the row out; it wraps, whatever the screen.
export function RevealRow({
  path,
  folder = false,
  class: cls,
  children,
}: {
  path: string;
  folder?: boolean;
  class: string;
  children: ComponentChildren;
}) {
  return (
    <div class={`${cls} reveal-row`}>
      {children}
      <RevealButton path={path} folder={folder} class="secondary small" />
    </div>
  );
}
