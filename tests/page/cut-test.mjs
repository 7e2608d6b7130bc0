// node cut-test.mjs
//
// The page's cutting of polygons in sets marked convex FALSE, checked on a
// table of sets: each polygon becomes n-2 triangles covering exactly its
// area, each turning the way the polygon turns, each corner carrying the
// indices (coordinate, texture coordinate, normal, colour) that corner had,
// and a per-face list one entry per triangle, the face's. Prints each
// failure and exits with 1 if there is any.
import { cutNonConvexSet, field } from '../../web/src/tree.js';

const failures = [];
const check = (ok, what) => ok || failures.push(what);

// An IndexedFaceSet node as the reader parses it.
function set(fields, points) {
  const node = { name: 'IndexedFaceSet', fields: [] };
  node.fields.push({ name: 'coord', type: 'node', values: [{ name: 'Coordinate', fields: [
    { name: 'point', type: 'number', values: points.flat() }] }] });
  for (const [name, values] of Object.entries(fields)) {
    node.fields.push({ name, type: typeof values[0] === 'boolean' ? 'boolean' : 'number', values });
  }
  return node;
}

const faces = (index) => {
  const out = [[]];
  for (const i of index) i === -1 ? out.push([]) : out[out.length - 1].push(i);
  return out.filter((f) => f.length > 0);
};
const sub = (a, b) => a.map((v, i) => v - b[i]);
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
// Twice the vector area of a polygon of points.
const areaVector = (p) => p.reduce((s, _, k) => {
  const c = cross(p[k], p[(k + 1) % p.length]);
  return [s[0] + c[0], s[1] + c[1], s[2] + c[2]];
}, [0, 0, 0]);

// An L: its notch is the square (1..2, 1..2); written from (2,1), a fan
// from its first corner covers half the notch.
const L = [[2, 1], [1, 1], [1, 2], [0, 2], [0, 0], [2, 0]];
const flat = (shape, lift) => shape.map(([x, y]) => lift(x, y));
const square = [[0, 0], [1, 0], [1, 1], [0, 1]];

const cases = [
  { what: 'an L in the xy plane, counter-clockwise', points: flat(L, (x, y) => [x, y, 0]), corners: [6] },
  { what: 'an L in the xy plane, clockwise', points: flat([...L].reverse(), (x, y) => [x, y, 5]), corners: [6] },
  { what: 'an L upright in the xz plane', points: flat(L, (x, y) => [x, 3, y]), corners: [6] },
  { what: 'an L upright in the yz plane, seen from -x', points: flat([...L].reverse(), (x, y) => [7, x, y]),
    corners: [6] },
  { what: 'an L on a slope', points: flat(L, (x, y) => [x, y, 0.5 * x + 0.25 * y]), corners: [6] },
  { what: 'a triangle, then an L, then a square',
    points: [[0, 0, 0], [1, 0, 0], [0, 1, 0], ...flat(L, (x, y) => [x + 5, y, 0]), ...flat(square, (x, y) => [x, y, 9])],
    corners: [3, 6, 4] },
  { what: 'a U of eight corners', points: flat([[0, 0], [3, 0], [3, 3], [2, 3], [2, 1], [1, 1], [1, 3], [0, 3]],
    (x, y) => [x, y, 0]), corners: [8] },
];

// The ways a set gives per-corner and per-face values.
const layouts = [
  { what: 'coordinates only', extra: () => ({}) },
  { what: 'texture coordinates and normals by corner, colours by face',
    extra: (index, count) => ({
      texCoordIndex: index.map((i) => (i < 0 ? -1 : 100 + i)),
      normalIndex: index.map((i) => (i < 0 ? -1 : 200 + i)),
      colorPerVertex: [false],
      colorIndex: [...Array(count).keys()].map((f) => 300 + f),
    }), color: true },
  { what: 'colours by corner, normals by face in face order',
    extra: (index) => ({
      colorIndex: index.map((i) => (i < 0 ? -1 : 400 + i)),
      normalPerVertex: [false],
    }), normal: true, perFaceInOrder: 'normalIndex' },
];

for (const c of cases) {
  for (const layout of layouts) {
    const name = `${c.what}, ${layout.what}`;
    const index = [];
    let at = 0;
    for (const n of c.corners) {
      for (let k = 0; k < n; ++k) index.push(at + k);
      index.push(-1);
      at += n;
    }
    const extra = layout.extra(index, c.corners.length);
    const node = set({ convex: [false], coordIndex: index, ...extra }, c.points);
    const other = (n) => ({ name: n, type: 'node', values: [{ name: n === 'color' ? 'Color' : 'Normal', fields: [] }] });
    if (layout.color) node.fields.push(other('color'));
    if (layout.normal) node.fields.push(other('normal'));
    cutNonConvexSet(node, new Map());

    check(field(node, 'convex') === undefined, `${name}: convex FALSE is still there`);
    const out = field(node, 'coordIndex').values;
    const triangles = faces(out);
    const want = c.corners.reduce((s, n) => s + n - 2, 0);
    check(triangles.length === want, `${name}: ${triangles.length} triangles, not ${want}`);
    check(triangles.every((t) => t.length === 3), `${name}: not all triangles`);

    // Each triangle lies in one polygon, turns its way, and together they
    // cover it: the areas add up to the polygon's.
    const polygons = faces(index).map((f) => f.map((i) => c.points[i]));
    const owner = (t) => faces(index).findIndex((f) => t.every((i) => f.includes(i)));
    const covered = polygons.map(() => 0);
    for (const t of triangles) {
      const f = owner(t);
      if (f < 0) {
        check(false, `${name}: triangle ${t} mixes polygons`);
        continue;
      }
      const normal = areaVector(polygons[f]);
      const n = cross(sub(c.points[t[1]], c.points[t[0]]), sub(c.points[t[2]], c.points[t[0]]));
      check(dot(n, normal) > 0, `${name}: triangle ${t} turns against its polygon`);
      covered[f] += Math.sqrt(dot(n, n));
    }
    polygons.forEach((p, f) => {
      const whole = Math.sqrt(dot(areaVector(p), areaVector(p)));
      check(Math.abs(covered[f] - whole) < 1e-9 * (1 + whole), `${name}: polygon ${f} covered ${covered[f] / 2}, not ${whole / 2}`);
    });

    // Lists by corner stay with their corner; lists by face repeat the face's.
    for (const [list, offset] of [['texCoordIndex', 100], ['normalIndex', 200], ['colorIndex', 400]]) {
      const given = extra[list] && (list !== 'colorIndex' || extra.colorPerVertex === undefined);
      if (!given) continue;
      const values = field(node, list).values;
      const same = values.length === out.length && values.every((v, k) => (out[k] < 0 ? v === -1 : v === out[k] + offset));
      check(same, `${name}: ${list} no longer goes corner for corner with coordIndex`);
    }
    const perFace = layout.color ? ['colorIndex', (f) => 300 + f] : layout.perFaceInOrder ? [layout.perFaceInOrder, (f) => f] : null;
    if (perFace) {
      const values = field(node, perFace[0]).values;
      const expected = triangles.map((t) => perFace[1](owner(t)));
      check(JSON.stringify(values) === JSON.stringify(expected), `${name}: ${perFace[0]} ${values} is not ${expected}`);
    }
  }
}

// A set not marked convex FALSE is left as it is.
const convex = set({ coordIndex: [0, 1, 2, 3, 4, 5, -1] }, flat(L, (x, y) => [x, y, 0]));
cutNonConvexSet(convex, new Map());
check(field(convex, 'coordIndex').values.length === 7, 'a set not marked convex FALSE was changed');

// Its coordinates through USE.
const shared = set({ convex: [false], coordIndex: [0, 1, 2, 3, 4, 5, -1] }, []);
shared.fields[0].values = [{ USE: 'L' }];
cutNonConvexSet(shared, new Map([['L', { name: 'Coordinate', fields: [
  { name: 'point', type: 'number', values: flat(L, (x, y) => [x, y, 0]).flat() }] }]]));
check(faces(field(shared, 'coordIndex').values).length === 4, 'coordinates given by USE are not followed');

if (failures.length > 0) {
  console.log(failures.join('\n'));
  process.exit(1);
}
console.log(`cut-test: ${cases.length * layouts.length + 2} sets as they should be`);
