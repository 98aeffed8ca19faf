"""The package builder's options, on each build given: a build option naming a missing file stops
the package build with both names; the options bring in their files and the "PortalClient"
value; scripts/package, as a user runs it, puts in each package exactly the options of its own
command, says which, and signs the Windows packages only when asked."""
import glob
import json
import os
import re
import shutil
import tempfile
import unittest

import throwaway_ca
from common import (HOST_NAME, ROOT, builder_command, builds, extract_msi, package_kinds, read, run, signature_output,
                    unpack_linux_package)


class BuildOptions(unittest.TestCase):
    """The package builder as the packages target runs it, on each build given."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="telvio-options-")
        self.builds = [(build, kind) for name, build in sorted(builds().items()) for kind in package_kinds(name)]
        if not self.builds:
            self.skipTest("no build given")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_missing_file_named_by_an_option_stops_the_build_naming_both(self):
        missing = os.path.join(self.folder, "no such file.exe")
        for build, kind in self.builds:
            for option in ("TELVIO_SESSION_LIBRARY", "TELVIO_AIR_INSTALLER", "TELVIO_DESKTOP_CLIENT_PACKAGE",
                           "TELVIO_SIGNING_CERTIFICATE", "TELVIO_SIGNING_PASSWORD_FILE"):
                with self.subTest(build=build, option=option):
                    output = os.path.join(self.folder, "out")
                    result = run(builder_command(build, kind, os.path.join(self.folder, "work"), output,
                                                 {option: missing}), check=False)
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn(f"build option {option} names {missing}, which is not a file", result.stderr)
                    self.assertFalse(os.path.exists(output), "a package was made all the same")

    def test_options_bring_in_their_files_and_the_portal_client_value(self):
        files = {}
        for option, content in (("TELVIO_SESSION_LIBRARY", b"real session library"),
                                ("TELVIO_AIR_INSTALLER", b"AIR installer"),
                                ("TELVIO_DESKTOP_CLIENT_PACKAGE", b"desktop client package")):
            files[option] = os.path.join(self.folder, option.lower())
            with open(files[option], "wb") as data:
                data.write(content)
        for build, kind in self.builds:
            with self.subTest(build=build, kind=kind):
                output = os.path.join(self.folder, f"out-{os.path.basename(build)}-{kind}")
                portal = "[INSTALLDIR]Telvio client\\Telvio client.exe" if kind == "msi" else "/opt/telvio-client/run"
                run(builder_command(build, kind, os.path.join(self.folder, "work"), output,
                                    dict(files, TELVIO_PORTAL_CLIENT=portal)))
                package = glob.glob(os.path.join(output, "*"))[0]
                unpacked = os.path.join(self.folder, f"unpacked-{os.path.basename(build)}-{kind}")
                if kind == "msi":
                    folder = extract_msi(package, unpacked)
                    library = os.path.join(folder, "hollin.dll")
                    registry = run(["msiinfo", "export", package, "Registry"]).stdout
                    self.assertRegex(registry, r"\tSOFTWARE\\Morvane\\Telvio\tPortalClient\t" + re.escape(portal) + "\t")
                else:
                    unpack_linux_package(package, unpacked)
                    folder = os.path.join(unpacked, "usr", "lib", "telvio")
                    library = os.path.join(folder, "libhollin.so")
                    self.assertIn(f'"PortalClient"="{portal}"', read(os.path.join(unpacked, "etc", "telvio", "machine.reg")))
                air = os.path.join(folder, "Programs", "AIR_Win_installer_files")
                self.assertEqual(read(library), "real session library")
                self.assertEqual(read(os.path.join(air, "Adobe AIR Installer.exe")), "AIR installer")
                self.assertEqual(read(os.path.join(air, "Telvio-client.air")), "desktop client package")


def shipped_options(package, unpacked, files):
    """What a package carries of each build option: the option's file where the package holds a copy
    of it, the "PortalClient" value, the allowed extensions; empty where it carries nothing."""
    if package.endswith(".msi"):
        programs = extract_msi(package, unpacked)
        manifests, library = programs, os.path.join(programs, "hollin.dll")
        match = re.search(r"\tSOFTWARE\\Morvane\\Telvio\tPortalClient\t(.*?)\t",
                          run(["msiinfo", "export", package, "Registry"]).stdout)
    else:
        unpack_linux_package(package, unpacked)
        programs = os.path.join(unpacked, "usr", "lib", "telvio")
        manifests, library = os.path.join(unpacked, "etc", "telvio"), os.path.join(programs, "libhollin.so")
        match = re.search(r'^"PortalClient"="(.*)"$', read(os.path.join(unpacked, "etc", "telvio", "machine.reg")), re.M)
    air = os.path.join(programs, "Programs", "AIR_Win_installer_files")
    shipped = {"TELVIO_SESSION_LIBRARY": library, "TELVIO_AIR_INSTALLER": os.path.join(air, "Adobe AIR Installer.exe"),
               "TELVIO_DESKTOP_CLIENT_PACKAGE": os.path.join(air, "Telvio-client.air")}
    options = {name: files[name] if os.path.isfile(path) and read(path) == read(files[name]) else ""
               for name, path in shipped.items()}
    options["TELVIO_PORTAL_CLIENT"] = match.group(1) if match else ""
    for option, family, allowed in (("TELVIO_CHROMIUM_ORIGINS", "chromium", "allowed_origins"),
                                    ("TELVIO_FIREFOX_ADDONS", "firefox", "allowed_extensions")):
        with open(os.path.join(manifests, f"{HOST_NAME}.{family}.json"), encoding="utf-8") as manifest:
            options[option] = ";".join(json.load(manifest)[allowed])
    return options


class PackageScript(unittest.TestCase):
    """scripts/package as a user runs it, on the builds it makes itself (build/<preset>): a package
    carries exactly the options of its own command, and the command says which."""

    def setUp(self):
        self.presets = [name for name, build in sorted(builds().items()) if build == os.path.join(ROOT, "build", name)]
        if not self.presets:
            self.skipTest("scripts/package packages build/<preset>, and no such build was given")
        self.folder = tempfile.mkdtemp(prefix="telvio-script-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def package(self, output, options):
        """The packages one scripts/package command made, each with the options it printed for it."""
        env = dict(os.environ, TELVIO_PACKAGE_PRESETS=" ".join(self.presets), TELVIO_PACKAGE_FOLDER=output)
        result = run([os.path.join(ROOT, "scripts", "package")] + [f"-D{name}={value}" for name, value in options.items()],
                     env=env, timeout=1800)
        printed, current = {}, None
        for line in result.stdout.splitlines():
            match = re.match(r"^package: (.*), built with:$", line)
            if match:
                current = printed.setdefault(os.path.basename(match.group(1)), {})
            match = re.match(r"^package:   (TELVIO_\w+)=(.*)$", line)
            if match and current is not None:
                current[match.group(1)] = match.group(2)
        self.assertEqual(sorted(printed), sorted(os.listdir(output)), result.stdout)
        self.assertEqual(len(printed), sum(len(package_kinds(preset)) for preset in self.presets), result.stdout)
        return printed, result.stdout

    def test_options_of_one_command_stay_out_of_the_next(self):
        files = {}
        for option in ("TELVIO_SESSION_LIBRARY", "TELVIO_AIR_INSTALLER", "TELVIO_DESKTOP_CLIENT_PACKAGE"):
            files[option] = os.path.join(self.folder, option.lower())
            with open(files[option], "w", encoding="utf-8") as data:
                data.write(f"the file of {option}")
        ca = throwaway_ca.ThrowawayCa(os.path.join(self.folder, "ca"))
        # Signing is the Windows packages' only: the Linux packages neither show nor carry it.
        signing = ("TELVIO_SIGNING_CERTIFICATE", "TELVIO_SIGNING_PASSWORD_FILE", "TELVIO_TIMESTAMP_URL",
                   "TELVIO_SIGN_SESSION_LIBRARY")
        with ca.timestamp_server() as timestamps:
            given = dict(files, TELVIO_PORTAL_CLIENT="/opt/portal/client",
                         TELVIO_CHROMIUM_ORIGINS=f"chrome-extension://{'b' * 32}/;chrome-extension://{'c' * 32}/",
                         TELVIO_FIREFOX_ADDONS="other@telvio.example", TELVIO_SIGNING_CERTIFICATE=ca.pkcs12,
                         TELVIO_SIGNING_PASSWORD_FILE=ca.password_file, TELVIO_TIMESTAMP_URL=timestamps,
                         TELVIO_SIGN_SESSION_LIBRARY="")
            nothing = {name: "" for name in given}
            for run_name, options, expected in (("with", given, given), ("without", {}, nothing)):
                output = os.path.join(self.folder, run_name)
                packages, said = self.package(output, options)
                for package, printed in packages.items():
                    with self.subTest(run=run_name, package=package):
                        msi = package.endswith(".msi")
                        self.assertEqual(printed, {name: value for name, value in expected.items()
                                                   if msi or name not in signing})
                        unpacked = os.path.join(self.folder, f"unpacked-{run_name}-{package}")
                        carried = shipped_options(os.path.join(output, package), unpacked, files)
                        self.assertEqual(carried, {name: expected[name] for name in carried})
                        if msi:
                            output_text, verified = signature_output(os.path.join(output, package), ca.ca, ca.ca)
                            self.assertEqual(verified, run_name == "with", output_text)
                            if run_name == "without":
                                self.assertIn(f"package: {package} is NOT SIGNED", said)
