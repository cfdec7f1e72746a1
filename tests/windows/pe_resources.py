"""Reads the resources of a Windows program (a PE file) back: its icons, its version
information and its application manifest, as Explorer and the loader see them.

    resources = PeResources(path)
    resources.manifest()          # the RT_MANIFEST text, or None
    resources.version_strings()   # {"ProductName": ..., "FileVersion": ...}
    resources.fixed_version()     # (file version, product version) as 4-tuples
    resources.icon_groups()       # {id: [(width, height, bit count, image bytes), ...]}
"""

import struct

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class PeResources:
    def __init__(self, path):
        with open(path, "rb") as image:
            self.data = image.read()
        data = self.data
        if data[:2] != b"MZ":
            raise ValueError(f"{path} is not a Windows program")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path} has no PE header")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)  # PE32+ or PE32
        self.resource_rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for index in range(sections):
            virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from(
                "<IIII", data, table + 40 * index + 8)
            self.sections.append((virtual_address, max(virtual_size, raw_size), raw_offset))
        # {type: {name: {language: bytes}}}, names and types being numbers or strings
        self.tree = {}
        if self.resource_rva:
            self.base = self.offset(self.resource_rva)
            for kind, kind_entry in self.directory(0):
                self.tree[kind] = {}
                for name, name_entry in self.directory(kind_entry):
                    self.tree[kind][name] = {
                        language: self.leaf(leaf) for language, leaf in self.directory(name_entry)}

    def offset(self, rva):
        for virtual_address, size, raw_offset in self.sections:
            if virtual_address <= rva < virtual_address + size:
                return rva - virtual_address + raw_offset
        raise ValueError(f"address {rva:#x} is in no section")

    def directory(self, at):
        """The entries of the resource directory at offset `at` of the resource section."""
        start = self.base + (at & 0x7FFFFFFF)
        named, numbered = struct.unpack_from("<HH", self.data, start + 12)
        for index in range(named + numbered):
            name, target = struct.unpack_from("<II", self.data, start + 16 + 8 * index)
            if name & 0x80000000:
                length = struct.unpack_from("<H", self.data, self.base + (name & 0x7FFFFFFF))[0]
                at_name = self.base + (name & 0x7FFFFFFF) + 2
                name = self.data[at_name:at_name + 2 * length].decode("utf-16-le")
            yield name, target

    def leaf(self, at):
        rva, size = struct.unpack_from("<II", self.data, self.base + at)
        start = self.offset(rva)
        return self.data[start:start + size]

    def first(self, kind, name=None):
        """The data of a resource (any language), or None."""
        names = self.tree.get(kind, {})
        if name is None:
            name = min(names, key=str, default=None)
        languages = names.get(name)
        return next(iter(languages.values())) if languages else None

    def manifest(self):
        data = self.first(RT_MANIFEST)
        return None if data is None else data.decode("utf-8-sig")

    def icon_groups(self):
        groups = {}
        for name in self.tree.get(RT_GROUP_ICON, {}):
            group = self.first(RT_GROUP_ICON, name)
            count = struct.unpack_from("<H", group, 4)[0]
            images = []
            for index in range(count):
                width, height, _, _, _, bits, _, icon_id = struct.unpack_from(
                    "<BBBBHHIH", group, 6 + 14 * index)
                images.append((width or 256, height or 256, bits, self.first(RT_ICON, icon_id)))
            groups[name] = images
        return groups

    def version_block(self):
        """The VS_VERSIONINFO tree: (key, value bytes, children)."""
        data = self.first(RT_VERSION)
        if data is None:
            return None

        def block(at):
            length, value_length, kind = struct.unpack_from("<HHH", data, at)
            end = at + length
            key_end = at + 6
            while data[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = data[at + 6:key_end].decode("utf-16-le")
            cursor = (key_end + 2 + 3) & ~3
            size = value_length * 2 if kind == 1 else value_length
            value = data[cursor:cursor + size]
            cursor = (cursor + size + 3) & ~3
            children = []
            while cursor < end:
                child, cursor_next = block(cursor)
                children.append(child)
                cursor = (cursor_next + 3) & ~3
            return (key, value, children), end

        return block(0)[0]

    def version_strings(self):
        strings = {}
        root = self.version_block()
        for key, _, tables in (root[2] if root else []):
            if key != "StringFileInfo":
                continue
            for _, _, entries in tables:
                for name, value, _ in entries:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
        return strings

    def fixed_version(self):
        root = self.version_block()
        if root is None or len(root[1]) < 52:
            return None
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from(
            "<IIIIII", root[1])
        if signature != 0xFEEF04BD:
            return None

        def parts(most, least):
            return (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)

        return parts(file_ms, file_ls), parts(product_ms, product_ls)


def ico_images(path):
    """The images of an .ico file: [(width, height, bit count, image bytes)]."""
    with open(path, "rb") as icon:
        data = icon.read()
    count = struct.unpack_from("<H", data, 4)[0]
    images = []
    for index in range(count):
        width, height, _, _, _, bits, size, offset = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * index)
        images.append((width or 256, height or 256, bits, data[offset:offset + size]))
    return images
