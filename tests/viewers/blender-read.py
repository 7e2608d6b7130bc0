# blender -b --factory-startup --python blender-read.py -- FILE
#
# Reads a VRML document with Blender's X3D/VRML importer, keeping the
# document's axes, and prints what it built on one line:
#   RESULT meshes=N faces=N triangles=N area=A bbox=X0,Y0,Z0,X1,Y1,Z1
# A is the area of the triangles in world space, each counted once (the
# importer takes no notice of solid). Debian's Blender reads only
# gzip-compressed documents (.wrz): its importer opens plain text in a mode
# its Python no longer has.
import sys

import addon_utils
import bpy

path = sys.argv[sys.argv.index('--') + 1]
bpy.ops.wm.read_factory_settings(use_empty=True)
addon_utils.enable('io_scene_x3d', default_set=True)
bpy.ops.import_scene.x3d(filepath=path, axis_forward='Y', axis_up='Z')

meshes = faces = triangles = 0
area = 0.0
low = [float('inf')] * 3
high = [float('-inf')] * 3
for o in bpy.context.scene.objects:
    if o.type != 'MESH':
        continue
    meshes += 1
    mesh = o.data
    faces += len(mesh.polygons)
    mesh.calc_loop_triangles()
    triangles += len(mesh.loop_triangles)
    world = o.matrix_world
    for t in mesh.loop_triangles:
        a, b, c = (world @ mesh.vertices[i].co for i in t.vertices)
        area += (b - a).cross(c - a).length / 2
        for p in (a, b, c):
            for k in range(3):
                low[k] = min(low[k], p[k])
                high[k] = max(high[k], p[k])
box = ','.join('%.9g' % v for v in low + high)
print('RESULT meshes=%d faces=%d triangles=%d area=%.3f bbox=%s' % (meshes, faces, triangles, area, box))
