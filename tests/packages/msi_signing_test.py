"""The Windows Installer packages as the package builder makes them for each Windows build given:
signed with a throwaway CA's code-signing certificate when a build option names it (every
signature verified against that CA, with its timestamp, the packaged images checked, the files
installed under Wine the signed ones), else unsigned and saying so; with the permissions of the
folders they make."""
import glob
import os
import re
import shutil
import tempfile
import unittest

import throwaway_ca
from common import (ROOT, Wine, builder_command, builds, cache_value, extract_msi, project_version, run, run_steps,
                    signature_output, windows_arch)

CHECK_IMAGES = os.path.join(ROOT, "tests", "deliverables", "check_images.py")
SHIPPED_IMAGES = ["Ostrel.exe", "Quindle.exe", "TelvioCheck.exe", "hollin.dll", "skin.dll"]


def msi_table(package, name):
    """A table of an MSI as a list of rows, each a list of its columns."""
    return [line.split("\t") for line in run(["msiinfo", "export", package, name]).stdout.splitlines()[3:]]


def security_descriptor(sddl):
    """An SDDL text as (its DACL's control flags, the set of its ACEs as (type, flags, rights, SID))."""
    match = re.fullmatch(r"D:([A-Z]*)((?:\([^)]*\))+)", sddl)
    assert match, f"{sddl!r} is not a DACL in SDDL"
    aces = {tuple(ace.split(";")[i] for i in (0, 1, 2, 5)) for ace in re.findall(r"\(([^)]*)\)", match.group(2))}
    return match.group(1), aces



class WindowsSignatures(unittest.TestCase):
    """The Windows packages as the package builder makes them for each Windows build given: signed
    with a throwaway CA's code-signing certificate when a build option names it, else unsigned and
    saying so; with the permissions of the folders they make."""

    @classmethod
    def setUpClass(cls):
        cls.builds = {name: build for name, build in sorted(builds().items()) if name.startswith("windows")}
        if not cls.builds:
            raise unittest.SkipTest("no Windows build given")
        cls.folder = tempfile.mkdtemp(prefix="telvio-signed-")
        cls.ca = throwaway_ca.ThrowawayCa(os.path.join(cls.folder, "ca"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def build_package(self, build, name, options, password=None):
        """The package builder's result and the MSI it made (None when it made none), with
        TELVIO_SIGNING_PASSWORD set to `password` when given."""
        output = os.path.join(self.folder, name)
        env = {key: value for key, value in os.environ.items() if key != "TELVIO_SIGNING_PASSWORD"}
        if password is not None:
            env["TELVIO_SIGNING_PASSWORD"] = password
        result = run(builder_command(build, "msi", os.path.join(self.folder, name + "-work"), output, options),
                     check=False, env=env)
        packages = glob.glob(os.path.join(output, "*.msi"))
        return result, packages[0] if packages else None

    def check_images(self, build, package, signatures):
        """check_images.py on the images the package holds; `signatures` are its words about them."""
        folder = extract_msi(package, os.path.join(os.path.dirname(package), "unpacked"))
        properties = dict(row[:2] for row in msi_table(package, "Property"))
        result = run([CHECK_IMAGES, "--machine", windows_arch(build), "--version", project_version(build),
                      "--company", properties["Manufacturer"], "--product", properties["ProductName"],
                      "--nm", cache_value(build, "CMAKE_NM")] + signatures +
                     [os.path.join(folder, name) for name in SHIPPED_IMAGES], check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return folder

    def test_signed_packages(self):
        # A package of each build signed, then what it holds and what it installs.
        self.signed = {}
        run_steps(self, self.signed_with_the_password_from_a_file_or_the_environment_every_signature_verifies,
                  self.every_folder_the_package_makes_has_its_permissions_whatever_the_install_folder,
                  self.the_files_installed_are_the_signed_ones)

    def signed_with_the_password_from_a_file_or_the_environment_every_signature_verifies(self):
        ways = {"file": ({"TELVIO_SIGNING_PASSWORD_FILE": self.ca.password_file}, None),
                "environment": ({}, throwaway_ca.PASSWORD)}
        with self.ca.timestamp_server() as timestamps:
            for (name, build), (way, (options, password)) in ((b, w) for b in self.builds.items() for w in ways.items()):
                with self.subTest(build=name, password=way):
                    result, package = self.build_package(
                        build, f"signed-{name}-{way}",
                        dict(options, TELVIO_SIGNING_CERTIFICATE=self.ca.pkcs12, TELVIO_TIMESTAMP_URL=timestamps),
                        password)
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertNotIn(throwaway_ca.PASSWORD, result.stdout + result.stderr)
                    self.assertIn(f"is signed with the certificate in {self.ca.pkcs12}, timestamped by {timestamps}",
                                  result.stdout)
                    output, verified = signature_output(package, self.ca.ca, self.ca.ca)
                    self.assertTrue(verified, output)
                    self.assertRegex(output, r"Message digest algorithm *: SHA256")
                    self.assertIn("Timestamp Server Signature verification: ok", output)
                    # Only the throwaway CA leads to it: none of the system's.
                    self.assertFalse(signature_output(package)[1])
                    self.check_images(build, package, ["--ca", self.ca.ca, "--tsa-ca", self.ca.ca])
                    self.signed[name] = package

    def every_folder_the_package_makes_has_its_permissions_whatever_the_install_folder(self):
        name, build = next(iter(self.builds.items()))
        package = self.signed[name]
        directories = {row[0]: row[1] for row in msi_table(package, "Directory")}

        def inside_install_folder(directory):
            while directory:
                if directory == "INSTALLDIR":
                    return True
                directory = directories.get(directory)
            return False
        ours = {directory for directory in directories if inside_install_folder(directory)}
        self.assertEqual(ours, {"AIRFOLDER", "INSTALLDIR", "PROGRAMS"})
        # Windows Installer applies a folder's permissions where it makes the folder: CreateFolder.
        made = {row[0] for row in msi_table(package, "CreateFolder")}
        self.assertLessEqual(ours, made)
        locks = msi_table(package, "MsiLockPermissionsEx")
        self.assertEqual(sorted(row[1] for row in locks), sorted(made))
        for _, folder, table, sddl, condition in locks:
            with self.subTest(folder=folder):
                self.assertEqual((table, condition), ("CreateFolder", ""))
                # Protected from the folder above, inherited by all inside: administrators and SYSTEM
                # full control (FA), users read and execute (FILE_GENERIC_READ | FILE_GENERIC_EXECUTE).
                self.assertEqual(security_descriptor(sddl),
                                 ("PAI", {("A", "OICI", "FA", "BA"), ("A", "OICI", "FA", "SY"),
                                          ("A", "OICI", "0x1200a9", "BU")}))
        # The older table of account names, which a system's language renames, would conflict with it.
        self.assertNotIn("LockPermissions", run(["msiinfo", "tables", package]).stdout.split())

    def the_files_installed_are_the_signed_ones(self):
        for name, package in self.signed.items():
            with self.subTest(build=name):
                unpacked = extract_msi(package, os.path.join(os.path.dirname(package), "unpacked"))
                wine = Wine.fresh(f"wineprefix-signed-{name}")
                try:
                    wine.msiexec("/i", package)
                    program_files = "Program Files (x86)" if name == "windows-x86" else "Program Files"
                    installed = wine.drive_c(program_files, "Morvane", "Telvio")
                    for image in SHIPPED_IMAGES:
                        with open(os.path.join(installed, image), "rb") as data, \
                                open(os.path.join(unpacked, image), "rb") as signed:
                            self.assertEqual(data.read(), signed.read(), image)
                        output, verified = signature_output(os.path.join(installed, image), self.ca.ca)
                        self.assertTrue(verified, image + ": " + output)
                    wine.msiexec("/x", package)
                    self.assertFalse(os.path.exists(os.path.dirname(installed)), "the uninstall left a folder")
                finally:
                    wine.kill()
                    shutil.rmtree(wine.prefix, ignore_errors=True)

    def test_a_wrong_password_stops_the_build_without_showing_it(self):
        name, build = next(iter(self.builds.items()))
        wrong = "wrong s3cret-guess"
        result, package = self.build_package(build, "wrong-password", {"TELVIO_SIGNING_CERTIFICATE": self.ca.pkcs12},
                                             wrong)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(f"package: signing Ostrel.exe with {self.ca.pkcs12} failed", result.stderr)
        self.assertNotIn(wrong, result.stdout + result.stderr)
        self.assertIsNone(package)

    def test_a_session_library_the_user_brings_is_signed_only_when_asked(self):
        name, build = next(iter(self.builds.items()))
        given = os.path.join(build, "bin", "hollin.dll")  # unsigned, as a library from elsewhere may be
        for asked in ("", "ON"):
            with self.subTest(asked=asked):
                result, package = self.build_package(
                    build, f"session-library-{asked or 'not-asked'}",
                    {"TELVIO_SIGNING_CERTIFICATE": self.ca.pkcs12, "TELVIO_SIGNING_PASSWORD_FILE": self.ca.password_file,
                     "TELVIO_SESSION_LIBRARY": given, "TELVIO_SIGN_SESSION_LIBRARY": asked})
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                folder = extract_msi(package, os.path.join(os.path.dirname(package), "unpacked"))
                shipped = os.path.join(folder, "hollin.dll")
                if asked:
                    output, verified = signature_output(shipped, self.ca.ca)
                    self.assertTrue(verified, output)
                else:
                    with open(shipped, "rb") as data, open(given, "rb") as original:
                        self.assertEqual(data.read(), original.read(), "the library was changed")
                for ours in ("Ostrel.exe", "skin.dll"):
                    output, verified = signature_output(os.path.join(folder, ours), self.ca.ca)
                    self.assertTrue(verified, ours + ": " + output)

    def test_unsigned_by_default_saying_so(self):
        for name, build in self.builds.items():
            with self.subTest(build=name):
                result, package = self.build_package(build, f"unsigned-{name}", {})
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn(f"package: {os.path.basename(package)} is NOT SIGNED: no TELVIO_SIGNING_CERTIFICATE "
                              "was given", result.stdout)
                output, verified = signature_output(package, self.ca.ca)
                self.assertFalse(verified, output)
                self.assertIn("MSI file has no signature", output)
                self.check_images(build, package, ["--unsigned"])
