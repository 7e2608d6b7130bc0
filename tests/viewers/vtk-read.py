# python3 vtk-read.py [--expand-uses] FILE.wrl
#
# Reads a VRML document with VTK's VRML importer (the reader ParaView's VRML
# import uses) and prints what it built on one line:
#   RESULT actors=N cells=N triangles=N area=A bbox=X0,Y0,Z0,X1,Y1,Z1 lines=L
# cells counts the polygons of the actors' meshes, triangles what they make
# once split; A is the area of those triangles in world space, each counted
# once (the importer takes no notice of solid), the box bounds their corners
# and L is the length of every line segment. Nothing is drawn. Exits with 1
# when a mesh the importer built indexes a point it does not have.
#
# The importer makes one actor of a group used again with USE (a component's
# second instance), where the group has several shapes. --expand-uses reads a
# copy of the document in which each such use is the group written out again
# (its DEF names dropped), so that the rest can be compared with what other
# readers show.
import math
import os
import re
import sys
import tempfile

import vtkmodules.vtkRenderingOpenGL2  # noqa: F401 (the classes the importer makes)
from vtkmodules.vtkCommonCore import vtkIdList
from vtkmodules.vtkCommonDataModel import vtkPolyData
from vtkmodules.vtkFiltersCore import vtkTriangleFilter
from vtkmodules.vtkIOImport import vtkVRMLImporter
from vtkmodules.vtkRenderingCore import vtkRenderer, vtkRenderWindow


def closing_brace(text, start):
    """The index of the brace that closes the one at `start`, past strings."""
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c == '"':
            i += 1
            while i < len(text) and text[i] != '"':
                i += 2 if text[i] == '\\' else 1
        elif c == '{':
            depth += 1
        elif c == '}':
            depth -= 1
            if depth == 0:
                return i
        i += 1
    raise ValueError('unbalanced braces')


def expand_uses(text):
    # Outer groups first: a group written out again may hold uses itself,
    # which a later round writes out.
    for _ in range(64):
        bodies = {}
        for m in re.finditer(r'\bDEF (\S+) (Group|Transform) \{', text):
            end = closing_brace(text, m.end() - 1)
            bodies[m.group(1)] = text[m.start() + len('DEF ' + m.group(1) + ' '):end + 1]
        uses = [m for m in re.finditer(r'\bUSE (\S+)', text) if m.group(1) in bodies]
        if not uses:
            return text
        out, last = [], 0
        for m in uses:
            out.append(text[last:m.start()])
            out.append(re.sub(r'\bDEF \S+ ', '', bodies[m.group(1)]))
            last = m.end()
        out.append(text[last:])
        text = ''.join(out)
    raise ValueError('uses nested too deep')


args = sys.argv[1:]
expand = args[:1] == ['--expand-uses']
path = args[-1]
copy = None
if expand:
    with open(path, encoding='utf-8') as f:
        text = expand_uses(f.read())
    fd, copy = tempfile.mkstemp(suffix='.wrl', dir=os.path.dirname(os.path.abspath(path)))
    with os.fdopen(fd, 'w', encoding='utf-8') as f:
        f.write(text)
    path = copy

window = vtkRenderWindow()
window.SetOffScreenRendering(1)
renderer = vtkRenderer()
window.AddRenderer(renderer)
importer = vtkVRMLImporter()
importer.SetFileName(path)
importer.SetRenderWindow(window)
importer.Update()
if copy:
    os.remove(copy)

actors = cells = triangles = 0
area = lines = 0.0
low = [math.inf] * 3
high = [-math.inf] * 3
ids = vtkIdList()


def corners(data, ids):
    count = data.GetNumberOfPoints()
    found = [ids.GetId(k) for k in range(ids.GetNumberOfIds())]
    if any(i < 0 or i >= count for i in found):
        print('%s: error: a cell indexes point %d of %d' % (sys.argv[-1], max(found), count), file=sys.stderr)
        sys.exit(1)
    return [data.GetPoint(i) for i in found]


collection = renderer.GetActors()
collection.InitTraversal()
for _ in range(collection.GetNumberOfItems()):
    actor = collection.GetNextActor()
    data = actor.GetMapper().GetInput() if actor.GetMapper() else None
    if not isinstance(data, vtkPolyData):
        continue
    actors += 1
    matrix = actor.GetMatrix()

    def world(p):
        q = matrix.MultiplyPoint((p[0], p[1], p[2], 1.0))
        return (q[0] / q[3], q[1] / q[3], q[2] / q[3])

    polys = data.GetPolys()
    polys.InitTraversal()
    while polys.GetNextCell(ids):
        corners(data, ids)
        cells += 1
    segments = data.GetLines()
    segments.InitTraversal()
    while segments.GetNextCell(ids):
        ends = [world(p) for p in corners(data, ids)]
        lines += sum(math.dist(a, b) for a, b in zip(ends, ends[1:]))
    if data.GetNumberOfPolys() == 0:
        continue
    split = vtkTriangleFilter()
    split.SetInputData(data)
    split.PassLinesOff()
    split.PassVertsOff()
    split.Update()
    mesh = split.GetOutput()
    polys = mesh.GetPolys()
    polys.InitTraversal()
    while polys.GetNextCell(ids):
        if ids.GetNumberOfIds() != 3:
            continue
        triangles += 1
        a, b, c = (world(p) for p in corners(mesh, ids))
        u = [b[k] - a[k] for k in range(3)]
        v = [c[k] - a[k] for k in range(3)]
        n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
        area += 0.5 * math.sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2])
        for p in (a, b, c):
            for k in range(3):
                low[k] = min(low[k], p[k])
                high[k] = max(high[k], p[k])
box = ','.join('%.9g' % v for v in low + high)
print('RESULT actors=%d cells=%d triangles=%d area=%.9g bbox=%s lines=%.9g' %
      (actors, cells, triangles, area, box, lines))
