#!/usr/bin/env python3
"""Reads the resources back from a built Flashlyn.exe and checks them.

Usage: check_resources.py Flashlyn.exe

Parses the PE file's resource section itself (no Windows tools) and checks
the two dialog templates control by control, the string, the icon, the
manifest and the version block, and that every resource is English (United
States). Prints "ok - ..." or "FAIL - ..." per check; exit status 1 when any
check fails.
"""
import re
import struct
import sys

LANG_EN_US = 0x0409
RT_ICON, RT_STRING, RT_DIALOG, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 6, 5, 14, 16, 24

# Window, dialog and control styles.
WS_POPUP, WS_CHILD, WS_VISIBLE, WS_DISABLED = 0x80000000, 0x40000000, 0x10000000, 0x08000000
WS_CAPTION, WS_BORDER, WS_VSCROLL = 0x00C00000, 0x00800000, 0x00200000
WS_SYSMENU, WS_THICKFRAME, WS_GROUP, WS_TABSTOP = 0x00080000, 0x00040000, 0x00020000, 0x00010000
WS_MINIMIZEBOX, WS_MAXIMIZEBOX = 0x00020000, 0x00010000
DS_SETFONT, DS_MODALFRAME, DS_FIXEDSYS = 0x40, 0x80, 0x08
WS_EX_APPWINDOW = 0x00040000
BS_PUSHBUTTON, BS_DEFPUSHBUTTON, BS_GROUPBOX = 0x0, 0x1, 0x7
SS_LEFT, SS_ICON, SS_NOPREFIX = 0x0, 0x3, 0x80
CBS_DROPDOWN, CBS_DROPDOWNLIST, CBS_SORT = 0x2, 0x3, 0x100
PBS_SMOOTH, PBS_MARQUEE, PBS_SMOOTHREVERSE = 0x01, 0x08, 0x10

BUTTON, STATIC, COMBOBOX = 0x80, 0x82, 0x85
PROGRESS_CLASS = "msctls_progress32"
IDD_ABOUTBOX, IDS_ABOUTBOX, IDD_MAIN_DIALOG, IDR_MAINFRAME = 100, 101, 102, 129

CHILD = WS_CHILD | WS_VISIBLE
MAIN_DIALOG = {
    "x_y_cx_cy": (0, 0, 275, 143),
    "style": WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_SETFONT | DS_FIXEDSYS,
    "exstyle": WS_EX_APPWINDOW,
    "caption": "Update VK2200 Command Firmware       02-14-2012",
    "controls": [
        # class, id, text, (x, y, cx, cy), style
        (BUTTON, 1, "OK", (218, 34, 50, 14), WS_CHILD | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_DISABLED),
        (BUTTON, 2, "Exit", (218, 7, 50, 28), CHILD | BS_PUSHBUTTON | WS_TABSTOP),
        (STATIC, -1, "Port Name:", (37, 32, 37, 8), CHILD | SS_LEFT | WS_GROUP),
        (COMBOBOX, 1000, "", (76, 30, 72, 56),
         CHILD | CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP),
        (COMBOBOX, 1001, "", (35, 73, 82, 141), CHILD | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
        (BUTTON, 1002, "Start Download", (128, 72, 77, 14), CHILD | BS_PUSHBUTTON | WS_TABSTOP),
        (STATIC, 1003, "Static", (7, 106, 261, 8), CHILD | SS_LEFT | WS_GROUP),
        (PROGRESS_CLASS, 1004, "", (7, 121, 261, 10),
         CHILD | WS_BORDER | PBS_SMOOTH | PBS_MARQUEE | PBS_SMOOTHREVERSE),
        (BUTTON, -1, "Select One Command Set", (19, 55, 195, 42), CHILD | BS_GROUPBOX),
        (BUTTON, -1, "Select Port", (19, 11, 141, 38), CHILD | BS_GROUPBOX),
    ],
}
ABOUT_DIALOG = {
    "x_y_cx_cy": (0, 0, 170, 62),
    "style": WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS,
    "exstyle": 0,
    "caption": "About Flashlyn",
    "controls": [
        (STATIC, -1, IDR_MAINFRAME, (14, 14, 20, 20), CHILD | SS_ICON),
        (STATIC, -1, "Flashlyn, Version 1.0.2.0", (42, 14, 114, 8),
         CHILD | SS_LEFT | SS_NOPREFIX | WS_GROUP),
        (STATIC, -1, None, (42, 26, 114, 8), CHILD | SS_LEFT | WS_GROUP),  # our own line
        (BUTTON, 1, "OK", (113, 41, 50, 14), CHILD | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP),
    ],
}
FONT = (8, 0, 0, 1, "MS Shell Dlg")  # points, weight, italic, charset, face

results = []


def check(name, good, detail=""):
    results.append(good)
    print(("ok - " if good else "FAIL - ") + name + ("" if good else ": " + detail))


# --- PE resource section ----------------------------------------------------


class Resources:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        self.rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            vsize, vaddr, rsize, raddr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((vaddr, max(vsize, rsize), raddr))
        self.base = self.offset(self.rva)
        self.entries = {}  # (type, name) -> [(lang, bytes)]
        for rtype, tdir in self.walk(self.base):
            for name, ndir in self.walk(self.base + (tdir & 0x7FFFFFFF)):
                for lang, leaf in self.walk(self.base + (ndir & 0x7FFFFFFF)):
                    rva, size = struct.unpack_from("<II", data, self.base + leaf)
                    start = self.offset(rva)
                    self.entries.setdefault((rtype, name), []).append((lang, data[start:start + size]))

    def offset(self, rva):
        for vaddr, size, raddr in self.sections:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + raddr
        raise ValueError("address outside the sections")

    def walk(self, at):
        named, numbered = struct.unpack_from("<12xHH", self.data, at)
        for i in range(named + numbered):
            key, value = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
            if key & 0x80000000:
                at_name = self.base + (key & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at_name)[0]
                key = self.data[at_name + 2:at_name + 2 + 2 * length].decode("utf-16-le")
            yield key, value

    def get(self, rtype, name):
        return self.entries.get((rtype, name), [])


# --- decoders -----------------------------------------------------------------


def read_sz_or_ord(data, at):
    if struct.unpack_from("<H", data, at)[0] == 0xFFFF:
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def align4(at):
    return (at + 3) & ~3


def decode_dialog(data):
    version, signature, help_id, exstyle, style, count, x, y, cx, cy = struct.unpack_from(
        "<HHIIIHhhhh", data, 0)
    d = {"extended": version == 1 and signature == 0xFFFF, "help": help_id, "exstyle": exstyle,
         "style": style, "x_y_cx_cy": (x, y, cx, cy)}
    at = 26
    d["menu"], at = read_sz_or_ord(data, at)
    d["class"], at = read_sz_or_ord(data, at)
    d["caption"], at = read_sz_or_ord(data, at)
    if style & DS_SETFONT:
        points, weight, italic, charset = struct.unpack_from("<HHBB", data, at)
        face, at = read_sz_or_ord(data, at + 6)
        d["font"] = (points, weight, italic, charset, face)
    controls = []
    for _ in range(count):
        at = align4(at)
        help_id, exstyle, style, x, y, cx, cy, cid = struct.unpack_from("<IIIhhhhi", data, at)
        at += 24
        cls, at = read_sz_or_ord(data, at)
        text, at = read_sz_or_ord(data, at)
        extra = struct.unpack_from("<H", data, at)[0]
        at += 2 + extra
        controls.append({"help": help_id, "exstyle": exstyle, "style": style,
                         "rect": (x, y, cx, cy), "id": cid, "class": cls, "text": text})
    d["controls"] = controls
    return d


def decode_version(data):
    """Returns (fixed-info words, {key: value} of the string tables, translations)."""

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        key, after = read_sz_or_ord(data, at + 6)
        value_at = align4(after)
        value_size = value_length * 2 if kind == 1 else value_length
        value = data[value_at:value_at + value_size]
        children = []
        child = align4(value_at + value_size)
        while child < at + length:
            sub = node(child)
            children.append(sub)
            child = align4(child + sub["length"])
        return {"length": length, "key": key, "kind": kind, "value": value, "children": children}

    root = node(0)
    fixed = struct.unpack_from("<13I", root["value"])
    strings, translations = {}, []
    for block in root["children"]:
        if block["key"] == "StringFileInfo":
            for table in block["children"]:
                for s in table["children"]:
                    strings[(table["key"], s["key"])] = s["value"].decode("utf-16-le").rstrip("\0")
        elif block["key"] == "VarFileInfo":
            for var in block["children"]:
                if var["key"] == "Translation":
                    translations += [struct.unpack_from("<HH", var["value"], i)
                                     for i in range(0, len(var["value"]), 4)]
    return fixed, strings, translations


# --- checks -------------------------------------------------------------------


def check_dialog(res, template, want):
    name = "dialog %d" % template
    entries = res.get(RT_DIALOG, template)
    if len(entries) != 1:
        check(name + " present once", False, "found %d" % len(entries))
        return
    d = decode_dialog(entries[0][1])
    check(name + " is an extended template with help id 0", d["extended"] and d["help"] == 0)
    for key in ("x_y_cx_cy", "style", "exstyle", "caption"):
        check("%s %s" % (name, key), d[key] == want[key], "%r, want %r" % (d[key], want[key]))
    check(name + " has no menu and the dialog class", d["menu"] == "" and d["class"] == "")
    check(name + " font", d.get("font") == FONT, "%r" % (d.get("font"),))
    controls = d["controls"]
    check(name + " control count", len(controls) == len(want["controls"]), str(len(controls)))
    for i, (cls, cid, text, rect, style) in enumerate(want["controls"]):
        if i >= len(controls):
            break
        c = controls[i]
        # Windows finds a class by name without regard to case (windres
        # writes class names in capitals).
        got_class = c["class"].lower() if isinstance(c["class"], str) else c["class"]
        got = (got_class, c["id"], c["rect"], c["style"], c["exstyle"], c["help"])
        wanted = (cls, cid, rect, style, 0, 0)
        check("%s control %d (id %d)" % (name, i + 1, cid), got == wanted,
              "%r, want %r" % (got, wanted))
        if text is None:
            check("%s control %d has a text" % (name, i + 1),
                  isinstance(c["text"], str) and c["text"] != "", repr(c["text"]))
        else:
            check("%s control %d text" % (name, i + 1), c["text"] == text,
                  "%r, want %r" % (c["text"], text))


def check_strings(res):
    block = (IDS_ABOUTBOX >> 4) + 1
    entries = res.get(RT_STRING, block)
    if len(entries) != 1:
        check("string table block present", False, "found %d" % len(entries))
        return
    data, at, strings = entries[0][1], 0, []
    for _ in range(16):
        length = struct.unpack_from("<H", data, at)[0]
        strings.append(data[at + 2:at + 2 + 2 * length].decode("utf-16-le"))
        at += 2 + 2 * length
    check("string 101", strings[IDS_ABOUTBOX & 15] == "&About Flashlyn...",
          repr(strings[IDS_ABOUTBOX & 15]))
    others = [s for i, s in enumerate(strings) if s and i != (IDS_ABOUTBOX & 15)]
    check("no other string in its block", not others, repr(others))
    check("no string 0xE000 (the application name comes from the file name)",
          not res.get(RT_STRING, (0xE000 >> 4) + 1))


def check_icon(res):
    groups = res.get(RT_GROUP_ICON, IDR_MAINFRAME)
    if len(groups) != 1:
        check("icon group 129 present once", False, "found %d" % len(groups))
        return
    data = groups[0][1]
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    check("icon group 129 holds one image", kind == 1 and count == 1, "type %d count %d" % (kind, count))
    if count < 1:
        return
    width, height, colours, _, planes, bits, size, image_id = struct.unpack_from("<BBBBHHIH", data, 6)
    check("icon entry is 24 x 24 at 24 bits", (width, height, bits) == (24, 24, 24),
          "%r" % ((width, height, bits),))
    images = res.get(RT_ICON, image_id)
    if len(images) != 1:
        check("icon image present", False, "found %d" % len(images))
        return
    image = images[0][1]
    header, w, h, planes, bits = struct.unpack_from("<IiiHH", image, 0)
    check("icon image bitmap is 24 x 24 at 24 bits", (header, w, h, bits) == (40, 24, 48, 24),
          "%r" % ((header, w, h, bits),))
    check("icon image size matches its entry", len(image) == size, "%d, want %d" % (len(image), size))


def check_manifest(res):
    entries = res.get(RT_MANIFEST, 1)
    check("one manifest, id 1", len(entries) == 1 and len(res.entries_of(RT_MANIFEST)) == 1)
    if not entries:
        return
    text = entries[0][1].decode("utf-8")
    check("manifest: asInvoker without uiAccess",
          re.search(r'<requestedExecutionLevel\s+level="asInvoker"\s+uiAccess="false"\s*/>', text)
          is not None)
    check("manifest: dpiAware true", re.search(r"<dpiAware[^>]*>\s*true\s*</dpiAware>", text) is not None)
    check("manifest: no dependency (the classic common controls)",
          "dependency" not in text and "Common-Controls" not in text)


def check_version(res):
    entries = res.get(RT_VERSION, 1)
    if len(entries) != 1:
        check("version block present once", False, "found %d" % len(entries))
        return
    fixed, strings, translations = decode_version(entries[0][1])
    (signature, _, file_ms, file_ls, product_ms, product_ls, mask, flags, os_, kind, _, _,
     _) = fixed
    v1020 = (0x00010000, 0x00020000)
    check("version signature", signature == 0xFEEF04BD)
    check("file version 1.0.2.0", (file_ms, file_ls) == v1020, "%08X %08X" % (file_ms, file_ls))
    check("product version 1.0.2.0", (product_ms, product_ls) == v1020)
    check("flags 0 with mask 0x3F", (mask, flags) == (0x3F, 0), "%X %X" % (mask, flags))
    check("file OS VOS_NT_WINDOWS32 and type VFT_APP", (os_, kind) == (0x40004, 1),
          "%X %X" % (os_, kind))
    tables = {table for table, _ in strings}
    check('one string block "040904b0"', tables == {"040904b0"}, repr(tables))
    for key, want in (("FileVersion", "1.0.2.0"), ("ProductVersion", "1.0.2.0"),
                      ("InternalName", "Flashlyn.exe"), ("OriginalFilename", "Flashlyn.exe")):
        got = strings.get(("040904b0", key))
        check("version string " + key, got == want, "%r" % got)
    check("translation 0x0409 / 1200", translations == [(0x0409, 1200)], repr(translations))


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        res = Resources(f.read())
    res.entries_of = lambda rtype: [k for k in res.entries if k[0] == rtype]

    langs = {lang for values in res.entries.values() for lang, _ in values}
    check("every resource is English (United States)", langs == {LANG_EN_US},
          ", ".join("%04X" % l for l in sorted(langs)))
    check_dialog(res, IDD_MAIN_DIALOG, MAIN_DIALOG)
    check_dialog(res, IDD_ABOUTBOX, ABOUT_DIALOG)
    check_strings(res)
    check_icon(res)
    check_manifest(res)
    check_version(res)
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
