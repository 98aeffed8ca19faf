#!/usr/bin/env python3
"""Builds one package of the Telvio client from a build's programs: a Windows Installer package
(wixl, from packaging/windows/telvio.wxs) or a Debian package (dpkg-deb).

Called by the CMake targets of packaging/CMakeLists.txt, which pass the build options as
NAME=value words (TELVIO_SESSION_LIBRARY=..., ...): an error names the option it comes from. Given
a code-signing certificate, it signs the images of an MSI and then the MSI itself (authenticode.py).
"""
import argparse
import gzip
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time

from authenticode import Signer, SigningError

HOST_NAME = "com.morvane.telvio.quindle"
HOST_DESCRIPTION = "Telvio connection program"
AIR_INSTALLER = "Adobe AIR Installer.exe"
DESKTOP_CLIENT_PACKAGE = "Telvio-client.air"
HERE = os.path.dirname(os.path.abspath(__file__))

# The files that build options may bring in, and the names they ship under.
OPTIONAL_FILES = ("TELVIO_SESSION_LIBRARY", "TELVIO_AIR_INSTALLER", "TELVIO_DESKTOP_CLIENT_PACKAGE")
# What signs a Windows package: the certificate and its key (PKCS#12) and the file of its password.
SIGNING_FILES = ("TELVIO_SIGNING_CERTIFICATE", "TELVIO_SIGNING_PASSWORD_FILE")
SIGNING_OPTIONS = SIGNING_FILES + ("TELVIO_TIMESTAMP_URL", "TELVIO_SIGN_SESSION_LIBRARY")

# Where each Chromium-family browser looks for system-wide hosts on Linux; Firefox has its own.
LINUX_CHROMIUM_HOST_FOLDERS = (
    "etc/chromium/native-messaging-hosts",  # Chromium
    "etc/opt/chrome/native-messaging-hosts",  # Google Chrome
    "etc/opt/edge/native-messaging-hosts",  # Microsoft Edge
)
LINUX_FIREFOX_HOST_FOLDER = "usr/lib/mozilla/native-messaging-hosts"


class PackageError(Exception):
    pass


def cmake_true(value):
    return value.upper() in ("1", "ON", "YES", "TRUE", "Y") or (value.isdigit() and int(value) != 0)


def option_file(options, name):
    """The file a build option names, or None when the option is empty."""
    value = options.get(name, "")
    if not value:
        return None
    if not os.path.isfile(value):
        raise PackageError(f"build option {name} names {value}, which is not a file")
    return value


def check_allowed(origins, addons):
    for origin in origins:
        # Browsers accept no wildcard here, only whole origins of one extension each.
        if not re.fullmatch(r"chrome-extension://[a-p]{32}/", origin):
            raise PackageError(f"build option TELVIO_CHROMIUM_ORIGINS: {origin!r} is not of the form "
                               "chrome-extension://<32 letters a to p>/")
    for addon in addons:
        if not re.fullmatch(r"[\x21-\x7e]+", addon):
            raise PackageError(f"build option TELVIO_FIREFOX_ADDONS: {addon!r} is not an add-on id")


def host_manifest(program, allowed_key, allowed):
    return json.dumps({"name": HOST_NAME, "description": HOST_DESCRIPTION, "path": program, "type": "stdio",
                       allowed_key: allowed}, indent=2) + "\n"


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)
    os.chmod(path, mode)


def copy(source, target, mode):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(source, target)
    os.chmod(target, mode)


def run(command, **kwargs):
    try:
        return subprocess.run(command, check=True, text=True, **kwargs)
    except FileNotFoundError:
        raise PackageError(f"{command[0]} is not installed (scripts/setup installs it)")
    except subprocess.CalledProcessError as error:
        raise PackageError(f"{' '.join(command)} failed with exit code {error.returncode}")


def fresh_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def msi_signer(options, files):
    """The signer of a Windows package, or None when it is to be left unsigned."""
    if not files["TELVIO_SIGNING_CERTIFICATE"]:
        if files["TELVIO_SIGNING_PASSWORD_FILE"] or options.get("TELVIO_TIMESTAMP_URL"):
            raise PackageError("build options TELVIO_SIGNING_PASSWORD_FILE and TELVIO_TIMESTAMP_URL need "
                               "TELVIO_SIGNING_CERTIFICATE")
        return None
    return Signer(files["TELVIO_SIGNING_CERTIFICATE"], files["TELVIO_SIGNING_PASSWORD_FILE"],
                  options.get("TELVIO_TIMESTAMP_URL", ""))


def build_msi(args, options, files, origins, addons, signer):
    stage = fresh_folder(os.path.join(args.work, "stage"))
    session_library = files["TELVIO_SESSION_LIBRARY"] or args.hollin
    air_installer = files["TELVIO_AIR_INSTALLER"]
    desktop_client = files["TELVIO_DESKTOP_CLIENT_PACKAGE"]
    for source, name in ((args.ostrel, "Ostrel.exe"), (args.quindle, "Quindle.exe"), (args.check, "TelvioCheck.exe"),
                         (session_library, "hollin.dll"), (args.skin, "skin.dll"), (air_installer, AIR_INSTALLER),
                         (desktop_client, DESKTOP_CLIENT_PACKAGE)):
        if source:
            copy(source, os.path.join(stage, name), 0o644)
    # The debugging information stays in the build; the real session library is shipped as given.
    if args.strip:
        run([args.strip, "--strip-debug"] + [os.path.join(stage, name) for name in ("Ostrel.exe", "Quindle.exe", "TelvioCheck.exe", "skin.dll")])
        if not files["TELVIO_SESSION_LIBRARY"]:
            run([args.strip, "--strip-debug", os.path.join(stage, "hollin.dll")])
    # Signed as they are shipped, before they go into the package: ours, and the session library
    # a user brings only when asked (it may be signed by its maker already).
    if signer:
        images = ["Ostrel.exe", "Quindle.exe", "TelvioCheck.exe", "skin.dll"]
        if not files["TELVIO_SESSION_LIBRARY"] or cmake_true(options.get("TELVIO_SIGN_SESSION_LIBRARY", "")):
            images.append("hollin.dll")
        for name in images:
            signer.sign(os.path.join(stage, name))
    # On Windows a host's path may be relative to its manifest, which lies beside the program.
    write(os.path.join(stage, HOST_NAME + ".chromium.json"), host_manifest("Quindle.exe", "allowed_origins", origins))
    write(os.path.join(stage, HOST_NAME + ".firefox.json"), host_manifest("Quindle.exe", "allowed_extensions", addons))

    portal_client = options.get("TELVIO_PORTAL_CLIENT", "")
    defines = {
        "Version": args.version,
        "Arch": args.arch,
        "HasAirInstaller": "yes" if air_installer else "no",
        "HasDesktopClientPackage": "yes" if desktop_client else "no",
        "HasPortalClient": "yes" if portal_client else "no",
        "PortalClient": portal_client,
    }
    output = os.path.join(args.output, args.name or f"telvio-{args.version}-{args.arch}.msi")
    os.makedirs(args.output, exist_ok=True)
    command = ["wixl", "-a", args.arch, "-o", output]
    for name, value in defines.items():
        command += ["-D", f"{name}={value}"]
    run(command + [os.path.join(HERE, "windows", "telvio.wxs")], cwd=stage)
    # What wixl cannot say, added to its tables; then the signature, over the finished package.
    include_maximum_version(output, args.work)
    lock_folders(output, args.work)
    if signer:
        signer.sign(output)
    return output


def export_table(msi, name):
    """A table of the package: its three header lines (names, types, table and keys) and its rows."""
    lines = run(["msiinfo", "export", msi, name], stdout=subprocess.PIPE).stdout.splitlines()
    return lines[:3], [line.split("\t") for line in lines[3:]]


def import_table(msi, work, header, rows):
    """Replaces or adds the table that `header` names, with `rows`."""
    idt = os.path.join(work, header[2].split("\t")[0] + ".idt")
    with open(idt, "w", encoding="utf-8", newline="\r\n") as out:
        out.write("\n".join(header + ["\t".join(row) for row in rows]) + "\n")
    run(["msibuild", msi, "-i", idt])


# Windows Installer's msidbUpgradeAttributesVersionMaxInclusive.
UPGRADE_VERSION_MAX_INCLUSIVE = 0x200


def include_maximum_version(msi, work):
    """Lets the package replace an installed one of its own version, built with other options, rather
    than install beside it: the upgrade row that MajorUpgrade writes (versions below ours) gets its
    maximum included, as WiX's AllowSameVersionUpgrades does, which wixl does not know."""
    header, rows = export_table(msi, "Upgrade")
    upgrades = [row for row in rows if row[6] == "WIX_UPGRADE_DETECTED"]
    if len(upgrades) != 1:
        raise PackageError(f"{msi}: expected one upgrade row of MajorUpgrade, found {len(upgrades)}")
    upgrades[0][4] = str(int(upgrades[0][4]) | UPGRADE_VERSION_MAX_INCLUSIVE)
    import_table(msi, work, header, rows)


# Every folder the package makes gets this security descriptor, wherever INSTALLDIR puts it: only
# administrators and SYSTEM may change what is in it, users read and run it, and nothing comes from
# the folder above (protected), whose permissions may let any user write (a data drive's do). Files
# and folders inside inherit it. Written with well-known SIDs, which no system language renames.
FOLDER_SECURITY = "D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
LOCK_PERMISSIONS_HEADER = ["MsiLockPermissionsEx\tLockObject\tTable\tSDDLText\tCondition", "s72\ts72\ts32\ts0\tS255",
                           "MsiLockPermissionsEx\tMsiLockPermissionsEx"]


def lock_folders(msi, work):
    """Gives every folder of the CreateFolder table its permissions in a MsiLockPermissionsEx table
    (Windows Installer 5), applied as the folder is made; wixl writes no such table."""
    _, folders = export_table(msi, "CreateFolder")
    if not any(folder == "INSTALLDIR" for folder, _ in folders):
        raise PackageError(f"{msi}: the install folder is not made by CreateFolder, so no permissions can be set on it")
    rows = [[f"Lock{folder}", folder, "CreateFolder", FOLDER_SECURITY, ""] for folder in sorted({f for f, _ in folders})]
    import_table(msi, work, LOCK_PERMISSIONS_HEADER, rows)


def reg_text(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def gzip_file(source, target):
    # No name and no time stamp inside, so that the same input gives the same package.
    with open(source, "rb") as data, open(target, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as out:
            out.write(data.read())
    os.chmod(target, 0o644)


def shlib_depends(work, binaries, library_folder):
    """The Depends field that dpkg-shlibdeps computes from the binaries."""
    write(os.path.join(work, "debian", "control"), "Source: telvio\n\nPackage: telvio\nArchitecture: any\n")
    # The private libraries are found beside the programs ($ORIGIN) and ship in this package: -l
    # lets dpkg-shlibdeps see them there. Being unversioned, the session library draws a warning
    # that no dependency can be computed for it; none is needed, so that one warning is dropped.
    result = run(["dpkg-shlibdeps", "-O", "-l" + library_folder] + ["-e" + binary for binary in binaries],
                 cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for line in result.stderr.splitlines():
        if "can't extract name and version from library name 'libhollin.so'" not in line:
            print(line, file=sys.stderr)
    match = re.search(r"^shlibs:Depends=(.*)$", result.stdout, re.M)
    return match.group(1).strip() if match else ""


def build_deb(args, options, files, origins, addons):
    work = fresh_folder(args.work)
    # Laid out as a source package's debian/<package> folder, where dpkg-shlibdeps expects it.
    root = os.path.join(work, "debian", "telvio")
    programs = "/usr/lib/telvio"
    folder = root + programs
    session_library = files["TELVIO_SESSION_LIBRARY"] or args.hollin
    air_installer = files["TELVIO_AIR_INSTALLER"]
    desktop_client = files["TELVIO_DESKTOP_CLIENT_PACKAGE"]

    copy(args.ostrel, os.path.join(folder, "ostrel"), 0o755)
    copy(args.quindle, os.path.join(folder, "quindle"), 0o755)
    copy(args.check, os.path.join(folder, "telvio-check"), 0o755)
    copy(session_library, os.path.join(folder, "libhollin.so"), 0o644)
    copy(args.skin, os.path.join(folder, "libskin.so"), 0o644)
    air_folder = os.path.join(folder, "Programs", "AIR_Win_installer_files")
    if air_installer:
        copy(air_installer, os.path.join(air_folder, AIR_INSTALLER), 0o755)
    if desktop_client:
        copy(desktop_client, os.path.join(air_folder, DESKTOP_CLIENT_PACKAGE), 0o644)
    ours = [os.path.join(folder, name) for name in ("ostrel", "quindle", "telvio-check", "libskin.so")]
    if not files["TELVIO_SESSION_LIBRARY"]:
        ours.append(os.path.join(folder, "libhollin.so"))
    run(["strip", "--strip-unneeded", "--remove-section=.comment", "--remove-section=.note"] + ours)

    os.makedirs(os.path.join(root, "usr", "bin"))
    for program in ("ostrel", "telvio-check"):
        os.symlink("../lib/telvio/" + program, os.path.join(root, "usr", "bin", program))

    # The launcher reads these as HKEY_LOCAL_MACHINE; an administrator's changes survive upgrades.
    values = [("Client", programs + "/quindle"), ("RootPath", programs + "/")]
    if options.get("TELVIO_PORTAL_CLIENT"):
        values.append(("PortalClient", options["TELVIO_PORTAL_CLIENT"]))
    write(os.path.join(root, "etc", "telvio", "machine.reg"),
          "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Telvio]\n" +
          "".join(f"{reg_text(name)}={reg_text(value)}\n" for name, value in values))

    # One manifest per browser family, configuration beside machine.reg: it carries the allowed
    # extensions, which an administrator may add to and an upgrade must keep. Each browser's folder
    # links to it (relative within /etc, absolute from /usr, as Debian links across top folders).
    conffiles = ["/etc/telvio/machine.reg"]
    manifests = {}
    for family, allowed_key, allowed in (("chromium", "allowed_origins", origins),
                                         ("firefox", "allowed_extensions", addons)):
        manifests[family] = f"/etc/telvio/{HOST_NAME}.{family}.json"
        write(root + manifests[family], host_manifest(programs + "/quindle", allowed_key, allowed))
        conffiles.append(manifests[family])
    links = [(host_folder, manifests["chromium"]) for host_folder in LINUX_CHROMIUM_HOST_FOLDERS]
    links.append((LINUX_FIREFOX_HOST_FOLDER, manifests["firefox"]))
    for host_folder, manifest in links:
        os.makedirs(os.path.join(root, host_folder))
        target = os.path.relpath(manifest, "/" + host_folder) if host_folder.startswith("etc/") else manifest
        os.symlink(target, os.path.join(root, host_folder, HOST_NAME + ".json"))

    docs = os.path.join(root, "usr", "share", "doc", "telvio")
    os.makedirs(docs)
    shutil.copyfile(os.path.join(HERE, "debian", "copyright"), os.path.join(docs, "copyright"))
    os.chmod(os.path.join(docs, "copyright"), 0o644)
    changelog = os.path.join(work, "changelog")
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(int(os.environ.get("SOURCE_DATE_EPOCH", "0")) or None))
    write(changelog, f"telvio ({args.version}) unstable; urgency=medium\n\n  * Release {args.version}.\n\n"
                     f" -- {MAINTAINER}  {date}\n")
    gzip_file(changelog, os.path.join(docs, "changelog.gz"))
    # lintian: the one error tag left is overridden there, with the reason (the /etc/opt folders of
    # Chrome and Edge). Its one warning, shared-library-lacks-prerequisites for libskin.so, stays
    # visible: the stand-in skin library is empty by design (it only has to load), calls nothing,
    # so it needs no library. Its notes ("I:", shown with -I) on bindnow and fortified
    # functions are about the build's compiler and linker flags, not the packaging.
    overrides = os.path.join(root, "usr", "share", "lintian", "overrides")
    os.makedirs(overrides)
    copy(os.path.join(HERE, "debian", "lintian-overrides"), os.path.join(overrides, "telvio"), 0o644)
    man = os.path.join(root, "usr", "share", "man", "man1")
    os.makedirs(man)
    for page in ("ostrel.1", "telvio-check.1"):
        gzip_file(os.path.join(HERE, "debian", page), os.path.join(man, page + ".gz"))

    for path, folders, files in os.walk(root):
        for name in folders:
            os.chmod(os.path.join(path, name), 0o755)

    control = os.path.join(root, "DEBIAN")
    os.makedirs(control)
    binaries = [os.path.join(folder, name) for name in ("ostrel", "quindle", "telvio-check", "libhollin.so", "libskin.so")]
    depends = shlib_depends(work, binaries, folder)
    size = sum(os.lstat(os.path.join(path, name)).st_size for path, _, files in os.walk(root) for name in files)
    architecture = run(["dpkg", "--print-architecture"], stdout=subprocess.PIPE).stdout.strip()
    with open(os.path.join(HERE, "debian", "control.in"), encoding="utf-8") as template:
        text = template.read()
    write(os.path.join(control, "control"),
          text.replace("@VERSION@", args.version).replace("@ARCHITECTURE@", architecture)
              .replace("@MAINTAINER@", MAINTAINER).replace("@DEPENDS@", depends)
              .replace("@INSTALLED_SIZE@", str((size + 1023) // 1024)))
    write(os.path.join(control, "conffiles"), "".join(path + "\n" for path in conffiles))
    copy(os.path.join(HERE, "debian", "postrm"), os.path.join(control, "postrm"), 0o755)
    # dpkg keeps the conffiles' sums itself, as debhelper's packages leave them out here.
    sums = []
    for path, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            full = os.path.join(path, name)
            relative = os.path.relpath(full, root)
            if relative.startswith("DEBIAN") or os.path.islink(full) or "/" + relative in conffiles:
                continue
            with open(full, "rb") as data:
                sums.append(f"{hashlib.md5(data.read()).hexdigest()}  {relative}\n")
    write(os.path.join(control, "md5sums"), "".join(sums))

    output = os.path.join(args.output, args.name or f"telvio_{args.version}_{architecture}.deb")
    os.makedirs(args.output, exist_ok=True)
    run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, output], stdout=subprocess.DEVNULL)
    return output


MAINTAINER = "Morvane Telvio team <telvio@morvane.example>"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kind", choices=("msi", "deb"), required=True)
    parser.add_argument("--arch", help="x86 or x64 for an MSI")
    parser.add_argument("--version", required=True)
    parser.add_argument("--ostrel", required=True)
    parser.add_argument("--quindle", required=True)
    parser.add_argument("--check", required=True, help="the installation check")
    parser.add_argument("--hollin", required=True, help="the stand-in session library")
    parser.add_argument("--skin", required=True)
    parser.add_argument("--strip", help="the strip program of the build's tool chain")
    parser.add_argument("--work", required=True, help="a folder of this package's own for its files")
    parser.add_argument("--output", required=True, help="the folder the package goes to")
    parser.add_argument("--name", help="the package's file name, when not the usual one")
    parser.add_argument("--chromium-origin", action="append", default=[])
    parser.add_argument("--firefox-addon", action="append", default=[])
    parser.add_argument("options", nargs="*", metavar="NAME=value", help="build options")
    args = parser.parse_args()
    options = dict(option.split("=", 1) for option in args.options)
    try:
        files = {name: option_file(options, name) for name in OPTIONAL_FILES + SIGNING_FILES}
        check_allowed(args.chromium_origin, args.firefox_addon)
        signer = msi_signer(options, files) if args.kind == "msi" else None
        if args.kind == "msi":
            output = build_msi(args, options, files, args.chromium_origin, args.firefox_addon, signer)
        else:
            output = build_deb(args, options, files, args.chromium_origin, args.firefox_addon)
    except (PackageError, SigningError) as error:
        print(f"package: {error}", file=sys.stderr)
        return 1
    # Every option, empty ones too, so that whoever ships the package sees what it was built with.
    # Signing is Windows's: the Debian package is not signed.
    shown = OPTIONAL_FILES + ("TELVIO_PORTAL_CLIENT",) + (SIGNING_OPTIONS if args.kind == "msi" else ())
    built_with = dict({name: options.get(name, "") for name in shown},
                      TELVIO_CHROMIUM_ORIGINS=";".join(args.chromium_origin),
                      TELVIO_FIREFOX_ADDONS=";".join(args.firefox_addon))
    print(f"package: {output}, built with:")
    for name, value in built_with.items():
        print(f"package:   {name}={value}")
    if args.kind == "msi":
        print(f"package: {os.path.basename(output)} is " +
              (signer.describe() if signer else "NOT SIGNED: no TELVIO_SIGNING_CERTIFICATE was given"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
