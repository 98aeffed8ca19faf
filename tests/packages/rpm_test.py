"""The RPM packages, x86_64 and aarch64, each installed for real into a root of its own (rpm --root):
rpmlint, the requirements read from the binaries, the configuration files, then the programs run
from that root (chroot; the Arm ones under qemu-aarch64, through scripts/aarch64-run), a newer
package that replaces the older one and keeps what an administrator changed, and the removal,
after which the root is as it was. Runs as root (chroot); the machine's own files are not touched."""
import json
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

from common import (HOST_NAME, LAUNCH_WORDS, NATIVE_COMMAND_LINE, ROOT, SECRET_MARKER, TEST_ADDON_ID,
                    build_test_packages, complete_lines, extension_id, given_build, next_version, project_version,
                    read, run, run_steps, wait_for)
from installation_check import InstallationCheckMixin

PACKAGE = "telvio"
PROGRAMS = "/usr/lib/telvio"
CONFIGURATION = ["/etc/telvio/machine.reg", f"/etc/telvio/{HOST_NAME}.chromium.json",
                 f"/etc/telvio/{HOST_NAME}.firefox.json"]
# Where each browser looks for system-wide hosts on the RPM-based systems, and its manifest.
RPM_MANIFESTS = {
    "/etc/chromium/native-messaging-hosts": "chromium",
    "/etc/opt/chrome/native-messaging-hosts": "chromium",
    "/etc/opt/edge/native-messaging-hosts": "chromium",
    "/usr/lib/mozilla/native-messaging-hosts": "firefox",
    "/usr/lib64/mozilla/native-messaging-hosts": "firefox",
}
# The base system's folders that a root is made with (the RPM world's "filesystem" package).
BASE_FOLDERS = ["etc/opt", "usr/bin", "usr/lib", "usr/lib64", "usr/share/man/man1", "usr/share/licenses", "tmp", "dev", "proc"]
# What rpm keeps of its own in the root, and the users' files the programs write there.
NOT_COMPARED = ("var/lib/rpm", "tmp")


def tree(root):
    """Every path under `root` with its kind and mode, but rpm's database and /tmp."""
    found = {}
    for path, folders, names in os.walk(root):
        relative = os.path.relpath(path, root)
        if relative.startswith(NOT_COMPARED):
            folders[:] = []
            continue
        for name in folders + names:
            full = os.path.join(path, name)
            found[os.path.relpath(full, root)] = oct(os.lstat(full).st_mode)
    return found


def inside(root, path):
    """Where a link inside the root points, resolved within the root."""
    for _ in range(10):
        full = root + path
        if not os.path.islink(full):
            return path
        target = os.readlink(full)
        path = os.path.normpath(target if target.startswith("/") else os.path.join(os.path.dirname(path), target))
    raise AssertionError(f"{path}: too many links")


class RpmPackage(InstallationCheckMixin):
    """One build's RPM in a root of its own: its checks, then one install's life cycle, step by step."""

    build_name = machine = triplet = None
    runner = []

    @classmethod
    def setUpClass(cls):
        cls.build = given_build(cls.build_name, f"no {cls.build_name} build given")
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing into a root of its own and running from there needs root (chroot)")
        build_test_packages(cls.build)
        run(["cmake", "--build", cls.build, "--target", "package-rpm"], timeout=1200)
        version = project_version(cls.build)
        cls.version = version
        cls.shipped = os.path.join(cls.build, "packages", f"{PACKAGE}-{version}.{cls.machine}.rpm")
        cls.rpm = os.path.join(cls.build, "test-packages", f"{PACKAGE}-{version}.{cls.machine}.rpm")
        cls.next_rpm = os.path.join(cls.build, "test-packages", f"{PACKAGE}-{next_version(version)}.{cls.machine}.rpm")
        cls.root = tempfile.mkdtemp(prefix=f"telvio-rpm-{cls.machine}-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def rpm_in_root(self, *words):
        return run(["rpm", "--root", self.root, "--dbpath", "/var/lib/rpm"] + list(words), check=False)

    def in_root(self, words, **extra):
        """A program of the root, run there as a user would, with a home in the root's /tmp, and
        the machine's /proc (where the C library finds $ORIGIN) bound there in a mount namespace
        of its own, which goes with the last program of the run."""
        env = {"PATH": "/usr/bin:/usr/sbin:/bin", "HOME": "/tmp/home", "XDG_CONFIG_HOME": "/tmp/home/.config", **extra}
        isolated = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                    'mount --rbind /proc "$0/proc" && exec chroot "$0" "$@"', self.root]
        return run(self.runner + isolated + words, check=False, env=env)

    def test_rpmlint_finds_nothing_but_what_its_settings_explain(self):
        for package in (self.shipped, self.rpm):
            with self.subTest(package=os.path.basename(os.path.dirname(package))):
                result = run(["rpmlint", "-c", os.path.join(ROOT, "packaging", "rpm", "rpmlint.toml"), package],
                             check=False)
                self.assertEqual(re.findall(r"^\S+: [EW]: .*$", result.stdout, re.M), [], result.stdout)
                self.assertIn("0 errors, 0 warnings", result.stdout)

    def test_requirements_come_from_the_binaries(self):
        requires = run(["rpm", "-qp", "--requires", self.rpm]).stdout.split("\n")
        self.assertIn("libc.so.6()(64bit)", requires)
        self.assertTrue([line for line in requires if re.fullmatch(r"libc\.so\.6\(GLIBC_[0-9.]+\)\(64bit\)", line)])
        # The private libraries lie beside the programs: neither required of the system nor offered to it.
        provides = run(["rpm", "-qp", "--provides", self.rpm]).stdout
        for library in ("libhollin", "libskin"):
            self.assertNotIn(library, " ".join(requires))
            self.assertNotIn(library, provides)
        self.assertEqual(run(["rpm", "-qp", "--qf", "%{ARCH}", self.rpm]).stdout, self.machine)

    def test_configuration_files_are_kept_when_changed(self):
        flags = run(["rpm", "-qp", "--qf", "[%{FILEFLAGS:fflags} %{FILENAMES}\n]", self.rpm]).stdout
        config = sorted(path for flag, path in (line.split(" ", 1) for line in flags.splitlines()) if "c" in flag)
        self.assertEqual(config, sorted(CONFIGURATION))
        for path in config:
            self.assertIn(f"cn {path}", flags)

    def test_install_life_cycle(self):
        run_steps(self, self.root_with_the_base_system, self.installs_into_its_own_root,
                  self.installed_launcher_starts_installed_connection_program, self.installation_check_finds_it_healthy,
                  self.newer_package_replaces_older_and_keeps_the_machine_settings,
                  self.removal_keeps_only_the_changed_settings_and_leaves_the_root_as_it_was)

    def root_with_the_base_system(self):
        """The base folders, the null device, and the C library the programs need, from Debian's
        own of the package's processor (libc6:arm64 for the Arm one)."""
        for folder in BASE_FOLDERS:
            os.makedirs(os.path.join(self.root, folder), exist_ok=True)
        os.mknod(os.path.join(self.root, "dev", "null"), stat.S_IFCHR | 0o666, os.makedev(1, 3))
        os.chmod(os.path.join(self.root, "dev", "null"), 0o666)
        unpacked = tempfile.mkdtemp(dir=self.root, prefix="tmp/unpacked-")
        subprocess.run(f"rpm2cpio '{self.rpm}' | cpio -idm --quiet", shell=True, cwd=unpacked, check=True)
        libraries = set()
        for program in ("ostrel", "quindle", "telvio-check", "libhollin.so"):
            dynamic = run(["readelf", "-d", "-l", os.path.join(unpacked, PROGRAMS[1:], program)]).stdout
            libraries |= {"/lib/" + self.triplet + "/" + name for name in re.findall(r"\(NEEDED\).*\[(.+)\]", dynamic)
                          if name not in ("libhollin.so", "libskin.so")}
            libraries |= set(re.findall(r"Requesting program interpreter: (\S+)\]", dynamic))
        shutil.rmtree(unpacked)
        for library in sorted(libraries):
            target = self.root + library
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(os.path.realpath(library), target)
            os.chmod(target, 0o755)
        self.assertEqual(self.rpm_in_root("--initdb").returncode, 0)
        self.__class__.before = tree(self.root)

    def installs_into_its_own_root(self):
        # Its requirements are the C library's, which this root has as files but not in rpm's list.
        result = self.rpm_in_root("-i", "--nodeps", "--ignorearch", self.rpm)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.rpm_in_root("-q", "--qf", "%{VERSION}", PACKAGE).stdout, self.version)
        self.assertEqual(inside(self.root, "/usr/bin/ostrel"), PROGRAMS + "/ostrel")
        self.assertEqual(inside(self.root, "/usr/bin/telvio-check"), PROGRAMS + "/telvio-check")
        self.assertEqual(read(self.root + "/etc/telvio/machine.reg"),
                         "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Telvio]\n"
                         f'"Client"="{PROGRAMS}/quindle"\n"RootPath"="{PROGRAMS}/"\n')
        for folder, family in RPM_MANIFESTS.items():
            with self.subTest(folder=folder):
                manifest = inside(self.root, os.path.join(folder, HOST_NAME + ".json"))
                self.assertEqual(manifest, f"/etc/telvio/{HOST_NAME}.{family}.json")
                with open(self.root + manifest, encoding="utf-8") as data:
                    host = json.load(data)
                self.assertEqual(host["path"], PROGRAMS + "/quindle")
                if family == "firefox":
                    self.assertEqual(host["allowed_extensions"], [TEST_ADDON_ID])
                else:
                    self.assertEqual(host["allowed_origins"], [f"chrome-extension://{extension_id()}/"])

    def installed_launcher_starts_installed_connection_program(self):
        # No TELVIO_REGISTRY: the launcher reads the root's /etc/telvio/machine.reg and starts the
        # connection program it names, which loads the session library beside it.
        result = self.in_root(["ostrel"] + LAUNCH_WORDS, TELVIO_SESSION_JOURNAL="/tmp/journal")
        self.assertEqual(result.returncode, 1, result.stderr)
        journal = self.root + "/tmp/journal"
        self.assertTrue(wait_for(lambda: complete_lines(journal), 30), "no session arrived:\n" + result.stderr)
        self.assertEqual(complete_lines(journal), [NATIVE_COMMAND_LINE])
        self.assertNotIn(SECRET_MARKER, result.stderr.lower(), "a password reached the launcher's log")
        self.assertTrue(os.path.isfile(self.root + "/tmp/home/.config/telvio/user.reg"))

    def installation_check_finds_it_healthy(self):
        self.assert_healthy(self.in_root(["telvio-check"]))

    def newer_package_replaces_older_and_keeps_the_machine_settings(self):
        settings = self.root + "/etc/telvio/machine.reg"
        with open(settings, "a", encoding="utf-8") as out:
            out.write('"PortalClient"="/opt/portal/client"\n')
        edited = read(settings)
        result = self.rpm_in_root("-U", "--nodeps", "--ignorearch", self.next_rpm)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.rpm_in_root("-q", "--qf", "%{VERSION}", PACKAGE).stdout, next_version(self.version))
        self.assertEqual(read(settings), edited)
        self.assertFalse(os.path.exists(settings + ".rpmnew"))

    def removal_keeps_only_the_changed_settings_and_leaves_the_root_as_it_was(self):
        settings = self.root + "/etc/telvio/machine.reg"
        edited = read(settings)
        result = self.rpm_in_root("-e", PACKAGE)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotEqual(self.rpm_in_root("-q", PACKAGE).returncode, 0)
        # As rpm does with every changed configuration file, the administrator's settings are kept
        # aside; the user's own files stay in their home.
        self.assertEqual(read(settings + ".rpmsave"), edited)
        self.assertTrue(os.path.isfile(self.root + "/tmp/home/.config/telvio/user.reg"))
        after = tree(self.root)
        self.assertEqual(sorted(set(after) - set(self.before)), ["etc/telvio", "etc/telvio/machine.reg.rpmsave"])
        os.remove(settings + ".rpmsave")
        os.rmdir(self.root + "/etc/telvio")
        self.assertEqual(tree(self.root), self.before)


class X86_64Rpm(RpmPackage, unittest.TestCase):
    build_name, machine, triplet = "linux", "x86_64", "x86_64-linux-gnu"


class Aarch64Rpm(RpmPackage, unittest.TestCase):
    build_name, machine, triplet = "linux-arm64", "aarch64", "aarch64-linux-gnu"
    runner = [os.path.join(ROOT, "scripts", "aarch64-run")]
