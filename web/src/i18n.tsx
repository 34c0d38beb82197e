// Texts and languages. Every visible text is a catalog message: the code writes the English
// text as the first argument of t or msg, or as the msg attribute of <Trans>, and the build
// turns it into the message's id. Catalogs are
// modules exporting `messages`, id → list of parts (text, [name], or [name, "plural", branches]).
import { Fragment, type ComponentChildren, type VNode } from "preact";

export const LOCALES = ["en", "es"] as const;
export type Locale = (typeof LOCALES)[number];
export const LOCALE_KEY = "vexo.locale";

type Part = string | [string] | [string, "plural", Record<string, Part[]>];
export type Messages = Record<string, Part[]>;
export type Values = Record<string, string | number | VNode | null | undefined>;

const CATALOGS: Record<Locale, () => Promise<{ messages: Messages }>> = {
  en: () => import("../locales/en/messages.po"),
  es: () => import("../locales/es/messages.po"),
};

let activeLanguage: Locale = "en";
let activeMessages: Messages = {};
const loaded = new Map<Locale, Messages>();
const listeners = new Set<(locale: Locale) => void>();

function isLocale(value: unknown): value is Locale {
  return typeof value === "string" && (LOCALES as readonly string[]).includes(value);
}

/** The stored choice, else the browser's first preferred language we have, else English. */
export function initialLocale(
  storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage,
  browser: { languages?: readonly string[]; language?: string } | undefined = globalThis.navigator,
): Locale {
  try {
    const stored = storage?.getItem(LOCALE_KEY);
    if (isLocale(stored)) return stored;
  } catch {
    // A storage that cannot be read counts as no choice.
  }
  const preferred = browser?.languages?.length ? browser.languages : [browser?.language ?? "en"];
  for (const tag of preferred) {
    const language = String(tag).toLowerCase().split("-")[0];
    if (isLocale(language)) return language;
  }
  return "en";
}

export async function activateLocale(locale: Locale): Promise<void> {
  let messages = loaded.get(locale);
  if (!messages) {
    messages = (await CATALOGS[locale]()).messages;
    loaded.set(locale, messages);
  }
  activeLanguage = locale;
  activeMessages = messages;
  try {
    globalThis.localStorage?.setItem(LOCALE_KEY, locale);
  } catch {
    // Not being able to remember the choice does not stop the switch.
  }
  if (typeof document !== "undefined") document.documentElement.lang = locale;
  for (const listener of [...listeners]) listener(locale);
}

export function activeLocale(): Locale {
  return activeLanguage;
}

/** Announces every change of the active language; returns the function that stops it. */
export function onLocaleChange(listener: (locale: Locale) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Both languages use "one" for exactly 1 and "other" for every other number. */
export function pluralCategory(count: number): "one" | "other" {
  return count === 1 ? "one" : "other";
}

// Making an Intl formatter costs far more than using one, and a long People list formats a plural
// or a date in each of thousands of rows: one formatter per language and form serves them all.
const formats = new Map<string, Intl.NumberFormat | Intl.DateTimeFormat>();

function cachedFormat<T extends Intl.NumberFormat | Intl.DateTimeFormat>(form: string, make: () => T): T {
  const key = `${activeLanguage} ${form}`;
  let format = formats.get(key) as T | undefined;
  if (!format) formats.set(key, (format = make()));
  return format;
}

function numberFormat(): Intl.NumberFormat {
  return cachedFormat("number", () => new Intl.NumberFormat(activeLanguage));
}

function render(parts: Part[], values: Values, count: number | null, out: (string | VNode)[]): void {
  for (const part of parts) {
    if (typeof part === "string") {
      if (part === "#" && count !== null) out.push(numberFormat().format(count));
      else out.push(part);
    } else if (part.length === 1) {
      const value = values[part[0]];
      out.push(value === null || value === undefined ? "" : typeof value === "object" ? value : String(value));
    } else {
      const number = Number(values[part[0]]);
      const branches = part[2];
      render(branches[pluralCategory(number)] ?? branches.other, values, number, out);
    }
  }
}

function produce(id: string, values: Values): (string | VNode)[] {
  const parts = activeMessages[id];
  const out: (string | VNode)[] = [];
  if (!parts) {
    out.push(id);
    return out;
  }
  render(parts, values, null, out);
  return out;
}

/** The text of a message in the active language. */
export function t(id: string, values: Values = {}): string {
  return produce(id, values)
    .map((piece) => (typeof piece === "string" ? piece : ""))
    .join("");
}

/** Marks a text as a message without translating it yet, for tables of texts. */
export function msg(id: string): string {
  return id;
}

/** The element form: renders the message in place; values may be elements. Always text, never markup. */
export function Trans({ msg: id, values = {} }: { msg: string; values?: Values }): VNode {
  const pieces: ComponentChildren[] = produce(id, values);
  return <Fragment>{pieces}</Fragment>;
}

/**
 * What stands for a time that no date can hold: the records allow any unsigned 64-bit number of
 * milliseconds (a server may write the largest one for "never"), dates end at ±8.64e15.
 */
export const NO_DATE = "—";

/** A time in the active language, in the given form; `NO_DATE` for a time past what a date can hold. */
export function formatDate(ms: number, options: Intl.DateTimeFormatOptions): string {
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? NO_DATE : dateFormat(options).format(date);
}

function dateFormat(options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  return cachedFormat(`date ${JSON.stringify(options)}`, () => new Intl.DateTimeFormat(activeLanguage, options));
}

/** Local date and time with seconds, in the active language's short numeric form. */
export function formatDateTime(ms: number): string {
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? NO_DATE : date.toLocaleString(activeLanguage);
}
