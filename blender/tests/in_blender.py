"""Runs inside headless Blender (blender -b --factory-startup --python
in_blender.py -- ZIP OUT): installs the add-on's zip, enables it, sets
parameters through its properties, runs its operators and writes what they
made into OUT for test_addon.py to compare."""
import json
import os
import sys

import bpy
import numpy as np

zip_file, out = sys.argv[sys.argv.index("--") + 1:]
facts = {}


def prop_of(group, label):
    """The property of the parameter with that label."""
    return next(p.identifier for p in group.bl_rna.properties if p.name == label)


def pixels(image):
    width, height = image.size
    rgba = np.empty(width * height * 4, np.float32)
    image.pixels.foreach_get(rgba)
    return np.round(rgba.reshape(height, width, 4)[::-1, :, :3] * 255).astype(np.uint8)


bpy.ops.preferences.addon_install(filepath=zip_file)
bpy.ops.preferences.addon_enable(module="qv001_blender")
bpy.ops.wm.save_as_mainfile(filepath=os.path.join(out, "scene.blend"))
settings = bpy.context.scene.qv001

# ZigZag, saved as a PNG beside the .blend.
settings.texture = "ZigZag"
settings.variant = "2"
group = settings.params_zigzag
setattr(group, prop_of(group, "Noise"), 3000)
setattr(group, prop_of(group, "Color 1"), (16383 / 16383, 0.0, 8000 / 16383))
settings.width, settings.height = 96, 64
settings.window = (-1000, 0, 20000, 9000)
settings.plane, settings.depth = "xz", 77
settings.image_name, settings.save_png = "zigzag", True
assert bpy.ops.qv001.render_image() == {"FINISHED"}
facts["png"] = bpy.path.abspath(bpy.data.images["zigzag"].filepath_raw)

# Image, its picture named by a full path through the file property.
settings.texture = "Image"
group = settings.params_image
picture = os.path.join(out, "pictures", "tiny.bmp")
setattr(group, prop_of(group, "File:"), picture)
setattr(group, prop_of(group, "Horizontal:"), True)
settings.width, settings.height, settings.image_name = 30, 20, "image"
settings.window, settings.plane, settings.depth = (0, 0, 16383, 16383), "xy", 0
assert bpy.ops.qv001.render_image() == {"FINISHED"}
facts["image_png"] = bpy.path.abspath(bpy.data.images["image"].filepath_raw)


class Layout:
    """Stands in for the panel's layout (headless Blender draws nothing)."""

    def __init__(self, drawn):
        self.drawn = drawn

    def prop(self, data, name, **options):
        self.drawn.append(data.bl_rna.properties[name].name)

    def operator(self, name, **options):
        self.drawn.append(name)

    def label(self, text):
        self.drawn.append(text)

    def box(self):
        return self

    def row(self, **options):
        return self


class Panel:
    def __init__(self):
        self.layout = Layout([])


# Brick, packed, with a value that validation raises, anti-aliased.
settings.texture = "Brick"
settings.variant = "0"
group = settings.params_brick
setattr(group, prop_of(group, "B. Width"), 0)
settings.width, settings.height, settings.window, settings.plane, settings.depth = 40, 30, (0, 0, 4000, 3000), "xy", 0
settings.samples, settings.image_name, settings.save_png = 2, "brick", False
assert bpy.ops.qv001.make_material() == {"FINISHED"}
brick = bpy.data.images["brick"]
np.save(os.path.join(out, "brick.npy"), pixels(brick))
facts["brick_packed"] = brick.packed_file is not None
facts["changes"] = settings.changes
facts["width_after"] = getattr(group, prop_of(group, "B. Width"))
panel = Panel()
bpy.types.QV001_PT_image_editor.draw(panel, bpy.context)
facts["panel"] = panel.layout.drawn
material = bpy.data.materials["brick"]
node = next(n for n in material.node_tree.nodes if n.type == "TEX_IMAGE")
facts["material_image"] = node.image.name
facts["material_linked"] = [(link.to_node.type, link.to_socket.name) for link in material.node_tree.links
                            if link.from_node == node]

# The README's picture: the default cube in a brick material and a floor in
# a marble one, both made by the add-on, rendered by Cycles.
scene = bpy.context.scene
cube = scene.objects["Cube"]
cube.data.materials.clear()
bpy.context.view_layer.objects.active = cube
setattr(group, prop_of(group, "B. Width"), 4196)
settings.width = settings.height = 512
settings.window, settings.image_name = (-32768, -32768, 32767, 32767), "brick wall"
assert bpy.ops.qv001.make_material() == {"FINISHED"}
settings.texture = "Marble"
settings.variant = "0"
group = settings.params_marble
setattr(group, prop_of(group, "Noise"), 0.05)
settings.width = settings.height = 256
settings.samples, settings.image_name, settings.window = 2, "marble", (0, 0, 16383, 16383)
bpy.ops.mesh.primitive_plane_add(size=9, location=(0, 0, -1))
assert bpy.ops.qv001.make_material() == {"FINISHED"}
scene.render.engine = "CYCLES"
scene.cycles.samples = 32
scene.cycles.use_denoising = False
scene.render.resolution_x, scene.render.resolution_y, scene.render.resolution_percentage = 480, 320, 100
scene.render.filepath = os.path.join(out, "material.png")
bpy.ops.render.render(write_still=True)

# Switched off and on again, as the preferences do.
bpy.ops.preferences.addon_disable(module="qv001_blender")
facts["off"] = not hasattr(bpy.types.Scene, "qv001") and "render_image" not in dir(bpy.ops.qv001)
bpy.ops.preferences.addon_enable(module="qv001_blender")
bpy.context.scene.qv001.texture = "Wood"
facts["on_again"] = [bpy.context.scene.qv001.texture, sorted(bpy.ops.qv001.render_image())]

with open(os.path.join(out, "facts.json"), "w") as f:
    json.dump(facts, f)
