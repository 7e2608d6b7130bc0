// node threejs-read.mjs THREE_MODULE_DIR FILE.wrl
//
// Reads a VRML document with three.js's VRMLLoader, as a web page would, and
// prints what it built: meshes, triangles, line segments and the box of the
// triangles' corners in world space. Exits with 1 on any error the loader
// throws or reports. Texture images are not fetched (Node has no image
// decoder); the loader is handed a stand-in image element.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [threeDir, file] = process.argv.slice(2);
const three = await import(pathToFileURL(path.join(threeDir, 'build/three.module.js')).href);
const { VRMLLoader } = await import(
  pathToFileURL(path.join(threeDir, 'examples/jsm/loaders/VRMLLoader.js')).href);

// The loader makes an <img> for every ImageTexture; one that never loads.
globalThis.document = {
  createElementNS: () => ({ addEventListener() {}, removeEventListener() {}, style: {} }),
};

const errors = [];
const originalError = console.error;
console.error = (...args) => errors.push(args.join(' '));
let scene;
try {
  scene = new VRMLLoader().parse(fs.readFileSync(file, 'utf8'), path.dirname(file) + '/');
} catch (e) {
  console.error = originalError;
  console.error(`${file}: error: ${e && e.message ? e.message : e}`);
  process.exit(1);
}
console.error = originalError;
if (errors.length > 0) {
  console.error(`${file}: error: ${errors.join('; ')}`);
  process.exit(1);
}

scene.updateMatrixWorld(true);
let meshes = 0, triangles = 0, segments = 0;
const box = new three.Box3();
const p = new three.Vector3();
scene.traverse((node) => {
  const geometry = node.geometry;
  if (!geometry) return;
  const position = geometry.getAttribute('position');
  const count = geometry.index ? geometry.index.count : position.count;
  if (node.isMesh) {
    meshes += 1;
    triangles += count / 3;
    for (let i = 0; i < position.count; ++i) box.expandByPoint(p.fromBufferAttribute(position, i).applyMatrix4(node.matrixWorld));
  } else if (node.isLineSegments) {
    segments += count / 2;
  }
});
const b = [box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z].map((v) => +v.toPrecision(9));
console.log(`${file}: meshes=${meshes} triangles=${triangles} segments=${segments} bbox=${b.join(',')}`);
