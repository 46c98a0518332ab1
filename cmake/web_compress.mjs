// Writes the gzip and brotli forms of every file of a built web application (argv[2]) into a
// folder of its own (argv[3]), as <name>.gz and <name>.br, so the server can send a file
// compressed without compressing it per request. A form that saves less than a tenth of the
// file (images and fonts that are compressed already) is left out.
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { promisify } from "node:util";
import zlib from "node:zlib";

const [dist, out] = process.argv.slice(2);
if (!dist || !out) {
  console.error("usage: web_compress.mjs DIST OUT");
  process.exit(2);
}
const gzip = promisify(zlib.gzip);
const brotli = promisify(zlib.brotliCompress);

function* files(dir) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) yield* files(p);
    else if (e.isFile()) yield p;
  }
}

rmSync(out, { recursive: true, force: true });
const worthIt = (packed, plain) => packed.length <= plain.length * 0.9;
// zlib's work runs on libuv's thread pool, so the files compress in parallel.
await Promise.all(
  Array.from(files(dist), async (path) => {
    const plain = readFileSync(path);
    const [gz, br] = await Promise.all([
      gzip(plain, { level: 9 }),
      brotli(plain, {
        params: {
          [zlib.constants.BROTLI_PARAM_QUALITY]: zlib.constants.BROTLI_MAX_QUALITY,
          [zlib.constants.BROTLI_PARAM_SIZE_HINT]: plain.length,
        },
      }),
    ]);
    const target = join(out, relative(dist, path));
    mkdirSync(dirname(target), { recursive: true });
    if (worthIt(gz, plain)) writeFileSync(`${target}.gz`, gz);
    if (worthIt(br, plain)) writeFileSync(`${target}.br`, br);
  }),
);
