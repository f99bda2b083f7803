"""qv001's textures in Blender: a panel in the Image and Shader editors
that renders a texture of the library into an image, and makes a material
of it. The editing form is built from the library's own descriptions of
its parameters; the library and the qv001 package ship inside the add-on."""

bl_info = {
    "name": "qv001 textures",
    "author": "qv001",
    "version": (0, 0, 0),  # the library's version, set when the zip is made
    "blender": (3, 4, 0),
    "location": "Image Editor and Shader Editor > Sidebar > qv001",
    "description": "Renders the qv001 library's textures into images and materials",
    "category": "Material",
}

import os

import bpy
import numpy as np

from . import qv001

CHANNEL = qv001.CHANNEL_MAX

# The library in the add-on's own copy of the package, loaded at registration.
_library = None

# Filled at registration from the library: per texture, the class of its
# parameter group and [(property name, Param)] in the library's order.
_forms = {}
_classes = []
_variant_items = {}


def _group_name(info):
    return "params_" + info.name.lower()


def _property(param, default):
    """The Blender property for one parameter, with the block's default."""
    if param.type == "color":
        return bpy.props.FloatVectorProperty(
            name=param.label, subtype="COLOR_GAMMA", size=3, min=-32768 / CHANNEL, max=32767 / CHANNEL,
            soft_min=0.0, soft_max=1.0, default=tuple(c / CHANNEL for c in default),
            description="%s: 0 to 1 is none to full (the library's 0 to 16383)" % param.label)
    if param.type == "int":
        return bpy.props.IntProperty(name=param.label, min=-32768, max=32767, default=default)
    if param.type == "real":
        return bpy.props.FloatProperty(name=param.label, default=default, precision=4)
    if param.type == "flag":
        return bpy.props.BoolProperty(name=param.label, default=default)
    if param.type == "file":
        return bpy.props.StringProperty(name=param.label, subtype="FILE_PATH", default=default,
                                        description="A BMP or TGA picture")
    return None


def _build_forms(library):
    for info in qv001.TEXTURES:
        if not library.available(info):
            continue
        with qv001.texture(info.name, library) as t:
            annotations, props = {}, []
            for i, p in enumerate(t.params.describe()):
                prop = _property(p, t.params[p.label])
                if prop is not None:
                    annotations["p%d" % i] = prop
                    props.append(("p%d" % i, p))
        cls = type("QV001_PG_%s" % info.name, (bpy.types.PropertyGroup,), {"__annotations__": annotations})
        _forms[info.name] = (cls, props)


_texture_items_list = []


def _texture_items(self, context):
    # Blender keeps no copy of the strings: they must outlive the menu.
    return _texture_items_list


def _variants(self, context):
    info = qv001.find_texture(self.texture)
    items = _variant_items.get(info.name)
    if items is None:
        # Blender keeps no copy of the strings: they must outlive the menu.
        items = _variant_items[info.name] = [(str(v), "%d: %s" % (v, n), "") for v, n in enumerate(info.variant_names)]
    return items


def _texture_changed(self, context):
    # The variant menu is the new texture's: start at its first variant.
    self.variant = "0"


class QV001Settings(bpy.types.PropertyGroup):
    texture: bpy.props.EnumProperty(name="Texture", items=_texture_items, update=_texture_changed)
    variant: bpy.props.EnumProperty(name="Variant", items=_variants)
    width: bpy.props.IntProperty(name="Width", min=1, max=16384, default=512)
    height: bpy.props.IntProperty(name="Height", min=1, max=16384, default=512)
    window: bpy.props.IntVectorProperty(name="Window", size=4, min=-32768, max=32767, default=(0, 0, 16383, 16383),
                                        description="U0, V0, U1, V1 of texture space, both ends included")
    plane: bpy.props.EnumProperty(name="Plane", items=[("xy", "XY", ""), ("xz", "XZ", ""), ("yz", "YZ", "")],
                                  description="The first axis runs to the right, the second upwards")
    depth: bpy.props.IntProperty(name="Depth", min=-32768, max=32767, default=0, description="The third coordinate")
    samples: bpy.props.IntProperty(name="Samples", min=1, max=16, default=1,
                                   description="N x N samples per pixel, averaged")
    image_name: bpy.props.StringProperty(name="Image", description="The image to render into (default: the texture's name)")
    save_png: bpy.props.BoolProperty(name="Save as PNG beside the .blend", default=False,
                                     description="Otherwise the image is packed into the .blend")
    changes: bpy.props.StringProperty(name="Validation", description="What the last validation changed")


def _form(settings):
    cls, props = _forms[settings.texture]
    return getattr(settings, _group_name(qv001.find_texture(settings.texture))), props


def _library_value(param, value):
    if param.type == "color":
        return tuple(int(round(c * CHANNEL)) for c in value)
    if param.type == "real":
        return float(value)
    return value


def _blender_value(param, value):
    if param.type == "color":
        return tuple(c / CHANNEL for c in value)
    return value


def render_settings(settings):
    """The settings' picture: (H x W x 3 uint8 array, the texture's name,
    {label: (before, after)} of what validation changed). Validated values
    go back into the properties."""
    group, props = _form(settings)
    info = qv001.find_texture(settings.texture)
    with qv001.texture(info.name, _library) as t:
        for name, p in props:
            value = getattr(group, name)
            if p.type == "file":
                path = bpy.path.abspath(value) if value else ""
                folder, base = os.path.split(path)
                t.search_dirs = [folder] if folder else []
                value = base
            t.params[p.label] = _library_value(p, value)
        changes = t.validate()
        for name, p in props:
            if p.label in changes and p.type != "file":
                setattr(group, name, _blender_value(p, t.params[p.label]))
        channels = t.render(size=(settings.width, settings.height), window=tuple(settings.window),
                            plane=settings.plane, depth=settings.depth, variant=int(settings.variant),
                            samples=settings.samples)
    return qv001.to_8bit(channels), info.name, changes


def _image_name(settings):
    return settings.image_name or "qv001 %s %s" % (settings.texture, settings.variant)


def render_image(settings):
    """Renders into the named image, packed or saved as PNG; returns it."""
    if settings.save_png and not bpy.data.filepath:
        raise ValueError("save the .blend first: the PNG goes beside it")
    picture, name, changes = render_settings(settings)
    settings.changes = "; ".join('"%s" from %s to %s' % (label, _text(a), _text(b))
                                 for label, (a, b) in changes.items())
    height, width = picture.shape[:2]
    image_name = _image_name(settings)
    image = bpy.data.images.get(image_name)
    if image is not None and image.is_float:
        bpy.data.images.remove(image)
        image = None
    if image is None:
        image = bpy.data.images.new(image_name, width, height, alpha=False, float_buffer=False)
    elif tuple(image.size) != (width, height):
        image.scale(width, height)
    # Blender's rows run bottom up; 8-bit channels as floats that it maps back exactly.
    rgba = np.ones((height, width, 4), np.float32)
    rgba[:, :, :3] = picture[::-1] / np.float32(255)
    image.pixels.foreach_set(rgba.ravel())
    if settings.save_png:
        file_name = bpy.path.clean_name(image_name) + ".png"
        image.filepath_raw = "//" + file_name
        image.file_format = "PNG"
        image.save()
        if image.packed_file:
            image.unpack(method="REMOVE")
    else:
        image.pack()
    image.update()
    return image


def _text(value):
    return ",".join(map(str, value)) if isinstance(value, tuple) else str(value)


class QV001_OT_render_image(bpy.types.Operator):
    """Render the texture into an image"""

    bl_idname = "qv001.render_image"
    bl_label = "Render to image"
    bl_options = {"REGISTER", "UNDO"}

    def execute(self, context):
        try:
            image = render_image(context.scene.qv001)
        except (qv001.Error, ValueError, OSError, RuntimeError) as e:
            self.report({"ERROR"}, str(e))
            return {"CANCELLED"}
        if isinstance(context.space_data, bpy.types.SpaceImageEditor):
            context.space_data.image = image
        self.report({"INFO"}, "rendered %s" % image.name)
        return {"FINISHED"}


class QV001_OT_make_material(bpy.types.Operator):
    """Render the texture and make a material whose Image Texture node shows it"""

    bl_idname = "qv001.make_material"
    bl_label = "Make material"
    bl_options = {"REGISTER", "UNDO"}

    def execute(self, context):
        settings = context.scene.qv001
        try:
            image = render_image(settings)
        except (qv001.Error, ValueError, OSError, RuntimeError) as e:
            self.report({"ERROR"}, str(e))
            return {"CANCELLED"}
        material = bpy.data.materials.new(image.name)
        material.use_nodes = True
        nodes, links = material.node_tree.nodes, material.node_tree.links
        shader = next(n for n in nodes if n.type == "BSDF_PRINCIPLED")
        node = nodes.new("ShaderNodeTexImage")
        node.image = image
        node.location = (shader.location.x - 320, shader.location.y)
        links.new(node.outputs["Color"], shader.inputs["Base Color"])
        obj = context.active_object
        if obj is not None and hasattr(obj.data, "materials"):
            obj.data.materials.append(material)
            obj.active_material_index = len(obj.data.materials) - 1
        self.report({"INFO"}, "made the material %s" % material.name)
        return {"FINISHED"}


def _draw(self, context):
    layout = self.layout
    settings = context.scene.qv001
    layout.prop(settings, "texture")
    layout.prop(settings, "variant")
    group, props = _form(settings)
    if props:
        box = layout.box()
        box.label(text="Parameters")
        for name, _ in props:
            box.prop(group, name)
    else:
        layout.label(text="No parameters")
    box = layout.box()
    box.label(text="View")
    row = box.row(align=True)
    row.prop(settings, "width")
    row.prop(settings, "height")
    box.prop(settings, "window")
    box.prop(settings, "plane", expand=True)
    box.prop(settings, "depth")
    box.prop(settings, "samples")
    layout.prop(settings, "image_name")
    layout.prop(settings, "save_png")
    layout.operator(QV001_OT_render_image.bl_idname, icon="IMAGE_DATA")
    layout.operator(QV001_OT_make_material.bl_idname, icon="MATERIAL")
    if settings.changes:
        box = layout.box()
        box.label(text="Validation changed:")
        for change in settings.changes.split("; "):
            box.label(text=change)


class _SidebarPanel:
    """What the panel is in both editors: the sidebar's "qv001" tab."""

    bl_label = "qv001 texture"
    bl_region_type = "UI"
    bl_category = "qv001"
    draw = _draw


class QV001_PT_image_editor(_SidebarPanel, bpy.types.Panel):
    bl_space_type = "IMAGE_EDITOR"


class QV001_PT_shader_editor(_SidebarPanel, bpy.types.Panel):
    bl_space_type = "NODE_EDITOR"

    @classmethod
    def poll(cls, context):
        return getattr(context.space_data, "tree_type", "") == "ShaderNodeTree"


def register():
    global _library
    _library = qv001.Library(os.path.join(os.path.dirname(qv001.__file__), qv001.LIBRARY_FILE))
    _build_forms(_library)
    _texture_items_list[:] = [(name, name, "") for name in _forms]
    annotations = QV001Settings.__annotations__
    for name, (cls, _) in _forms.items():
        _classes.append(cls)
        annotations[_group_name(qv001.find_texture(name))] = bpy.props.PointerProperty(type=cls)
    _classes.extend([QV001Settings, QV001_OT_render_image, QV001_OT_make_material, QV001_PT_image_editor,
                     QV001_PT_shader_editor])
    for cls in _classes:
        bpy.utils.register_class(cls)
    bpy.types.Scene.qv001 = bpy.props.PointerProperty(type=QV001Settings)


def unregister():
    global _library
    del bpy.types.Scene.qv001
    for cls in reversed(_classes):
        bpy.utils.unregister_class(cls)
    _classes.clear()
    _forms.clear()
    _texture_items_list.clear()
    _library = None
