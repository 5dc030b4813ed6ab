// Runs the Khronos glTF validator over every model file under a folder and
// prints one line per file; exits 1 when any file has an error.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
let validator;
try {
  validator = require(process.env.ORV_GLTF_VALIDATOR || 'gltf-validator');
} catch (e) {
  console.error('gltf-validator is not installed: run scripts/install-deps.sh (npm ci in tools/assets)');
  process.exit(1);
}

function walk(dir, out) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p, out);
    else if (p.endsWith('.glb') || p.endsWith('.gltf')) out.push(p);
  }
  return out;
}

const root = process.argv[2];
const files = walk(root, []);
if (files.length === 0) {
  console.error(`no model files under ${root}`);
  process.exit(1);
}
let failed = false;
for (const f of files) {
  const data = new Uint8Array(fs.readFileSync(f));
  const report = await validator.validateBytes(data, {
    uri: path.basename(f),
    externalResourceFunction: (uri) =>
      new Promise((resolve, reject) => {
        fs.readFile(path.join(path.dirname(f), decodeURIComponent(uri)), (err, d) =>
          err ? reject(err.toString()) : resolve(new Uint8Array(d)));
      }),
  });
  const i = report.issues;
  console.log(`${path.relative(root, f)}: errors=${i.numErrors} warnings=${i.numWarnings} infos=${i.numInfos}`);
  for (const m of i.messages) {
    if (m.severity <= 1) console.log(`  ${m.severity === 0 ? 'error' : 'warning'} ${m.code} ${m.pointer ?? ''} ${m.message}`);
  }
  if (i.numErrors > 0) failed = true;
}
process.exit(failed ? 1 : 0);
