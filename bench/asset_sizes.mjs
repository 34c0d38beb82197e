// Prints the plain and the brotli-compressed size of the built interface (web/dist), compressed
// the way the program embeds it (highest quality, default window, generic mode).
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const root = process.argv[2];
let plain = 0;
let stored = 0;
let files = 0;
const walk = (folder) => {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) walk(path);
    else {
      const data = readFileSync(path);
      plain += data.length;
      stored += brotliCompressSync(data, {
        params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_GENERIC },
      }).length;
      files += 1;
    }
  }
};
walk(root);
console.log(`asset_files ${files}\nasset_plain_bytes ${plain}\nasset_brotli_bytes ${stored}`);
