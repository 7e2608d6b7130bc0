// Many small shapes drawn as a few: a document in the default form holds a
// Shape per face, and with thousands of them the draw calls, not the
// triangles, bound how fast the view turns. Opaque meshes (and line sets)
// that draw with the same material and the same kinds of per-corner data become one,
// each placed by its world matrix; a mirrored one has its triangles turned
// back so that they keep facing the way they did.
import { BufferAttribute, BufferGeometry, LineSegments, Matrix3, Mesh, Vector3 } from 'three';

function mergeable(object) {
  if (!(object.isMesh || object.isLineSegments) || Array.isArray(object.material)) return false;
  const geometry = object.geometry;
  return !!geometry.getAttribute('position') && geometry.index === null && geometry.groups.length === 0 &&
    !object.material.transparent;
}

function keyOf(object) {
  const attributes = Object.entries(object.geometry.attributes)
    .map(([name, a]) => `${name}:${a.itemSize}`)
    .sort()
    .join(',');
  const mirrored = object.isMesh && object.matrixWorld.determinant() < 0;
  // The reader gives each use of an appearance a copy of its material:
  // materials alike in all they draw with count as one.
  const m = object.material;
  const colours = [m.color, m.emissive, m.specular].map((c) => (c ? c.toArray().join(',') : '')).join(';');
  const material = [m.type, colours, m.shininess, m.opacity, m.side, m.vertexColors, m.map ? m.map.uuid : ''].join('|');
  return `${object.isMesh ? 'mesh' : 'lines'}|${material}|${attributes}|${mirrored}`;
}

function merge(objects) {
  const first = objects[0];
  const names = Object.keys(first.geometry.attributes);
  let count = 0;
  for (const o of objects) count += o.geometry.getAttribute('position').count;
  const merged = new BufferGeometry();
  const arrays = {};
  for (const name of names) {
    const itemSize = first.geometry.getAttribute(name).itemSize;
    arrays[name] = new Float32Array(count * itemSize);
    merged.setAttribute(name, new BufferAttribute(arrays[name], itemSize));
  }
  const v = new Vector3();
  const normalMatrix = new Matrix3();
  let at = 0;
  for (const o of objects) {
    const geometry = o.geometry;
    const n = geometry.getAttribute('position').count;
    const mirrored = o.isMesh && o.matrixWorld.determinant() < 0;
    normalMatrix.getNormalMatrix(o.matrixWorld);
    for (const name of names) {
      const source = geometry.getAttribute(name);
      const size = source.itemSize;
      const target = arrays[name];
      for (let i = 0; i < n; ++i) {
        // A mirrored mesh's triangles go round the other way.
        const from = mirrored && i % 3 !== 0 ? i + (i % 3 === 1 ? 1 : -1) : i;
        const to = (at + i) * size;
        if (name === 'position' || name === 'normal') {
          v.fromBufferAttribute(source, from);
          if (name === 'position') v.applyMatrix4(o.matrixWorld);
          else v.applyMatrix3(normalMatrix).normalize();
          target[to] = v.x;
          target[to + 1] = v.y;
          target[to + 2] = v.z;
        } else {
          for (let c = 0; c < size; ++c) target[to + c] = source.array[from * size + c];
        }
      }
    }
    at += n;
  }
  return first.isMesh ? new Mesh(merged, first.material) : new LineSegments(merged, first.material);
}

// Merges when the scene has at least `least` mergeable objects; returns the
// number of objects drawn in place of those merged.
export function mergeByMaterial(scene, least = 500) {
  scene.updateMatrixWorld(true);
  const found = [];
  scene.traverseVisible((o) => {
    if (mergeable(o) && (!o.isMesh || o.geometry.getAttribute('position').count % 3 === 0)) found.push(o);
  });
  if (found.length < least) return 0;
  const groups = new Map();
  for (const o of found) {
    const key = keyOf(o);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(o);
  }
  let made = 0;
  const gone = new Set();
  for (const objects of groups.values()) {
    if (objects.length < 2) continue;
    scene.add(merge(objects));
    for (const o of objects) gone.add(o);
    ++made;
  }
  // Taken out of their parents' lists in one pass each (one by one would
  // search a list of 10^5 children 10^5 times).
  const parents = new Set([...gone].map((o) => o.parent));
  for (const parent of parents) parent.children = parent.children.filter((o) => !gone.has(o));
  for (const o of gone) o.parent = null;
  return made;
}
