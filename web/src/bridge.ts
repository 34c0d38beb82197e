// The only module that talks to the Assistant's window. The page posts JSON texts to the
// shell's script-message handler "vexo"; the shell answers each one by calling
// window.__vexoBridge.settle(id, ok, value) and pushes every backend event through
// window.__vexoBridge.event(name, payload). Subscriptions are kept here, on the page side.

export interface FolderDialogOptions {
  directory: true;
  multiple: false;
  title?: string;
}

export interface AppInfo {
  name: string;
  version: string;
  identifier: string;
}

type Request =
  | { kind: "invoke"; id: number; command: string; args: Record<string, unknown> }
  | { kind: "dialog_open"; id: number; options: FolderDialogOptions }
  | { kind: "app_info"; id: number };

interface MessageHandler {
  postMessage(text: string): void;
}

export interface BridgeReceiver {
  settle(id: number, ok: boolean, value: unknown): void;
  event(name: string, payload: unknown): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { vexo?: MessageHandler } };
    __vexoBridge?: BridgeReceiver;
  }
}

export const NO_SHELL_ERROR = "the Assistant's window is not available: this page was opened outside the Assistant";

interface Pending {
  resolve(value: unknown): void;
  reject(error: string): void;
}

const pending = new Map<number, Pending>();
const handlers = new Map<string, Set<(payload: unknown) => void>>();
let lastRequest = 0;

const receiver: BridgeReceiver = {
  settle(id, ok, value) {
    const waiting = pending.get(id);
    if (!waiting) return; // unknown or already settled
    pending.delete(id);
    if (ok) waiting.resolve(value);
    else waiting.reject(typeof value === "string" ? value : JSON.stringify(value));
  },
  event(name, payload) {
    for (const handler of [...(handlers.get(name) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        // One failing listener must not keep the others from hearing the event.
        console.error(`listener of "${name}" failed`, error);
      }
    }
  },
};

if (typeof window !== "undefined") window.__vexoBridge = receiver;

function send<T>(build: (id: number) => Request): Promise<T> {
  const handler = typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.vexo;
  if (!handler) return Promise.reject(NO_SHELL_ERROR);
  lastRequest += 1;
  const request = build(lastRequest);
  return new Promise<T>((resolve, reject) => {
    pending.set(request.id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      handler.postMessage(JSON.stringify(request));
    } catch (error) {
      pending.delete(request.id);
      reject(error instanceof Error ? error.message : String(error));
    }
  });
}

/** Calls a backend command; rejects with the backend's error string. */
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return send<T>((id) => ({ kind: "invoke", id, command, args }));
}

/** Subscribes to a backend event; resolves with the function that cancels the subscription. */
export function listen<T>(name: string, handler: (payload: T) => void): Promise<() => void> {
  const wrapped = (payload: unknown) => handler(payload as T);
  let set = handlers.get(name);
  if (!set) handlers.set(name, (set = new Set()));
  set.add(wrapped);
  return Promise.resolve(() => {
    handlers.get(name)?.delete(wrapped);
  });
}

/** The shell's folder picker: the chosen folder, or null when the user cancelled. */
export function openFolderDialog(options: FolderDialogOptions): Promise<string | null> {
  return send<string | null>((id) => ({ kind: "dialog_open", id, options }));
}

export function appInfo(): Promise<AppInfo> {
  return send<AppInfo>((id) => ({ kind: "app_info", id }));
}

/** The text of a rejection: the bridge rejects with strings, anything else is turned into one. */
export function errorString(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
