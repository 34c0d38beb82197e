import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import {
  catalogProblems,
  compileIcu,
  loadCatalogs,
  messageId,
  parsePo,
  readCatalog,
  usedMessagesIn,
  rewriteMessages,
} from "../../build/catalogs";
import { DRIVE_EXAMPLE, MAPPED_DRIVE_EXAMPLE, SHARE_FORM, UNC_START } from "../../src/views/backup-target";
import { APP_FILES_DIR, SERVER_LOGS_DIR } from "../../src/views/settings";

const root = fileURLToPath(new URL("../..", import.meta.url));

describe("message ids", () => {
  it("are the first six URL-safe base64 characters of SHA-256 over the text and U+001F", () => {
    expect(messageId("Check in from your phone")).toBe("ZkWeoE");
    expect(messageId("The server answered with an error ({code}).")).toBe("9y80it");
  });
});

describe("compileIcu", () => {
  it.each([
    ["Plain text", ["Plain text"]],
    ["Paired as {role}", ["Paired as ", ["role"]]],
    ["{0}", [["0"]]],
    [
      "hace {minutes, plural, one {# minuto} other {# minutos}}",
      ["hace ", ["minutes", "plural", { one: ["#", " minuto"], other: ["#", " minutos"] }]],
    ],
    // An apostrophe before a letter is an ordinary character; before a brace it quotes.
    ["the server's CA", ["the server's CA"]],
    ["'{literal}' and ''", ["{literal} and '"]],
    // "#" outside a plural is plain text.
    ["up to #{seq}", ["up to #", ["seq"]]],
  ])("%j", (source, parts) => expect(compileIcu(source)).toEqual(parts));

  it.each(["{unclosed", "stray }", "{n, select, a {x} other {y}}", "{n, plural, one {x}}", "{n, plural, lots {x} other {y}}"])(
    "refuses %j",
    (source) => expect(() => compileIcu(source)).toThrow(),
  );
});

describe("the catalogs", () => {
  it("keep the Spanish wording of the trust and plant texts consistent", () => {
    const spanish = [...loadCatalogs(root).es.values()].map((message) => JSON.stringify(message.compiled));
    // After a verb in the past, the subjunctive follows it ("no dejó que … cambiara").
    expect(spanish.filter((text) => /dejó que [^"]*\bcambie\b/.test(text))).toEqual([]);
    // Trust reads "de confianza" everywhere, and a plant's site is its "centro".
    expect(spanish.filter((text) => /\bno fiable\b|\bsedes?\b/i.test(text))).toEqual([]);
  });

  it("hold every message the interface uses, with the same ids and placeholders in both languages", () => {
    const used = usedMessagesIn(`${root}/src`);
    expect(used.size).toBeGreaterThan(0);
    expect(catalogProblems(loadCatalogs(root), used)).toEqual([]);
  });

  it("report a missing translation, a changed placeholder and an unknown message", () => {
    const en = readCatalog('msgid "Paired as {role}"\nmsgstr ""\n\nmsgid "Connect"\nmsgstr ""\n', "en.po", "en");
    const es = readCatalog('msgid "Paired as {role}"\nmsgstr "Vinculado como {rol}"\n', "es.po", "es");
    const problems = catalogProblems({ en, es }, new Map([[messageId("Cancel"), "Cancel"]]));
    expect(problems).toEqual([
      expect.stringContaining("[rol], the English text [role]"),
      expect.stringContaining('es lacks "Connect"'),
      expect.stringContaining('en lacks "Cancel"'),
      expect.stringContaining('es lacks "Cancel"'),
    ]);
  });

  it("refuse a Spanish message without translation and a message given twice", () => {
    expect(() => readCatalog('msgid "Connect"\nmsgstr ""\n', "es.po", "es")).toThrow(/no translation/);
    expect(() => readCatalog('msgid "A"\nmsgstr "A"\n\nmsgid "A"\nmsgstr "A"\n', "en.po", "en")).toThrow(/twice/);
  });

  it("read continued and escaped PO strings", () => {
    const text = 'msgid ""\nmsgstr "Language: es\\n"\n\n#. note\nmsgid "Say "\n"\\"hi\\""\nmsgstr "Diga "\n"\\"hola\\""\n';
    expect(parsePo(text, "x.po")).toEqual([{ msgid: 'Say "hi"', msgstr: 'Diga "hola"', line: 5 }]);
  });
});

// The program runs on Linux: a text that states a Windows fact as this PC's (the OS by name, its
// folders and variables, drive letters and UNC paths, its tools and its Services console) is wrong.
const WINDOWS_FACTS: [string, RegExp][] = [
  ["Windows", /\bWindows\b/],
  ["a Windows folder or variable", /%[A-Z_]+%|LOCALAPPDATA|ProgramData|System32|Program Files/i],
  ["a drive letter or a backslash path", /(?<![\p{L}\d{])[A-Z]:(?![\p{L}\d/])|\\|[Dd]rive letters?|[Ll]etras? de unidad/u],
  ["a Windows tool", /\.exe\b|\bcertutil\b|\bsc start\b|\bUAC\b|\brunas\b/i],
  ["the Services console", /\bServices\b|\bServicios\b/],
];

function windowsFacts(text: string): string[] {
  return WINDOWS_FACTS.filter(([, pattern]) => pattern.test(text)).map(([name]) => name);
}

describe("the words for this PC", () => {
  it.each([
    ["Stopping the service is left to Windows Services.", ["Windows", "the Services console"]],
    ["%LOCALAPPDATA%\\Morvantide Ro", ["a Windows folder or variable", "a drive letter or a backslash path"]],
    ["C:\\ProgramData\\Morvantide Ro\\logs", ["a Windows folder or variable", "a drive letter or a backslash path"]],
    ["a mapped drive letter such as Z: is invisible", ["a drive letter or a backslash path"]],
    ["\\\\server\\share", ["a drive letter or a backslash path"]],
    ["no ve las letras de unidad asignadas", ["a drive letter or a backslash path"]],
    ["A new version is a new vexo-setup-<version>.exe: run it.", ["a Windows tool"]],
    ["Step {number}: {title}, done", []],
    ["Look at it with “systemctl status vexo”, or try again.", []],
  ])("are told apart: %j", (text, facts) => expect(windowsFacts(text)).toEqual(facts));

  it("state no Windows fact in either catalog, in the English source or a translation", () => {
    const found: string[] = [];
    for (const [locale, catalog] of Object.entries(loadCatalogs(root))) {
      for (const message of catalog.values()) {
        for (const text of [message.source, JSON.stringify(message.compiled)]) {
          const facts = windowsFacts(text);
          if (facts.length) found.push(`${locale}: ${facts.join(", ")}: ${text}`);
        }
      }
    }
    expect(found).toEqual([]);
  });

  it("show Linux paths: a full path starts with /, the app's files are under the user's home", () => {
    for (const path of [SHARE_FORM, DRIVE_EXAMPLE, MAPPED_DRIVE_EXAMPLE]) {
      expect(path.startsWith(UNC_START), path).toBe(true);
      expect(windowsFacts(path), path).toEqual([]);
    }
    expect(UNC_START).toBe("/");
    expect(APP_FILES_DIR).toBe("~/.local/share/Morvantide Ro");
    expect(windowsFacts(SERVER_LOGS_DIR)).toEqual([]);
  });
});

describe("rewriteMessages", () => {
  it("turns the English texts of calls and of the element into ids", () => {
    const source = 'x = t("Connect"); y = msg("Cancel"); z = <Trans msg="Dismiss" />; w = format("Connect");';
    const { code, used } = rewriteMessages(source, "x.tsx");
    expect(code).toBe(
      `x = t("${messageId("Connect")}"); y = msg("${messageId("Cancel")}"); z = <Trans msg="${messageId("Dismiss")}" />; w = format("Connect");`,
    );
    expect([...used.values()]).toEqual(["Connect", "Cancel", "Dismiss"]);
  });

  it("refuses message texts it cannot read", () => {
    expect(() => rewriteMessages("t(`Connect ${x}`)", "x.ts")).toThrow(/double-quoted/);
    expect(() => rewriteMessages("t('Connect')", "x.ts")).toThrow(/double-quoted/);
  });
});
