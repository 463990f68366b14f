// Copies the library files that package.json lists under "vendor" from an installed
// node_modules folder into <out>/vendor/<name>/, the folder the build embeds beside dist/.
//
//   node copy-vendor.mjs <package.json> <node_modules> <out>
import { cpSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { basename, join, relative, resolve } from 'node:path';

const [packageJson, modules, out] = process.argv.slice(2);
if (!packageJson || !modules || !out) {
  console.error('usage: node copy-vendor.mjs <package.json> <node_modules> <out>');
  process.exit(2);
}

const listed = JSON.parse(readFileSync(packageJson, 'utf8')).vendor || {};
const vendorRoot = join(out, 'vendor');
rmSync(vendorRoot, { recursive: true, force: true });

function* filesBelow(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) yield* filesBelow(path);
    else if (entry.isFile()) yield path;
  }
}

function inside(base, path) {
  const rel = relative(base, path);
  return rel && !rel.startsWith('..') && !resolve(rel).startsWith('..');
}

for (const [name, entry] of Object.entries(listed)) {
  if (!/^[a-z0-9][a-z0-9._-]*$/.test(name)) throw new Error(`bad vendor name: ${name}`);
  const from = resolve(modules, entry.from);
  if (!inside(resolve(modules), from) || !statSync(from).isDirectory()) throw new Error(`not a folder in node_modules: ${entry.from}`);
  const target = join(vendorRoot, name);
  const extensions = entry.extensions || [];
  let count = 0;
  for (const file of filesBelow(from)) {
    if (extensions.length && !extensions.some((ext) => file.endsWith(ext))) continue;
    const dest = join(target, relative(from, file));
    mkdirSync(join(dest, '..'), { recursive: true });
    cpSync(file, dest);
    count += 1;
  }
  for (const extra of entry.also || []) {
    const file = resolve(modules, extra);
    if (!inside(resolve(modules), file)) throw new Error(`not in node_modules: ${extra}`);
    mkdirSync(target, { recursive: true });
    cpSync(file, join(target, basename(file)));
    count += 1;
  }
  if (count === 0) throw new Error(`no files copied for ${name}`);
}
