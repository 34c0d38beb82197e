// Message catalogs: the two ICU catalogs in locales/{locale}/messages.po are compiled into
// modules that export `messages` (id → list of parts), and every message text written in the
// interface's source is replaced by its id. The build stops when a catalog lacks a message the
// code uses, or when the two catalogs disagree in ids or placeholders.
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative, sep } from "node:path";
import type { Plugin } from "vite";

export const CATALOG_LOCALES = ["en", "es"] as const;
export type CatalogLocale = (typeof CATALOG_LOCALES)[number];

export type MessagePart = string | [string] | [string, "plural", Record<string, MessagePart[]>];

/** An id is the first six characters of the URL-safe base64 SHA-256 of the English text and U+001F. */
export function messageId(source: string): string {
  return createHash("sha256").update(source + "\u001f").digest("base64url").slice(0, 6);
}

// ---- PO reading -------------------------------------------------------------------------------

export interface PoEntry {
  msgid: string;
  msgstr: string;
  line: number;
}

function unquotePo(text: string, where: string): string {
  const match = /^"((?:[^"\\]|\\.)*)"$/.exec(text.trim());
  if (!match) throw new Error(`${where}: expected a quoted string`);
  return match[1].replace(/\\(.)/g, (_, character: string) => {
    switch (character) {
      case "n":
        return "\n";
      case "t":
        return "\t";
      case '"':
      case "\\":
        return character;
      default:
        throw new Error(`${where}: unknown escape \\${character}`);
    }
  });
}

/** Reads msgid/msgstr pairs; comments and the header entry (empty msgid) are skipped. */
export function parsePo(text: string, file: string): PoEntry[] {
  const entries: PoEntry[] = [];
  let current: { msgid?: string; msgstr?: string; line: number } | null = null;
  let field: "msgid" | "msgstr" | null = null;
  const finish = () => {
    if (current && current.msgid !== undefined) {
      if (current.msgstr === undefined) throw new Error(`${file}:${current.line}: msgid without msgstr`);
      if (current.msgid !== "") entries.push({ msgid: current.msgid, msgstr: current.msgstr, line: current.line });
    }
    current = null;
    field = null;
  };
  text.split(/\r?\n/).forEach((raw, index) => {
    const line = raw.trim();
    const where = `${file}:${index + 1}`;
    if (line === "" || line.startsWith("#")) {
      if (line === "" && current?.msgstr !== undefined) finish();
      return;
    }
    const keyword = /^(msgid|msgstr)\s+(".*")$/.exec(line);
    if (keyword) {
      const name = keyword[1] as "msgid" | "msgstr";
      if (name === "msgid") {
        finish();
        current = { line: index + 1 };
      } else if (!current || current.msgid === undefined) {
        throw new Error(`${where}: msgstr without msgid`);
      }
      current![name] = unquotePo(keyword[2], where);
      field = name;
      return;
    }
    if (line.startsWith('"') && current && field) {
      current[field] = (current[field] ?? "") + unquotePo(line, where);
      return;
    }
    throw new Error(`${where}: cannot read "${line}"`);
  });
  finish();
  return entries;
}

// ---- ICU message compiling ------------------------------------------------------------------

/**
 * Compiles the ICU message-format subset the interface uses: literal text, {name} values and
 * {name, plural, one {…} other {…}} with "#" for the number. An apostrophe quotes a following
 * brace or "#" (and '' is one apostrophe); elsewhere it is an ordinary character, so English
 * texts like "the server's CA" need no escaping.
 */
export function compileIcu(source: string): MessagePart[] {
  let position = 0;
  const fail = (why: string): never => {
    throw new Error(`${why} at character ${position} of "${source}"`);
  };

  const parseMessage = (inPlural: boolean): MessagePart[] => {
    const parts: MessagePart[] = [];
    let literal = "";
    const flush = () => {
      if (literal !== "") parts.push(literal);
      literal = "";
    };
    while (position < source.length) {
      const character = source[position];
      if (character === "}") {
        if (!inPlural) fail("unmatched }");
        break;
      }
      if (character === "{") {
        flush();
        parts.push(parseArgument());
        continue;
      }
      if (character === "#" && inPlural) {
        flush();
        parts.push("#");
        position += 1;
        continue;
      }
      if (character === "'") {
        const next = source[position + 1];
        if (next === "'") {
          literal += "'";
          position += 2;
          continue;
        }
        if (next === "{" || next === "}" || (next === "#" && inPlural)) {
          const end = source.indexOf("'", position + 1);
          if (end < 0) fail("unterminated quote");
          literal += source.slice(position + 1, end);
          position = end + 1;
          continue;
        }
      }
      literal += character;
      position += 1;
    }
    flush();
    return parts;
  };

  const skipBlanks = () => {
    while (/\s/.test(source[position] ?? "")) position += 1;
  };
  const readName = (): string => {
    skipBlanks();
    const match = /^[A-Za-z0-9_]+/.exec(source.slice(position));
    if (!match) fail("expected a placeholder name");
    position += match![0].length;
    skipBlanks();
    return match![0];
  };

  const parseArgument = (): MessagePart => {
    position += 1; // "{"
    const name = readName();
    if (source[position] === "}") {
      position += 1;
      return [name];
    }
    if (source[position] !== ",") fail("expected } or ,");
    position += 1;
    const kind = readName();
    if (kind !== "plural") fail(`unsupported argument type ${kind}`);
    if (source[position] !== ",") fail("expected , after plural");
    position += 1;
    const branches: Record<string, MessagePart[]> = {};
    skipBlanks();
    while (source[position] !== "}") {
      const category = readName();
      if (!["zero", "one", "two", "few", "many", "other"].includes(category)) fail(`unknown plural category ${category}`);
      if (source[position] !== "{") fail("expected { after plural category");
      position += 1;
      branches[category] = parseMessage(true);
      if (source[position] !== "}") fail("unterminated plural branch");
      position += 1;
      skipBlanks();
      if (position >= source.length) fail("unterminated plural");
    }
    position += 1;
    if (!branches.other) fail("a plural needs an other branch");
    return [name, "plural", branches];
  };

  const parts = parseMessage(false);
  if (position !== source.length) fail("unexpected }");
  return parts;
}

/** The placeholder names of a compiled message, sorted; a plural's own name counts. */
export function placeholders(parts: MessagePart[]): string[] {
  const names = new Set<string>();
  const walk = (list: MessagePart[]) => {
    for (const part of list) {
      if (typeof part === "string") continue;
      names.add(part[0]);
      if (part.length === 3) Object.values(part[2]).forEach(walk);
    }
  };
  walk(parts);
  return [...names].sort();
}

// ---- Catalogs ---------------------------------------------------------------------------------

export interface CatalogMessage {
  source: string;
  compiled: MessagePart[];
  placeholders: string[];
}

export type Catalog = Map<string, CatalogMessage>;

export function catalogPath(root: string, locale: CatalogLocale): string {
  return join(root, "locales", locale, "messages.po");
}

/** Reads one catalog; the English one may leave msgstr empty, meaning the source itself. */
export function readCatalog(text: string, file: string, locale: CatalogLocale): Catalog {
  const catalog: Catalog = new Map();
  for (const entry of parsePo(text, file)) {
    const id = messageId(entry.msgid);
    if (catalog.has(id)) throw new Error(`${file}:${entry.line}: the message "${entry.msgid}" appears twice (id ${id})`);
    const translation = entry.msgstr === "" && locale === "en" ? entry.msgid : entry.msgstr;
    if (translation === "") throw new Error(`${file}:${entry.line}: "${entry.msgid}" has no translation`);
    let compiled: MessagePart[];
    try {
      compiled = compileIcu(translation);
      compileIcu(entry.msgid);
    } catch (error) {
      throw new Error(`${file}:${entry.line}: ${(error as Error).message}`);
    }
    catalog.set(id, { source: entry.msgid, compiled, placeholders: placeholders(compiled) });
  }
  return catalog;
}

export function loadCatalogs(root: string): Record<CatalogLocale, Catalog> {
  const result = {} as Record<CatalogLocale, Catalog>;
  for (const locale of CATALOG_LOCALES) {
    const file = catalogPath(root, locale);
    result[locale] = readCatalog(readFileSync(file, "utf8"), relative(root, file), locale);
  }
  return result;
}

/** Every disagreement between the catalogs and with the messages the code uses, as sentences. */
export function catalogProblems(catalogs: Record<CatalogLocale, Catalog>, used: Map<string, string>): string[] {
  const problems: string[] = [];
  const [first, ...others] = CATALOG_LOCALES;
  for (const other of others) {
    for (const [id, message] of catalogs[first]) {
      const translated = catalogs[other].get(id);
      if (!translated) {
        problems.push(`${other} lacks "${message.source}" (${id})`);
        continue;
      }
      const expected = placeholders(compileIcu(message.source)).join(", ");
      if (translated.placeholders.join(", ") !== expected) {
        problems.push(`${other} "${message.source}" (${id}) has placeholders [${translated.placeholders.join(", ")}], the English text [${expected}]`);
      }
    }
    for (const [id, message] of catalogs[other]) {
      if (!catalogs[first].has(id)) problems.push(`${other} has "${message.source}" (${id}), which ${first} lacks`);
    }
  }
  for (const [id, message] of catalogs[first]) {
    const expected = placeholders(compileIcu(message.source)).join(", ");
    if (message.placeholders.join(", ") !== expected) {
      problems.push(`${first} "${message.source}" (${id}) changes the placeholders of its own text`);
    }
  }
  for (const [id, source] of used) {
    for (const locale of CATALOG_LOCALES) {
      if (!catalogs[locale].has(id)) problems.push(`${locale} lacks "${source}" (${id}), which the code uses`);
    }
  }
  return problems;
}

export function compiledModule(catalog: Catalog): string {
  const messages: Record<string, MessagePart[]> = {};
  for (const [id, message] of catalog) messages[id] = message.compiled;
  return `export const messages = ${JSON.stringify(messages)};\n`;
}

// ---- Source rewriting -----------------------------------------------------------------------

// t("…"), msg("…") and the element's msg="…" attribute carry the English text in the source.
const CALL_LITERAL = /(?<![\w$.])(t|msg)\(\s*"((?:[^"\\\n]|\\.)*)"/g;
const CALL_OTHER_LITERAL = /(?<![\w$.])(t|msg)\(\s*[`']/;
const ATTRIBUTE_LITERAL = /(?<![\w$.-])msg="([^"]*)"/g;

export interface Rewritten {
  code: string;
  used: Map<string, string>;
}

export function rewriteMessages(code: string, file: string): Rewritten {
  const used = new Map<string, string>();
  const remember = (source: string) => {
    const id = messageId(source);
    used.set(id, source);
    return id;
  };
  let rewritten = code.replace(CALL_LITERAL, (_, name: string, body: string) => {
    let source: string;
    try {
      source = JSON.parse(`"${body}"`) as string;
    } catch {
      throw new Error(`${file}: the message ${name}("${body}") uses an escape that is not JSON`);
    }
    return `${name}(${JSON.stringify(remember(source))}`;
  });
  rewritten = rewritten.replace(ATTRIBUTE_LITERAL, (_, source: string) => {
    if (source.includes("&")) throw new Error(`${file}: the message msg="${source}" must not use character references`);
    return `msg=${JSON.stringify(remember(source))}`;
  });
  const other = CALL_OTHER_LITERAL.exec(rewritten);
  if (other) throw new Error(`${file}: a message text must be a plain double-quoted literal: ${rewritten.slice(other.index, other.index + 60)}`);
  return { code: rewritten, used };
}

/** The messages used by every source file under a folder, for checks outside the bundler. */
export function usedMessagesIn(folder: string): Map<string, string> {
  const used = new Map<string, string>();
  const visit = (path: string) => {
    if (statSync(path).isDirectory()) {
      for (const name of readdirSync(path)) visit(join(path, name));
    } else if (/\.(ts|tsx)$/.test(path)) {
      for (const [id, source] of rewriteMessages(readFileSync(path, "utf8"), path).used) used.set(id, source);
    }
  };
  visit(folder);
  return used;
}

// ---- The bundler plugin ---------------------------------------------------------------------

export function catalogs(root: string): Plugin {
  const sourceFolder = join(root, "src") + sep;
  const used = new Map<string, string>();
  return {
    name: "vexo-catalogs",
    enforce: "pre",
    buildStart() {
      used.clear();
    },
    load(id) {
      const file = id.split("?")[0];
      if (!file.endsWith(".po")) return null;
      const locale = CATALOG_LOCALES.find((candidate) => file === catalogPath(root, candidate));
      if (!locale) return null;
      this.addWatchFile(file);
      const catalog = readCatalog(readFileSync(file, "utf8"), relative(root, file), locale);
      return { code: compiledModule(catalog), moduleType: "js" };
    },
    transform(code, id) {
      const file = id.split("?")[0];
      if (!file.startsWith(sourceFolder) || !/\.(ts|tsx)$/.test(file)) return null;
      const result = rewriteMessages(code, relative(root, file));
      for (const [messageKey, source] of result.used) used.set(messageKey, source);
      return { code: result.code, map: null };
    },
    buildEnd(error) {
      if (error) return;
      const problems = catalogProblems(loadCatalogs(root), used);
      if (problems.length) this.error(`message catalogs are not complete:\n  ${problems.join("\n  ")}`);
    },
  };
}
