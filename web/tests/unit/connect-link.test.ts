import { describe, expect, it } from "vitest";
import type { ServerReadout } from "../../src/records";
import { connectLink, plantQrFromServer } from "../../src/views/connect-link";
import { qrModules, qrSvg } from "../../src/views/qr";

const readout = (addresses: string[]): ServerReadout => ({
  addresses,
  instance_id: "01HZX3",
  fingerprint: "sha256:Ab+/Cd=",
  version: null,
  snapshot_dir: null,
  backups: null,
  data_dir: null,
});

describe("connectLink", () => {
  it.each([
    [
      "every pair, form-encoded",
      { url: "https://192.168.1.20:8420", fingerprint: "sha256:Ab+/Cd=", instance_id: "01HZX3" },
      "ABCD-EFGH",
      "vexo://connect?url=https%3A%2F%2F192.168.1.20%3A8420&fp=sha256%3AAb%2B%2FCd%3D&id=01HZX3&invite=ABCD-EFGH",
    ],
    ["only the address", { url: "https://plant.local", fingerprint: "", instance_id: "" }, undefined, "vexo://connect?url=https%3A%2F%2Fplant.local"],
    ["an empty invite left out", { url: "h", fingerprint: "f", instance_id: "i" }, "", "vexo://connect?url=h&fp=f&id=i"],
    ["a null invite left out", { url: "h", fingerprint: "f", instance_id: "i" }, null, "vexo://connect?url=h&fp=f&id=i"],
    [
      "a blank as +, other text as UTF-8, *-._ kept",
      { url: "a b~ñ*-._", fingerprint: "", instance_id: "" },
      undefined,
      "vexo://connect?url=a+b%7E%C3%B1*-._",
    ],
  ])("%s", (_, qr, invite, link) => {
    expect(connectLink(qr, invite)).toBe(link);
  });
});

describe("plantQrFromServer", () => {
  it.each([
    [["https://192.168.1.20:8420///"], "https://192.168.1.20:8420"],
    [["  https://plant.local/ "], "https://plant.local"],
    [["https://first", "https://second"], "https://first"],
  ])("%j gives %s", (addresses, url) => {
    expect(plantQrFromServer(readout(addresses))).toEqual({ url, fingerprint: "sha256:Ab+/Cd=", instance_id: "01HZX3" });
  });

  it.each([[[]], [["///"]], [["   "]]])("%j gives no QR data", (addresses) => {
    expect(plantQrFromServer(readout(addresses))).toBeNull();
  });

  it("gives none without a readout", () => expect(plantQrFromServer(null)).toBeNull());
});

describe("qrSvg", () => {
  it.each([
    [1, 21],
    [14, 21], // version 1 holds 14 bytes at level M
    [15, 25],
    [150, 49], // version 8 holds 152
    [152, 49],
    [153, 53],
  ])("%i bytes take %i modules per side", (length, side) => {
    expect(qrModules("a".repeat(length))).toHaveLength(side);
  });

  it("refuses a text no version holds", () => {
    expect(() => qrModules("a".repeat(2332))).toThrow(RangeError);
    expect(qrModules("a".repeat(2331))).toHaveLength(177);
  });

  it("scales to its box: a view box of modules × cell + 2 × margin, no width or height", () => {
    const svg = qrSvg("vexo://connect"); // 14 bytes: version 1, 21 modules
    expect(svg).toMatch(/^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" version="1\.1" viewBox="0 0 88 88" preserveAspectRatio="xMinYMin meet">/);
    expect(svg).not.toMatch(/<svg[^>]* (width|height)=/);
    expect(qrSvg("x", 10, 0)).toContain('viewBox="0 0 210 210"');
  });

  it("draws a white ground and one black path of squares with a transparent stroke", () => {
    const svg = qrSvg("vexo://connect");
    expect(svg).toMatch(/<rect x="0" y="0" width="88" height="88" fill="#FFFFFF"\/><path d="M[^"]+" fill="#000000" stroke="transparent"\/><\/svg>$/);
    expect(svg.match(/<path /g)).toHaveLength(1);
  });
});
