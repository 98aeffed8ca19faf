#!/usr/bin/env python3
"""Builds the packages of the Telvio client from a build's programs: a Windows Installer package
(wixl, from packaging/windows/telvio.wxs), or from one Linux install tree a Debian package
(dpkg-deb) and an RPM package (rpmbuild).

The same programs and options give the same bytes: every time inside a package is
SOURCE_DATE_EPOCH (else the time of the tree's last commit), file modes are set whatever the
umask, and the MSI's product and package codes are derived from its content and version.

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
import uuid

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
# 64-bit Firefox on RPM-based systems (Fedora, RHEL, SUSE) looks here as well.
RPM_FIREFOX_HOST_FOLDER = "usr/lib64/mozilla/native-messaging-hosts"
# Each processor's name in the Debian and in the RPM world.
DEBIAN_ARCHITECTURES = {"x86_64": "amd64", "aarch64": "arm64"}
# Folders of the base system (the RPM world's "filesystem" package), which an RPM does not own.
SYSTEM_FOLDERS = {"/etc", "/etc/opt", "/usr", "/usr/bin", "/usr/lib", "/usr/lib64", "/usr/share",
                  "/usr/share/man", "/usr/share/man/man1", "/usr/share/licenses"}
ROOT = os.path.dirname(HERE)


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


def source_date_epoch():
    """The time every package carries: SOURCE_DATE_EPOCH, else the commit time of the tree."""
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if not value:
        try:
            value = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], check=True, text=True,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            value = ""
    if not value.isdigit():
        raise PackageError("no time for the package: set SOURCE_DATE_EPOCH, or build from a git checkout")
    return int(value)


def at_build_time(command, epoch):
    """The command with the clock stopped at `epoch`, for tools that write the current time into
    what they make and know no SOURCE_DATE_EPOCH (wixl and msibuild)."""
    stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))
    return ["env", "TZ=UTC", "faketime", "-f", stamp] + command


def set_times(root, epoch):
    """Gives every file, link and folder under `root` the time `epoch`."""
    for path, folders, names in os.walk(root):
        for name in folders + names:
            os.utime(os.path.join(path, name), (epoch, epoch), follow_symlinks=False)
    os.utime(root, (epoch, epoch))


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
    epoch = args.epoch
    set_times(stage, epoch)
    source = os.path.join(HERE, "windows", "telvio.wxs")
    digest = content_digest(stage, defines, source)
    defines["ProductCode"] = str(uuid.uuid5(CODE_NAMESPACE, "product " + digest)).upper()
    output = os.path.join(args.output, args.name or f"telvio-{args.version}-{args.arch}.msi")
    os.makedirs(args.output, exist_ok=True)
    command = ["wixl", "-a", args.arch, "-o", output]
    for name, value in defines.items():
        command += ["-D", f"{name}={value}"]
    run(at_build_time(command + [source], epoch), cwd=stage)
    # What wixl cannot say, added to its tables; then the package code, and the signature over
    # the finished package.
    include_maximum_version(output, args.work, epoch)
    lock_folders(output, args.work, epoch)
    set_package_code(output, "{" + str(uuid.uuid5(CODE_NAMESPACE, "package " + digest)).upper() + "}", epoch)
    if signer:
        signer.sign(output)
    return output


# The names the product and package codes are derived in: two different packages (other content,
# version or options) get other codes, so that one still replaces the other.
CODE_NAMESPACE = uuid.UUID("5B0C6D1E-8F8A-4E57-9C2B-3A4D1E7F6B20")


def content_digest(stage, defines, source):
    """SHA-256 over what makes the package: each file to install, by name, the variables, the
    package's source and this builder."""
    digest = hashlib.sha256()
    for folder, subfolders, names in os.walk(stage):
        subfolders.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            with open(path, "rb") as data:
                digest.update(os.path.relpath(path, stage).encode() + b"\0" + hashlib.sha256(data.read()).digest())
    digest.update(json.dumps(defines, sort_keys=True).encode())
    for path in (source, os.path.abspath(__file__)):
        with open(path, "rb") as data:
            digest.update(hashlib.sha256(data.read()).digest())
    return digest.hexdigest()


def set_package_code(msi, code, epoch):
    """Sets the package code (the summary's revision number), which wixl draws at random."""
    summary = run(["msiinfo", "suminfo", msi], stdout=subprocess.PIPE).stdout
    fields = dict(line.split(": ", 1) for line in summary.splitlines() if ": " in line)
    run(at_build_time(["msibuild", msi, "-s", fields["Subject"], fields["Author"], fields["Template"], code], epoch))


def export_table(msi, name):
    """A table of the package: its three header lines (names, types, table and keys) and its rows."""
    lines = run(["msiinfo", "export", msi, name], stdout=subprocess.PIPE).stdout.splitlines()
    return lines[:3], [line.split("\t") for line in lines[3:]]


def import_table(msi, work, header, rows, epoch):
    """Replaces or adds the table that `header` names, with `rows`."""
    idt = os.path.join(work, header[2].split("\t")[0] + ".idt")
    with open(idt, "w", encoding="utf-8", newline="\r\n") as out:
        out.write("\n".join(header + ["\t".join(row) for row in rows]) + "\n")
    run(at_build_time(["msibuild", msi, "-i", idt], epoch))


# Windows Installer's msidbUpgradeAttributesVersionMaxInclusive.
UPGRADE_VERSION_MAX_INCLUSIVE = 0x200


def include_maximum_version(msi, work, epoch):
    """Lets the package replace an installed one of its own version, built with other options, rather
    than install beside it: the upgrade row that MajorUpgrade writes (versions below ours) gets its
    maximum included, as WiX's AllowSameVersionUpgrades does, which wixl does not know."""
    header, rows = export_table(msi, "Upgrade")
    upgrades = [row for row in rows if row[6] == "WIX_UPGRADE_DETECTED"]
    if len(upgrades) != 1:
        raise PackageError(f"{msi}: expected one upgrade row of MajorUpgrade, found {len(upgrades)}")
    upgrades[0][4] = str(int(upgrades[0][4]) | UPGRADE_VERSION_MAX_INCLUSIVE)
    import_table(msi, work, header, rows, epoch)


# Every folder the package makes gets this security descriptor, wherever INSTALLDIR puts it: only
# administrators and SYSTEM may change what is in it, users read and run it, and nothing comes from
# the folder above (protected), whose permissions may let any user write (a data drive's do). Files
# and folders inside inherit it. Written with well-known SIDs, which no system language renames.
FOLDER_SECURITY = "D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
LOCK_PERMISSIONS_HEADER = ["MsiLockPermissionsEx\tLockObject\tTable\tSDDLText\tCondition", "s72\ts72\ts32\ts0\tS255",
                           "MsiLockPermissionsEx\tMsiLockPermissionsEx"]


def lock_folders(msi, work, epoch):
    """Gives every folder of the CreateFolder table its permissions in a MsiLockPermissionsEx table
    (Windows Installer 5), applied as the folder is made; wixl writes no such table."""
    _, folders = export_table(msi, "CreateFolder")
    if not any(folder == "INSTALLDIR" for folder, _ in folders):
        raise PackageError(f"{msi}: the install folder is not made by CreateFolder, so no permissions can be set on it")
    rows = [[f"Lock{folder}", folder, "CreateFolder", FOLDER_SECURITY, ""] for folder in sorted({f for f, _ in folders})]
    import_table(msi, work, LOCK_PERMISSIONS_HEADER, rows, epoch)


def reg_text(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def gzip_file(source, target):
    # No name and no time stamp inside, so that the same input gives the same package.
    with open(source, "rb") as data, open(target, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as out:
            out.write(data.read())
    os.chmod(target, 0o644)


def shlib_depends(work, binaries, library_folder, architecture):
    """The Depends field that dpkg-shlibdeps computes from the binaries of `architecture`."""
    write(os.path.join(work, "debian", "control"), "Source: telvio\n\nPackage: telvio\nArchitecture: any\n")
    # The private libraries are found beside the programs ($ORIGIN) and ship in this package: -l
    # lets dpkg-shlibdeps see them there. Being unversioned, the session library draws a warning
    # that no dependency can be computed for it; none is needed, so that one warning is dropped.
    # The libraries of another architecture are found where Debian's multiarch puts them.
    env = dict(os.environ, DEB_HOST_ARCH=architecture)
    result = run(["dpkg-shlibdeps", "-O", "-l" + library_folder] + ["-e" + binary for binary in binaries],
                 cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    for line in result.stderr.splitlines():
        if "can't extract name and version from library name 'libhollin.so'" not in line:
            print(line, file=sys.stderr)
    match = re.search(r"^shlibs:Depends=(.*)$", result.stdout, re.M)
    if not match or not match.group(1).strip():
        raise PackageError(f"dpkg-shlibdeps found no dependency of the {architecture} programs:\n{result.stderr}")
    return match.group(1).strip()


def linux_tree(args, options, files, origins, addons, root):
    """What both Linux packages install, under `root`: the programs, the settings and the browsers'
    links. Returns the configuration files, which an upgrade keeps when an administrator changed them."""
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
    run([args.strip or "strip", "--strip-unneeded", "--remove-section=.comment", "--remove-section=.note"] + ours)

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
        link_manifest(root, host_folder, manifest)

    man = os.path.join(root, "usr", "share", "man", "man1")
    os.makedirs(man)
    for page in ("ostrel.1", "telvio-check.1"):
        gzip_file(os.path.join(HERE, "debian", page), os.path.join(man, page + ".gz"))
    return conffiles


def link_manifest(root, host_folder, manifest):
    os.makedirs(os.path.join(root, host_folder))
    target = os.path.relpath(manifest, "/" + host_folder) if host_folder.startswith("etc/") else manifest
    os.symlink(target, os.path.join(root, host_folder, HOST_NAME + ".json"))


def modes_and_times(root, epoch):
    """Folders 755 whatever the umask, every time `epoch`: the same tree gives the same package."""
    for path, folders, _ in os.walk(root):
        for name in folders:
            os.chmod(os.path.join(path, name), 0o755)
    os.chmod(root, 0o755)
    set_times(root, epoch)


def build_deb(args, tree, conffiles):
    work = fresh_folder(os.path.join(args.work, "deb"))
    # Laid out as a source package's debian/<package> folder, where dpkg-shlibdeps expects it.
    root = os.path.join(work, "debian", "telvio")
    shutil.copytree(tree, root, symlinks=True)
    folder = root + "/usr/lib/telvio"
    architecture = DEBIAN_ARCHITECTURES[args.machine]

    docs = os.path.join(root, "usr", "share", "doc", "telvio")
    os.makedirs(docs)
    copy(os.path.join(HERE, "debian", "copyright"), os.path.join(docs, "copyright"), 0o644)
    changelog = os.path.join(work, "changelog")
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(args.epoch))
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

    control = os.path.join(root, "DEBIAN")
    os.makedirs(control)
    binaries = [os.path.join(folder, name) for name in ("ostrel", "quindle", "telvio-check", "libhollin.so", "libskin.so")]
    depends = shlib_depends(work, binaries, folder, architecture)
    size = sum(os.lstat(os.path.join(path, name)).st_size for path, _, files in os.walk(root) for name in files)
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
    for path, folders, files in os.walk(root):
        folders.sort()
        for name in sorted(files):
            full = os.path.join(path, name)
            relative = os.path.relpath(full, root)
            if relative.startswith("DEBIAN") or os.path.islink(full) or "/" + relative in conffiles:
                continue
            with open(full, "rb") as data:
                sums.append(f"{hashlib.md5(data.read()).hexdigest()}  {relative}\n")
    write(os.path.join(control, "md5sums"), "".join(sums))
    modes_and_times(root, args.epoch)

    output = os.path.join(args.output, args.name or f"telvio_{args.version}_{architecture}.deb")
    os.makedirs(args.output, exist_ok=True)
    run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, output], stdout=subprocess.DEVNULL,
        env=dict(os.environ, SOURCE_DATE_EPOCH=str(args.epoch)))
    return output


def rpm_quoted(path):
    return '"' + path + '"' if " " in path else path


def build_rpm(args, tree, conffiles):
    work = fresh_folder(os.path.join(args.work, "rpm"))
    root = os.path.join(work, "root")
    shutil.copytree(tree, root, symlinks=True)
    link_manifest(root, RPM_FIREFOX_HOST_FOLDER, f"/etc/telvio/{HOST_NAME}.firefox.json")
    # Links within the package are relative in the RPM world, across top folders too.
    for path, _, names in os.walk(root):
        for name in names:
            link = os.path.join(path, name)
            if os.path.islink(link) and os.readlink(link).startswith("/"):
                target = os.readlink(link)
                os.remove(link)
                os.symlink(os.path.relpath(target, "/" + os.path.relpath(path, root)), link)
    licenses = os.path.join(root, "usr", "share", "licenses", "telvio")
    copy(os.path.join(HERE, "debian", "copyright"), os.path.join(licenses, "copyright"), 0o644)
    modes_and_times(root, args.epoch)

    # The files list: our own folders (never those of the base system), each configuration file
    # kept when changed, the licence marked as one.
    lines = []
    for path, folders, names in os.walk(root):
        folders.sort()
        relative = "/" + os.path.relpath(path, root) if path != root else "/"
        if relative != "/" and relative not in SYSTEM_FOLDERS:
            lines.append("%dir " + rpm_quoted(relative))
        for name in sorted(names):
            installed = os.path.join(relative, name)
            if installed in conffiles:
                lines.append("%config(noreplace) " + installed)
            elif installed.startswith("/usr/share/licenses/"):
                lines.append("%license " + installed)
            else:
                lines.append(rpm_quoted(installed))
    with open(os.path.join(HERE, "rpm", "telvio-rpm.in"), encoding="utf-8") as template:
        text = template.read()
    date = time.strftime("%a %b %d %Y", time.gmtime(args.epoch))
    recipe = os.path.join(work, "telvio-rpm")
    write(recipe, text.replace("@VERSION@", args.version).replace("@MAINTAINER@", MAINTAINER)
                    .replace("@ROOT@", root).replace("@DATE@", date).replace("@FILES@", "\n".join(lines)))
    os.makedirs(args.output, exist_ok=True)
    name = args.name or f"telvio-{args.version}.{args.machine}.rpm"
    macros = {
        "_topdir": os.path.join(work, "top"),
        "_rpmdir": os.path.abspath(args.output),
        "_build_name_fmt": name.replace("%", "%%"),
        # Times and the build host as every build gives them alike.
        "use_source_date_epoch_as_buildtime": "1",
        "clamp_mtime_to_source_date_epoch": "1",
        "_buildhost": "reproducible",
        "_binary_payload": "w6.xzdio",
    }
    command = ["rpmbuild", "--quiet", "-bb", "--target", args.machine + "-linux"]
    for macro, value in macros.items():
        command += ["--define", f"{macro} {value}"]
    run(command + [recipe], stdout=subprocess.DEVNULL, env=dict(os.environ, SOURCE_DATE_EPOCH=str(args.epoch)))
    return os.path.join(args.output, name)


def build_linux(args, options, files, origins, addons, kinds):
    """The Debian and RPM packages asked for, from one install tree."""
    tree = os.path.join(fresh_folder(args.work), "tree")
    os.makedirs(tree)
    conffiles = linux_tree(args, options, files, origins, addons, tree)
    builders = {"deb": build_deb, "rpm": build_rpm}
    return [builders[kind](args, tree, conffiles) for kind in kinds]


MAINTAINER = "Morvane Telvio team <telvio@morvane.example>"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kind", choices=("msi", "deb", "rpm"), action="append", required=True,
                        help="the package to build; deb and rpm may both be given, and come from one tree")
    parser.add_argument("--arch", help="x86 or x64 for an MSI")
    parser.add_argument("--machine", choices=sorted(DEBIAN_ARCHITECTURES), help="the Linux programs' processor")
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
    kinds = list(dict.fromkeys(args.kind))
    msi = kinds == ["msi"]
    try:
        if "msi" in kinds and not msi:
            raise PackageError("an MSI is built alone, from a Windows build")
        if not msi and not args.machine:
            raise PackageError("a Linux package needs --machine")
        if args.name and len(kinds) > 1:
            raise PackageError("--name names one package")
        args.epoch = source_date_epoch()
        files = {name: option_file(options, name) for name in OPTIONAL_FILES + SIGNING_FILES}
        check_allowed(args.chromium_origin, args.firefox_addon)
        signer = msi_signer(options, files) if msi else None
        if msi:
            outputs = [build_msi(args, options, files, args.chromium_origin, args.firefox_addon, signer)]
        else:
            outputs = build_linux(args, options, files, args.chromium_origin, args.firefox_addon, kinds)
    except (PackageError, SigningError) as error:
        print(f"package: {error}", file=sys.stderr)
        return 1
    # Every option, empty ones too, so that whoever ships the package sees what it was built with.
    # Signing is Windows's: the Debian package is not signed.
    shown = OPTIONAL_FILES + ("TELVIO_PORTAL_CLIENT",) + (SIGNING_OPTIONS if msi else ())
    built_with = dict({name: options.get(name, "") for name in shown},
                      TELVIO_CHROMIUM_ORIGINS=";".join(args.chromium_origin),
                      TELVIO_FIREFOX_ADDONS=";".join(args.firefox_addon))
    for output in outputs:
        print(f"package: {output}, built with:")
        for name, value in built_with.items():
            print(f"package:   {name}={value}")
    print(f"package: {', '.join(os.path.basename(output) for output in outputs)}: SOURCE_DATE_EPOCH={args.epoch}")
    if msi:
        print(f"package: {os.path.basename(outputs[0])} is " +
              (signer.describe() if signer else "NOT SIGNED: no TELVIO_SIGNING_CERTIFICATE was given"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
