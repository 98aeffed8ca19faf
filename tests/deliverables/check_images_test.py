#!/usr/bin/python3
"""The build's Windows images checked by check_images.py, and each of its checks shown to find the
fault it looks for: on a copy of the first program given, with that one fault put in.

Usage: check_images_test.py <the arguments of check_images.py, --report among them>

Every image is one case, every fault one more; the report holds both, in GoogleTest's XML form.
"""
import os
import re
import shutil
import struct
import sys
import tempfile

import pefile

import check_images


def mark(name, on):
    """Sets or clears one of the DLL characteristics."""
    flag = pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_" + name]

    def change(pe, _):
        if on:
            pe.OPTIONAL_HEADER.DllCharacteristics |= flag
        else:
            pe.OPTIONAL_HEADER.DllCharacteristics &= ~flag
    return change


def strip_relocations(pe, _):
    pe.FILE_HEADER.Characteristics |= pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"]


def safe_seh_table(with_guard):
    """Gives the image a load configuration with a SafeSEH table, written over data of its own (the
    copy is read, never run): one handler of elsewhere, and the guard's when `with_guard`."""
    def change(pe, expected):
        handler = check_images.guard_handler(expected.images[0], expected.nm)
        assert isinstance(handler, int), f"the fault guard's handler is not found in {expected.images[0]}"
        handlers = sorted([handler - pe.OPTIONAL_HEADER.ImageBase] * with_guard + [pe.sections[0].VirtualAddress])
        place = max(pe.sections, key=lambda section: section.SizeOfRawData).VirtualAddress
        table = place + check_images.LOAD_CONFIG_WITH_SAFE_SEH
        load_config = bytearray(check_images.LOAD_CONFIG_WITH_SAFE_SEH)
        struct.pack_into("<I", load_config, 0, len(load_config))
        struct.pack_into("<II", load_config, 0x40, pe.OPTIONAL_HEADER.ImageBase + table, len(handlers))
        pe.set_bytes_at_rva(place, bytes(load_config) + struct.pack(f"<{len(handlers)}I", *handlers))
        directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"]]
        directory.VirtualAddress, directory.Size = place, len(load_config)
    return change


def manifest_edit(old, new):
    """Replaces `old` by `new` in the program's manifest, in its place: the manifest loses its
    comments to make room and is padded with blanks to its size."""
    def change(pe, _):
        data = check_images.resource_data(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"], 1)
        edited = re.sub(rb"<!--.*?-->", b"", data, flags=re.S).replace(old, new)
        assert edited != re.sub(rb"<!--.*?-->", b"", data, flags=re.S), f"no {old!r} in the manifest"
        assert len(edited) <= len(data)
        offset = pe.get_offset_from_rva(manifest_rva(pe))
        pe.set_bytes_at_offset(offset, edited.ljust(len(data)))
    return change


def manifest_rva(pe):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]:
            return entry.directory.entries[0].directory.entries[0].data.struct.OffsetToData
    raise AssertionError("no manifest")


def renumber_manifest(pe, _):
    """The manifest under another number, where the system does not look for a program's."""
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]:
            entry.directory.entries[0].struct.Name = 2


def unchanged(pe, _):
    pass


# (the fault, the machines it applies to, how it is put in, the expected's changes, the copy's name,
# what every problem found must say: None where the copy must pass)
BOTH = ("x86", "x64")
FAULTS = [
    ("DYNAMIC_BASE cleared", BOTH, mark("DYNAMIC_BASE", False), {}, None, "not marked DYNAMIC_BASE"),
    ("NX_COMPAT cleared", BOTH, mark("NX_COMPAT", False), {}, None, "not marked NX_COMPAT"),
    ("HIGH_ENTROPY_VA cleared", ("x64",), mark("HIGH_ENTROPY_VA", False), {}, None, "not marked HIGH_ENTROPY_VA"),
    ("relocations stripped", BOTH, strip_relocations, {}, None, "no relocations"),
    ("marked no SEH", ("x86",), mark("NO_SEH", True), {}, None, 'marked "no SEH"'),
    ("SafeSEH table without the guard's handler", ("x86",), safe_seh_table(False), {}, None,
     "SafeSEH table that leaves out the fault guard's handler"),
    ("SafeSEH table with the guard's handler", ("x86",), safe_seh_table(True), {}, None, None),
    ("manifest that elevates", BOTH,
     manifest_edit(b'level="asInvoker" uiAccess="false"', b'level="highestAvailable"'), {}, None,
     "does not request asInvoker"),
    ("manifest without Windows 10", BOTH, manifest_edit(b"{8e0f7a12-", b"{8e0f7a13-"), {}, None,
     "does not declare support for Windows 10 and 11"),
    ("manifest with a code page", BOTH,
     manifest_edit(b"<windowsSettings>", b'<windowsSettings><activeCodePage xmlns='
                   b'"http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>'), {}, None,
     "sets activeCodePage"),
    ("manifest that is not XML", BOTH, manifest_edit(b"</assembly>", b"</assembli>"), {}, None, "not well-formed"),
    ("manifest under another number", BOTH, renumber_manifest, {}, None, "no manifest"),
    ("renamed file", BOTH, unchanged, {}, "Renamed.exe", "version information's"),
    ("other version", BOTH, unchanged, {"version": "9.9.9"}, None, "9.9.9"),
    ("unsigned where a CA is given", BOTH, unchanged, {"ca": "/nonexistent/ca.pem"}, None, "not signed"),
]


def fault_found(expected, folder, change, overrides, name, says):
    """The problems a copy with the fault shows, or what is wrong with them."""
    program = expected.images[0]
    copy = os.path.join(folder, name or os.path.basename(program))
    shutil.copyfile(program, copy)
    pe = pefile.PE(copy)
    change(pe, expected)
    data = pe.write()
    pe.close()
    with open(copy, "wb") as out:
        out.write(data)
    problems = check_images.check(copy, check_images.arguments(
        [word for word in sys.argv[1:] if word not in expected.images] +
        [f"--{key}={value}" for key, value in overrides.items()] + [copy]))
    os.remove(copy)
    if says is None:
        return [f"found in a copy that should pass: {problem}" for problem in problems]
    if not problems or not all(says in problem for problem in problems):
        return [f"expected only problems that say {says!r}, found {problems}"]
    return []


def main():
    expected = check_images.arguments()
    cases = []
    for image in expected.images:
        problems = check_images.check(image, expected) if os.path.exists(image) else ["missing"]
        cases.append((os.path.basename(image), problems))
    folder = tempfile.mkdtemp(prefix="telvio-images-")
    try:
        for fault, machines, change, overrides, name, says in FAULTS:
            if expected.machine in machines:
                cases.append((f"finds: {fault}", fault_found(expected, folder, change, overrides, name, says)))
    finally:
        shutil.rmtree(folder)
    for name, problems in cases:
        for problem in problems:
            print(f"{name}: {problem}")
    check_images.write_report(expected.report, "DeliverableImages", cases)
    failures = sum(1 for _, problems in cases if problems)
    print(f"{len(cases) - failures} of {len(cases)} cases as expected ({expected.machine})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
