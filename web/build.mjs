// Bundles the page's viewer into one minified classic script:
//   node build.mjs OUTPUT.js
// The VRML reader of the pinned three.js is patched on the way to hand its
// parsed tree to src/loader-hook.js; the build fails if the text it patches
// is not there.
import * as esbuild from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const output = process.argv[2];
if (!output) {
  console.error('usage: node build.mjs OUTPUT.js');
  process.exit(2);
}

const parsed = 'const ast = visitor.visit( cstOutput );';
const hook = JSON.stringify(path.join(here, 'src/loader-hook.js'));
const patchReader = {
  name: 'patch-vrml-reader',
  setup(build) {
    build.onLoad({ filter: /[\\/]loaders[\\/]VRMLLoader\.js$/ }, async (args) => {
      const text = await fs.promises.readFile(args.path, 'utf8');
      const at = text.indexOf(parsed);
      if (at < 0 || text.indexOf(parsed, at + 1) >= 0) {
        return { errors: [{ text: `${args.path}: the line "${parsed}" to patch is not there once; three.js changed` }] };
      }
      const patched =
        `import { seeTree as __tsySeeTree } from ${hook};\n` +
        text.replace(parsed, 'const ast = __tsySeeTree( visitor.visit( cstOutput ) );');
      return { contents: patched, loader: 'js', resolveDir: path.dirname(args.path) };
    });
  },
};

const result = await esbuild.build({
  entryPoints: [path.join(here, 'src/viewer.js')],
  bundle: true,
  format: 'iife',
  minify: true,
  target: ['es2020'],
  legalComments: 'eof',
  logLevel: 'warning',
  plugins: [patchReader],
  write: false,
});
const script = result.outputFiles[0].text;
// The page inlines the script: nothing in it may end the script element.
if (/<\/script/i.test(script)) {
  console.error(`${output}: the bundle holds "</script"`);
  process.exit(1);
}
fs.mkdirSync(path.dirname(path.resolve(output)), { recursive: true });
const temporary = `${output}.tmp`;
fs.writeFileSync(temporary, script);
fs.renameSync(temporary, output);
