// The means by which the shell and the views talk to the backend over time: loading the
// preferences once, polling a command while its view is on screen, the fresh-boot flag, a
// ticking clock, copy feedback and a runner that turns a command's failure into a message.
import { createContext } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { errorString, invoke } from "./bridge";
import { commandErrorText } from "./command-errors";
import type { AppPrefs } from "./records";

const POLL_INTERVAL_MS = 10_000;
export const FRESH_BOOT_SECONDS = 180;

/** Whether the system started a moment ago; read by every ServiceControl. */
export const FreshBootContext = createContext(false);

/** Whether the page is on screen; false while the window is closed to the tray. */
export function pageVisible(): boolean {
  return typeof document === "undefined" || document.visibilityState === "visible";
}

/**
 * Calls run every interval and each time the page shows again, never while it is hidden. Returns
 * the function that stops it.
 */
export function pollWhileVisible(run: () => void, intervalMs: number): () => void {
  const tick = () => {
    if (pageVisible()) run();
  };
  const timer = setInterval(tick, intervalMs);
  document.addEventListener("visibilitychange", tick);
  return () => {
    clearInterval(timer);
    document.removeEventListener("visibilitychange", tick);
  };
}

/** Keeps an effect's answers from changing state after its component is gone. */
export function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

export interface AppPrefsState {
  prefs: AppPrefs | null;
  setPrefs: (prefs: AppPrefs) => void;
  loadError: string | null;
}

export function useAppPrefs(): AppPrefsState {
  const [prefs, setPrefs] = useState<AppPrefs | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    invoke<AppPrefs>("app_prefs").then(
      (answer) => alive && setPrefs(answer),
      (error) => alive && setLoadError(commandErrorText(errorString(error))),
    );
    return () => {
      alive = false;
    };
  }, []);
  return { prefs, setPrefs, loadError };
}

/**
 * A record the backend pushes again and again (health, session, service): one equal to the record
 * held changes nothing, so an idle server costs the page no render. Every other one is applied at
 * once, whether the page is on screen or not: a page hidden in the tray still follows the lamp and
 * the session, and the views' own work (the setup's facts, the tray's setup line) depends on them.
 * The backend writes a record's members in a fixed order, so equal records have equal texts.
 */
export function useRecord<T>(initial: T): [T, (value: T) => void] {
  const [value, setValue] = useState<T>(initial);
  const held = useRef(JSON.stringify(initial));
  const apply = useCallback((next: T) => {
    const text = JSON.stringify(next);
    if (text === held.current) return;
    held.current = text;
    setValue(next);
  }, []);
  return [value, apply];
}

export interface Polled<T> {
  value: T | null;
  refresh: () => void;
  set: (value: T | null) => void;
}

/**
 * Polls a command without arguments while it is enabled and its view is current, and only while
 * the page is visible. Only the newest request's answer is applied; a value set directly wins
 * over answers still in flight.
 */
export function usePolledCommand<T>(command: string, enabled: boolean, active: boolean): Polled<T> {
  const [value, setValue] = useState<T | null>(null);
  const latest = useRef(0);
  const alive = useAlive();

  const refresh = useCallback(() => {
    const mine = ++latest.current;
    invoke<T>(command).then(
      (answer) => {
        if (alive.current && latest.current === mine) setValue(answer);
      },
      () => {
        if (alive.current && latest.current === mine) setValue(null);
      },
    );
  }, [command]);

  const set = useCallback((next: T | null) => {
    latest.current += 1;
    setValue(next);
  }, []);

  useEffect(() => {
    if (!enabled) {
      latest.current += 1;
      setValue(null);
    }
  }, [enabled]);

  useEffect(() => {
    if (!enabled || !active) return;
    // A hidden page makes no calls; the visibility watch below catches up when it shows again.
    if (pageVisible()) refresh();
    return pollWhileVisible(refresh, POLL_INTERVAL_MS);
  }, [enabled, active, refresh]);

  return { value, refresh, set };
}

/** True while the system started less than three minutes ago. */
export function useFreshBoot(): boolean {
  const [fresh, setFresh] = useState(false);
  useEffect(() => {
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    invoke<number | null>("uptime_seconds").then(
      (uptime) => {
        if (!alive || typeof uptime !== "number" || uptime < 0 || uptime >= FRESH_BOOT_SECONDS) return;
        setFresh(true);
        timer = setTimeout(() => alive && setFresh(false), (FRESH_BOOT_SECONDS - uptime) * 1000);
      },
      () => {},
    );
    return () => {
      alive = false;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, []);
  return fresh;
}

/**
 * The current time in Unix ms, renewed every interval while the page is on screen. A hidden page
 * (the window closed to the tray, all day) does not tick; it takes the time again the moment it
 * shows.
 */
export function useNow(intervalMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | undefined;
    const follow = () => {
      if (timer !== undefined) clearInterval(timer);
      timer = undefined;
      if (!pageVisible()) return;
      setNow(Date.now());
      timer = setInterval(() => setNow(Date.now()), intervalMs);
    };
    follow();
    document.addEventListener("visibilitychange", follow);
    return () => {
      if (timer !== undefined) clearInterval(timer);
      document.removeEventListener("visibilitychange", follow);
    };
  }, [intervalMs]);
  return now;
}

export interface CopyFeedback {
  copied: boolean;
  copyError: string | null;
  copy: (text: string, failureText: string) => Promise<void>;
}

/**
 * Copies a text to the clipboard and says so for a while; each copy starts the while anew. A
 * refused clipboard shows the failure text given instead.
 */
export function useCopyFeedback(ms: number): CopyFeedback {
  const [copied, setCopied] = useState(false);
  const [copyError, setCopyError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useAlive();
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = async (text: string, failureText: string) => {
    setCopyError(null);
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      if (!alive.current) return;
      setCopied(false);
      setCopyError(failureText);
      return;
    }
    // The clipboard may answer after the widget is gone; then no timer must be left behind.
    if (!alive.current) return;
    setCopied(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, ms);
  };
  return { copied, copyError, copy };
}

export interface CommandRunner {
  busy: boolean;
  error: string | null;
  setError: (error: string | null) => void;
  run: (action: () => Promise<unknown>) => Promise<boolean>;
}

export function useCommandRunner(): CommandRunner {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useAlive();
  const run = useCallback(async (action: () => Promise<unknown>) => {
    setError(null);
    setBusy(true);
    try {
      await action();
      return true;
    } catch (failure) {
      if (alive.current) setError(commandErrorText(errorString(failure)));
      return false;
    } finally {
      if (alive.current) setBusy(false);
    }
  }, []);
  return { busy, error, setError, run };
}
