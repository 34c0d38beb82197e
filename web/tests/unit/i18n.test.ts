import { afterAll, describe, expect, it } from "vitest";
import { messageId } from "../../build/catalogs";
import { activateLocale, formatDate, formatDateTime, initialLocale, LOCALE_KEY, t } from "../../src/i18n";

const storage = (entries: Record<string, string>) => ({ getItem: (key: string) => entries[key] ?? null });
const failingStorage = {
  getItem(): string | null {
    throw new Error("storage is switched off");
  },
};

describe("initialLocale", () => {
  it.each([
    ["a stored choice wins over the browser", storage({ [LOCALE_KEY]: "es" }), { languages: ["en-US"] }, "es"],
    ["the first known browser language", storage({}), { languages: ["es-MX", "en-US"] }, "es"],
    ["an unknown language falls back to English", storage({}), { languages: ["pt-BR"] }, "en"],
    ["a stored value that is not a language is ignored", storage({ [LOCALE_KEY]: "fr" }), { languages: ["fr-FR", "ES"] }, "es"],
    ["an unreadable storage counts as no choice", failingStorage, { languages: ["es"] }, "es"],
    ["the single language when there is no list", storage({}), { languages: [], language: "es-ES" }, "es"],
    ["English without any hint", undefined, undefined, "en"],
  ])("%s", (_, store, browser, locale) => {
    expect(initialLocale(store, browser)).toBe(locale);
  });
});

describe("plurals", () => {
  const waiting = messageId("{0, plural, one {# op waiting} other {# ops waiting}}");
  const minutes = messageId("{minutes, plural, one {# minute ago} other {# minutes ago}}");
  afterAll(() => activateLocale("en"));

  it("chooses one for exactly 1 and other for every other number", async () => {
    await activateLocale("en");
    expect([0, 1, 2, 7].map((count) => t(waiting, { 0: count }))).toEqual([
      "0 ops waiting",
      "1 op waiting",
      "2 ops waiting",
      "7 ops waiting",
    ]);
  });

  it("keeps the Spanish wording around the plural", async () => {
    await activateLocale("es");
    expect(t(minutes, { minutes: 1 })).toBe("hace 1 minuto");
    expect(t(minutes, { minutes: 5 })).toBe("hace 5 minutos");
    expect(t(waiting, { 0: 1 })).toBe("1 operación en espera");
    expect(t(messageId("Check in from your phone"))).toBe("Confirme desde su teléfono");
  });
});

describe("formatDateTime", () => {
  // 5 January 2025, 15:04:05 in the machine's local time zone.
  const instant = new Date(2025, 0, 5, 15, 4, 5).getTime();
  afterAll(() => activateLocale("en"));

  it("writes month/day and a 12-hour clock in English, day/month and 24 hours in Spanish", async () => {
    await activateLocale("en");
    expect(formatDateTime(instant)).toBe("1/5/2025, 3:04:05 PM");
    await activateLocale("es");
    expect(formatDateTime(instant)).toBe("5/1/2025, 15:04:05");
  });

  // The records allow any unsigned 64-bit time; a date ends at 8.64e15 ms.
  it.each([8_640_000_000_000_001, 2 ** 53, 18446744073709551615, Number.NaN])("writes a dash for %d, past every date", (ms) => {
    expect(formatDateTime(ms)).toBe("—");
    expect(formatDate(ms, { dateStyle: "medium" })).toBe("—");
  });

  it("still writes the last time a date can hold", () => {
    expect(formatDateTime(8_640_000_000_000_000)).toMatch(/275760/);
    expect(formatDate(8_640_000_000_000_000, { year: "numeric" })).toMatch(/275760/);
  });
});
