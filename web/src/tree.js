// Changes to the node tree the VRML reader parses, made before it builds the
// scene from it, and what the page reads from the tree itself.
//
// A node is { name, fields: [{ name, type, values }], DEF? }, a reference
// { USE }. The reader fans every polygon into triangles and takes VRML's
// material defaults from its own; here polygons of sets marked convex FALSE
// are cut into triangles on their plane, and materials get VRML's defaults.
import { ShapeUtils, Vector2 } from 'three';

export function field(node, name) {
  return node.fields.find((f) => f.name === name);
}

function setField(node, name, type, values) {
  const f = field(node, name);
  if (f) {
    f.type = type;
    f.values = values;
  } else {
    node.fields.push({ name, type, values });
  }
}

function removeField(node, name) {
  const at = node.fields.findIndex((f) => f.name === name);
  if (at >= 0) node.fields.splice(at, 1);
}

function flag(node, name, fallback) {
  const f = field(node, name);
  return f && f.values.length > 0 ? f.values[0] : fallback;
}

// Every node of the tree, parents before children, references left out.
function* nodesOf(nodes) {
  for (const node of nodes) {
    if (!node || node.USE !== undefined) continue;
    yield node;
    for (const f of node.fields) if (f.type === 'node') yield* nodesOf(f.values);
  }
}

// The node a field's value names, following USE through `defs`.
function valueNode(node, name, defs) {
  const f = field(node, name);
  const value = f && f.values[0];
  if (!value) return null;
  return value.USE !== undefined ? defs.get(value.USE) || null : value;
}

// Faces of an index list: [start, end) ranges without the -1 ends.
function facesOf(index) {
  const faces = [];
  let start = 0;
  for (let i = 0; i <= index.length; ++i) {
    if (i === index.length || index[i] === -1) {
      if (i > start) faces.push([start, i]);
      start = i + 1;
    }
  }
  return faces;
}

// The corners of the polygon coordIndex[start, end) as triangles, each a list
// of three positions in coordIndex, turning the way the polygon turns.
// A polygon earcut cannot cut (all its points on a line) is fanned.
export function cutPolygon(points, coordIndex, start, end) {
  const n = end - start;
  const corner = (k) => {
    const i = coordIndex[start + k] * 3;
    return [points[i], points[i + 1], points[i + 2]];
  };
  // Newell's normal; the plane's two axes are the other two coordinates.
  let nx = 0, ny = 0, nz = 0;
  for (let k = 0; k < n; ++k) {
    const a = corner(k), b = corner((k + 1) % n);
    nx += (a[1] - b[1]) * (a[2] + b[2]);
    ny += (a[2] - b[2]) * (a[0] + b[0]);
    nz += (a[0] - b[0]) * (a[1] + b[1]);
  }
  const ax = Math.abs(nx), ay = Math.abs(ny), az = Math.abs(nz);
  const [u, v] = az >= ax && az >= ay ? [0, 1] : ax >= ay ? [1, 2] : [2, 0];
  const contour = [];
  for (let k = 0; k < n; ++k) {
    const c = corner(k);
    contour.push(new Vector2(c[u], c[v]));
  }
  const area = ShapeUtils.area(contour);
  const triangles = area === 0 ? [] : ShapeUtils.triangulateShape(contour.slice(), []);
  if (triangles.length === 0) {
    const fan = [];
    for (let k = 1; k + 1 < n; ++k) fan.push([start, start + k, start + k + 1]);
    return fan;
  }
  return triangles.map(([a, b, c]) => {
    const turn = ShapeUtils.area([contour[a], contour[b], contour[c]]);
    return (turn > 0) === (area > 0) ? [start + a, start + b, start + c] : [start + a, start + c, start + b];
  });
}

// Cuts the polygons of an IndexedFaceSet marked convex FALSE into triangles,
// keeping every list that runs corner for corner with coordIndex in step and
// repeating a face's entry of a per-face list for each of its triangles.
export function cutNonConvexSet(set, defs) {
  if (flag(set, 'convex', true) !== false) return;
  const coordField = field(set, 'coordIndex');
  const coordNode = valueNode(set, 'coord', defs);
  const pointField = coordNode && field(coordNode, 'point');
  if (!coordField || !pointField) return;
  const coordIndex = coordField.values;
  const faces = facesOf(coordIndex);
  if (!faces.some(([s, e]) => e - s > 3)) {
    removeField(set, 'convex');
    return;
  }

  const perCorner = [];
  const perFace = [];
  const list = (name) => {
    const f = field(set, name);
    return f && f.values.length > 0 ? f.values : null;
  };
  for (const [name, node, perVertex] of [
    ['texCoordIndex', 'texCoord', true],
    ['normalIndex', 'normal', 'normalPerVertex'],
    ['colorIndex', 'color', 'colorPerVertex'],
  ]) {
    const values = list(name);
    const cornerwise = perVertex === true || flag(set, perVertex, true) !== false;
    if (cornerwise) {
      if (values) perCorner.push({ name, values, out: [] });
    } else if (valueNode(set, node, defs)) {
      // A face's value, by index or in face order.
      perFace.push({ name, values: values || faces.map((_, f) => f), out: [] });
    }
  }

  const out = [];
  const points = pointField.values;
  faces.forEach(([start, end], f) => {
    const triangles = end - start > 3 ? cutPolygon(points, coordIndex, start, end) : [[start, start + 1, start + 2]];
    for (const triangle of triangles) {
      for (const at of triangle) {
        out.push(coordIndex[at]);
        for (const l of perCorner) l.out.push(l.values[at]);
      }
      out.push(-1);
      for (const l of perCorner) l.out.push(-1);
      for (const l of perFace) l.out.push(l.values[f]);
    }
  });
  coordField.values = out;
  for (const l of [...perCorner, ...perFace]) setField(set, l.name, 'number', l.out);
  removeField(set, 'convex');
}

// VRML's Material defaults where the reader would use its own, and its
// shininess (a fraction of 128) as the exponent the reader takes. A texture
// is multiplied by the diffuse colour, as the usual VRML viewers (Coin,
// view3dscene) draw it.
function completeMaterial(material) {
  const has = (name) => field(material, name) !== undefined;
  if (!has('diffuseColor')) setField(material, 'diffuseColor', 'number', [0.8, 0.8, 0.8]);
  if (!has('specularColor')) setField(material, 'specularColor', 'number', [0, 0, 0]);
  const shininess = has('shininess') ? field(material, 'shininess').values[0] : 0.2;
  setField(material, 'shininess', 'number', [Math.max(shininess * 128, 1e-3)]);
}

// A string as the document wrote it, its escapes undone.
function text(value) {
  return String(value).replace(/\\(.)/g, '$1');
}

// Prepares the parsed tree for the reader; returns what the page reads from
// it: the document's viewpoints and the texture URLs it has no image for.
// `hasImage(url)` says whether a texture's image is at hand; an
// ImageTexture without one is taken out, so the surface shows its material.
export function prepareTree(tree, hasImage) {
  const all = [...nodesOf(tree.nodes)];
  const defs = new Map();
  for (const node of all) if (node.DEF !== undefined) defs.set(node.DEF, node);

  const viewpoints = [];
  const missing = [];
  const prepared = new Set();
  for (const node of all) {
    if (node.name === 'IndexedFaceSet') {
      cutNonConvexSet(node, defs);
    } else if (node.name === 'Appearance') {
      const textureField = field(node, 'texture');
      const texture = valueNode(node, 'texture', defs);
      if (texture && texture.name === 'ImageTexture') {
        const url = field(texture, 'url');
        const first = url && url.values.length > 0 ? url.values[0] : '';
        if (!hasImage(first)) {
          if (first && !missing.includes(first)) missing.push(first);
          textureField.type = 'null';
          textureField.values = [null];
        }
      }
      const material = valueNode(node, 'material', defs);
      if (material && !prepared.has(material)) {
        prepared.add(material);
        completeMaterial(material);
      }
    } else if (node.name === 'Viewpoint') {
      const values = (name, fallback) => {
        const f = field(node, name);
        return f && f.values.length >= fallback.length ? f.values.slice(0, fallback.length) : fallback;
      };
      const description = field(node, 'description');
      viewpoints.push({
        position: values('position', [0, 0, 10]),
        orientation: values('orientation', [0, 0, 1, 0]),
        fieldOfView: values('fieldOfView', [Math.PI / 4])[0],
        description: description && description.values.length > 0 ? text(description.values[0]) : '',
      });
    }
  }
  return { viewpoints, missing };
}
