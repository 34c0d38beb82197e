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
