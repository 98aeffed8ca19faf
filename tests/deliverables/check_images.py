#!/usr/bin/python3
"""Checks the Windows images we ship for what Windows reads from them before it runs them, and Wine
mostly does not: without running them.

Usage: check_images.py --machine x86|x64 --version X.Y.Z --company NAME --product NAME --report REPORT
                       [--nm NM] [--ca CA.pem [--tsa-ca TSA.pem] | --unsigned] IMAGE...

Each image must be of the machine given, import only system libraries and, for the connection
program, the session library; carry version information naming the version, company and product
given and its own file name; be marked for address space randomisation and no-execute data; and, on
x86, leave the system free to call the fault guard's frame-based handler. Every program carries a
manifest that runs it as the user who starts it, on the Windows versions from Vista to 11. With
--ca, every image carries an Authenticode signature (SHA-256) that leads to that CA (and its
timestamp to --tsa-ca); with --unsigned, none carries one. Writes a report in GoogleTest's XML form
to REPORT; exits non-zero on a failure.

Runs with Debian's interpreter, for which python3-pefile (scripts/setup) installs the PE reader.
"""
import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import pefile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import results  # noqa: E402

# What Windows itself provides; anything else would have to ship beside the programs.
SYSTEM_LIBRARIES = {"kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "ws2_32.dll",
                    "iphlpapi.dll", "msvcrt.dll", "gdi32.dll"}
OUR_LIBRARIES = {"hollin.dll"}

MACHINES = {"x86": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"],
            "x64": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]}
DLL_CHARACTERISTICS = pefile.DLL_CHARACTERISTICS
# Address space randomisation (which needs the relocations too) and no-execute data; on x64 the
# randomisation over the whole 64-bit address space.
REQUIRED_MARKS = {"x86": ["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"],
                  "x64": ["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_NX_COMPAT",
                          "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"]}

# The fault guard's frame-based handler on x86 (platform/win32/fault_guard.cpp), as nm -C names it.
GUARD_HANDLER = "platform::(anonymous namespace)::onEscape("
# IMAGE_LOAD_CONFIG_DIRECTORY32 up to its SafeSEH fields: SEHandlerTable at 0x40, SEHandlerCount at 0x44.
LOAD_CONFIG_WITH_SAFE_SEH = 0x48

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_SETTINGS = ("{http://schemas.microsoft.com/SMI/2005/WindowsSettings}",
                    "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}",
                    "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}")
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Windows Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}
VERSION_STRINGS = ("CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                   "OriginalFilename", "ProductName", "ProductVersion")
VFT_APP, VFT_DLL = 1, 2


def check_imports(pe):
    imports = {entry.dll.decode("ascii").lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    if not imports:
        return ["no imports found"]
    foreign = sorted(imports - SYSTEM_LIBRARIES - OUR_LIBRARIES)
    return [f"needs libraries that are not the system's: {', '.join(foreign)}"] if foreign else []


def check_marks(pe, machine):
    problems = [f"not marked {mark[len('IMAGE_DLLCHARACTERISTICS_'):]}" for mark in REQUIRED_MARKS[machine]
                if not pe.OPTIONAL_HEADER.DllCharacteristics & DLL_CHARACTERISTICS[mark]]
    relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    if pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"] or not relocations.Size:
        problems.append("no relocations: the system cannot move it to a random address")
    return problems


def guard_handler(image, nm):
    """The relative address of the fault guard's handler in the image, None when it has none, or
    the reason it cannot be told."""
    symbols = subprocess.run([nm, "-C", image], capture_output=True, text=True)
    if symbols.returncode != 0 or not symbols.stdout.strip():
        return "the image has no symbols to find the fault guard's handler by"
    for line in symbols.stdout.splitlines():
        address, _, name = line.split(" ", 2)
        if name.startswith(GUARD_HANDLER):
            return int(address, 16)
    return None


def check_frame_handlers(pe, image, nm):
    """On x86 Windows calls a frame-based handler only in an image without the "no SEH" mark whose
    SafeSEH table, if it has one, holds the handler."""
    if pe.OPTIONAL_HEADER.DllCharacteristics & DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_NO_SEH"]:
        return ['marked "no SEH": the system calls none of its frame-based handlers, the fault guard\'s neither']
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"]]
    if not directory.Size:
        return []
    size = pe.get_dword_at_rva(directory.VirtualAddress)
    table, count = pe.get_dword_at_rva(directory.VirtualAddress + 0x40), pe.get_dword_at_rva(directory.VirtualAddress + 0x44)
    if size < LOAD_CONFIG_WITH_SAFE_SEH or not table:
        return []
    handlers = {pe.get_dword_at_rva(table - pe.OPTIONAL_HEADER.ImageBase + 4 * index) for index in range(count)}
    handler = guard_handler(image, nm or "nm")
    if isinstance(handler, str):
        return [f"has a SafeSEH table, and {handler}"]
    if handler is not None and handler - pe.OPTIONAL_HEADER.ImageBase not in handlers:
        return ["has a SafeSEH table that leaves out the fault guard's handler: the system would not call it"]
    return []


def resource_data(pe, kind, identifier):
    """The resource of that type and number, in its first language, or None."""
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for entry in resources.entries if resources else []:
        for name in entry.directory.entries if entry.id == kind else []:
            if name.id == identifier:
                data = name.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


def check_manifest(pe):
    data = resource_data(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"], 1)  # CREATEPROCESS_MANIFEST_RESOURCE_ID
    if data is None:
        return ["no manifest: the system runs it as a legacy program, with file and registry virtualization"]
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        return [f"manifest is not well-formed XML ({error}): the program would not start"]
    problems = []
    if root.tag != ASM_V1 + "assembly" or root.get("manifestVersion") != "1.0":
        problems.append(f"manifest's root is {root.tag} version {root.get('manifestVersion')}, not an assembly 1.0")
    levels = root.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/{ASM_V3}requestedExecutionLevel")
    if [(level.get("level"), level.get("uiAccess")) for level in levels] != [("asInvoker", "false")]:
        problems.append("manifest does not request asInvoker without uiAccess, once")
    supported = {os.get("Id") for os in root.findall(f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/"
                                                     f"{COMPATIBILITY}supportedOS")}
    missing = [name for guid, name in SUPPORTED_OS.items() if guid not in supported]
    if missing:
        problems.append(f"manifest does not declare support for {', '.join(missing)}")
    # The session library runs in the connection program's process and reads its ANSI code page; a
    # manifest's code page would change what it gets. The programs themselves need none.
    if any(root.find(".//" + namespace + "activeCodePage") is not None for namespace in WINDOWS_SETTINGS):
        problems.append("manifest sets activeCodePage: the session library relies on the system's ANSI code page")
    return problems


def check_version(pe, image, expected):
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        return ["no version information"]
    problems = []
    fixed = pe.VS_FIXEDFILEINFO[0]
    major, minor, patch = (int(part) for part in expected.version.split("."))
    version = ((major << 16) | minor, patch << 16)
    for field in ("FileVersion", "ProductVersion"):
        if (getattr(fixed, field + "MS"), getattr(fixed, field + "LS")) != version:
            problems.append(f"fixed {field} is not {expected.version}.0")
    name = os.path.basename(image)
    file_type = VFT_APP if name.lower().endswith(".exe") else VFT_DLL
    if fixed.FileType != file_type:
        problems.append(f"file type {fixed.FileType}, expected {file_type}")
    strings = {}
    for info in pe.FileInfo[0] if pe.FileInfo else []:
        for table in getattr(info, "StringTable", []):
            strings.update({key.decode(): value.decode() for key, value in table.entries.items()})
    wanted = {"FileVersion": expected.version, "ProductVersion": expected.version, "CompanyName": expected.company,
              "ProductName": expected.product, "OriginalFilename": name, "InternalName": os.path.splitext(name)[0]}
    for key in VERSION_STRINGS:
        value = strings.get(key)
        if not value:
            problems.append(f"version information has no {key}")
        elif key in wanted and value.lower() != wanted[key].lower():
            problems.append(f"version information's {key} is {value!r}, expected {wanted[key]!r}")
    return problems


def check_signature(pe, image, expected):
    signed = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]].Size != 0
    if expected.unsigned:
        return ["signed, where the build was to leave it unsigned"] if signed else []
    if not expected.ca:
        return []
    if not signed:
        return ["not signed"]
    command = ["osslsigncode", "verify", "-CAfile", expected.ca]
    if expected.tsa_ca:
        command += ["-TSA-CAfile", expected.tsa_ca]
    result = subprocess.run(command + ["-in", image], capture_output=True, text=True)
    output = result.stdout + result.stderr
    problems = []
    if result.returncode != 0 or "Succeeded" not in output:
        problems.append(f"its signature does not verify against {expected.ca}: {output.strip().splitlines()[-1:]}")
    if not re.search(r"Message digest algorithm *: SHA256", output):
        problems.append("not signed with SHA-256")
    if expected.tsa_ca and "Timestamp Server Signature verification: ok" not in output:
        problems.append("no timestamp that verifies against " + expected.tsa_ca)
    return problems


def check(image, expected):
    """The image's problems, each a line; none when it is as Windows should meet it."""
    try:
        pe = pefile.PE(image)
    except pefile.PEFormatError as error:
        return [f"not a Windows image: {error}"]
    problems = []
    if pe.FILE_HEADER.Machine != MACHINES[expected.machine]:
        problems.append(f"machine {pe.FILE_HEADER.Machine:#x}, expected {expected.machine}")
    problems += check_imports(pe)
    problems += check_marks(pe, expected.machine)
    if expected.machine == "x86":
        problems += check_frame_handlers(pe, image, expected.nm)
    problems += check_version(pe, image, expected)
    if image.lower().endswith(".exe"):
        problems += check_manifest(pe)
    problems += check_signature(pe, image, expected)
    pe.close()
    return problems


def write_report(report, suite, cases):
    """`cases` as (name, problems), in the form the test command counts."""
    results.write(report, [results.Case(suite, name, failure="; ".join(problems) if problems else None)
                           for name, problems in cases])


def arguments(words=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--machine", choices=sorted(MACHINES), required=True)
    parser.add_argument("--version", required=True, help="the project version, major.minor.patch")
    parser.add_argument("--company", required=True)
    parser.add_argument("--product", required=True)
    parser.add_argument("--report", help="where the report goes")
    parser.add_argument("--nm", help="the tool chain's nm, which finds the fault guard's handler on x86")
    signatures = parser.add_mutually_exclusive_group()
    signatures.add_argument("--ca", help="the CA every image's signature must lead to")
    signatures.add_argument("--unsigned", action="store_true", help="no image may be signed")
    parser.add_argument("--tsa-ca", help="the CA every signature's timestamp must lead to")
    parser.add_argument("images", nargs="+")
    return parser.parse_args(words)


def main():
    expected = arguments()
    cases = []
    for image in expected.images:
        problems = check(image, expected) if os.path.exists(image) else ["missing"]
        cases.append((os.path.basename(image), problems))
        for problem in problems:
            print(f"{image}: {problem}")
    if expected.report:
        write_report(expected.report, "DeliverableImages", cases)
    failures = sum(1 for _, problems in cases if problems)
    print(f"{len(cases) - failures} of {len(cases)} images as expected ({expected.machine})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
