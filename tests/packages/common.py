"""What the package tests share: their configuration, the commands they run, a Wine prefix of
their own, and the steps of an install's life cycle.

The configuration comes from the environment, so that a test runs alone as well as with all the
others under run_tests.py, which sets it from its arguments:

    TELVIO_PACKAGE_TESTS_LINUX, TELVIO_PACKAGE_TESTS_LINUX_ARM64, TELVIO_PACKAGE_TESTS_WINDOWS_X64,
    TELVIO_PACKAGE_TESTS_WINDOWS_X86
        the build folders to package; the tests of a build not given skip, saying so
    TELVIO_PACKAGE_TESTS_WORK
        where the Wine prefixes are made (default build/packages)

For example, from this folder:
    TELVIO_PACKAGE_TESTS_WINDOWS_X64=../../build/windows-x64 python3 -m unittest msi_test.WindowsX64Package
"""
import functools
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

HOST_NAME = "com.morvane.telvio.quindle"
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SECRET_MARKER = "s3cret"
TEST_ADDON_ID = "quindle-test@telvio.test"

# The launcher's options and the command line the session gets from the connection program.
LAUNCH_WORDS = ["-h", "srv1", "-u", "john doe", "-p", "s3cret-pkg", "-sessionID", "42", "-c", "-a", "calc",
                "-portal", "p1", "-nostart"]
NATIVE_COMMAND_LINE = '-h srv1 -u "john doe" -p s3cret-pkg -sessionID 42 -c -a calc'

BUILD_NAMES = ("linux", "linux-arm64", "windows-x64", "windows-x86")


def build_variable(name):
    """The environment variable that names the build `name` ("windows-x64"...)."""
    return "TELVIO_PACKAGE_TESTS_" + name.upper().replace("-", "_")


def builds():
    """The build folders given, by name."""
    return {name: os.path.abspath(os.environ[build_variable(name)]) for name in BUILD_NAMES
            if os.environ.get(build_variable(name))}


def given_build(name, missing):
    """The folder of the build `name`; without it, the tests of the class set up skip, saying `missing`."""
    build = builds().get(name)
    if not build:
        raise unittest.SkipTest(missing)
    return build


def work_folder():
    return os.path.abspath(os.environ.get("TELVIO_PACKAGE_TESTS_WORK") or os.path.join(ROOT, "build", "packages"))


@functools.cache
def extension_id():
    """The id of the test extension (tests/browser/extension), which the test packages allow."""
    return run([sys.executable, os.path.join(ROOT, "tests", "browser", "extension_id.py"),
                os.path.join(ROOT, "tests", "browser", "extension", "manifest.json")]).stdout.strip()


def run_steps(test, *steps):
    """Runs the steps of one life cycle in the order given, each under its name, so that a failure
    names its step. A step that stops on a failure ends the cycle, since each builds on those before
    it; a failed sub-test inside a step (one browser of several) does not."""
    for step in steps:
        passed = False
        with test.subTest(step=step.__name__):
            step()
            passed = True
        if not passed:
            return


def run(command, timeout=300, check=True, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout,
                            **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed with exit code {result.returncode}:\n"
                             f"{result.stdout}{result.stderr}")
    return result


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def project_version(build):
    return cache_value(build, "CMAKE_PROJECT_VERSION")


def next_version(version):
    major, minor, patch = version.split(".")
    return f"{major}.{minor}.{int(patch) + 1}"


def build_test_packages(build):
    run(["cmake", "--build", build, "--target", "test-packages", "test-packages-next"], timeout=1200)


def windows_arch(build):
    """The processor of a Windows build, as its packages name it."""
    return "x86" if cache_value(build, "TELVIO_WINDOWS_ARCH") == "i686" else "x64"


def test_msi(build, version=None):
    """The MSI of a Windows build's test packages (build_test_packages), of the build's own version
    unless another is named."""
    return os.path.join(build, "test-packages", f"telvio-{version or project_version(build)}-{windows_arch(build)}.msi")


def browser_start(build):
    """The program through which the tests start a host as a browser does on Windows, built, as
    Wine's programs name it."""
    run(["cmake", "--build", build, "--target", "telvio-browser-start"], timeout=600)
    return windows_path(os.path.join(build, "bin", "telvio-browser-start.exe"))


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as data:
            return data.read()
    except FileNotFoundError:
        return ""


def replace_file(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def empty_origins(path):
    """Leaves a host manifest as it is, with an empty list of allowed extensions."""
    with open(path, encoding="utf-8") as data:
        manifest = json.load(data)
    replace_file(path, json.dumps(dict(manifest, allowed_origins=[])))


def complete_lines(path):
    text = read(path)
    return text.split("\n")[:-1] if text else []


def linux_machine(build):
    """The processor of a Linux build's programs, as the RPM world names it."""
    return "aarch64" if "aarch64" in cache_value(build, "CMAKE_CXX_COMPILER") else "x86_64"


def package_kinds(name):
    """The packages the build `name` ("linux-arm64"...) makes."""
    return ["msi"] if name.startswith("windows") else ["deb", "rpm"]


def unpack_linux_package(package, unpacked):
    """Unpacks a .deb or an .rpm into `unpacked`."""
    os.makedirs(unpacked, exist_ok=True)
    if package.endswith(".rpm"):
        subprocess.run(["sh", "-c", 'rpm2cpio "$0" | cpio -idm --quiet', os.path.abspath(package)], cwd=unpacked,
                       check=True)
    else:
        run(["dpkg-deb", "-x", package, unpacked])


def builder_command(build, kind, work, output, options):
    """The package builder on a build's programs, as its CMake target calls it."""
    if kind == "msi":
        bin_dir = os.path.join(build, "bin")
        names = ["Ostrel.exe", "Quindle.exe", "TelvioCheck.exe", "hollin.dll", "skin.dll"]
        extra = ["--arch", windows_arch(build)]
    else:
        bin_dir = os.path.join(build, "bin")
        names = ["ostrel", "quindle", "telvio-check", "libhollin.so", "libskin.so"]
        extra = ["--machine", linux_machine(build), "--strip", cache_value(build, "CMAKE_STRIP")]
    programs = dict(zip(["--ostrel", "--quindle", "--check", "--hollin", "--skin"],
                        [os.path.join(bin_dir, n) for n in names]))
    command = [sys.executable, os.path.join(ROOT, "packaging", "build_package.py"), "--kind", kind,
               "--version", project_version(build), "--work", work, "--output", output] + extra
    for flag, path in programs.items():
        command += [flag, path]
    return command + [f"{name}={value}" for name, value in options.items()]


def extract_msi(package, unpacked):
    """Unpacks an MSI; the folder of its programs, which msiextract puts under "Program Files" for
    the 32-bit package only."""
    run(["msiextract", "-C", unpacked, package])
    [folder] = glob.glob(os.path.join(unpacked, "**", "Morvane", "Telvio"), recursive=True)
    return folder


class Wine:
    """A fresh prefix of the tests' own."""

    template_made = False

    def __init__(self, prefix):
        self.prefix = prefix
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
        self.env.pop("DISPLAY", None)

    @classmethod
    def fresh(cls, name):
        """A fresh prefix named `name` in the work folder."""
        wine = cls(os.path.join(work_folder(), name))
        wine.create()
        return wine

    def create(self):
        """A fresh prefix, copied from one made once per run: making one takes a minute."""
        self.kill()
        shutil.rmtree(self.prefix, ignore_errors=True)
        template = os.path.join(work_folder(), "wineprefix-fresh")
        if not Wine.template_made:
            shutil.rmtree(template, ignore_errors=True)
            os.makedirs(template)
            env = dict(self.env, WINEPREFIX=template)
            # No Mono or Gecko: nothing here needs them, and their install prompts would wait forever.
            run(["wineboot", "-i"], env=dict(env, WINEDLLOVERRIDES="mscoree=;mshtml="), stdin=subprocess.DEVNULL,
                timeout=600)
            run(["wineserver", "-w"], env=env, timeout=600)
            Wine.template_made = True
        shutil.copytree(template, self.prefix, symlinks=True)

    def kill(self):
        if os.path.isdir(self.prefix):
            subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(self, words, check=True, timeout=300, env=None, stdin=subprocess.DEVNULL):
        return run(["wine"] + words, env=dict(self.env, **(env or {})), check=check, timeout=timeout, stdin=stdin)

    def msiexec(self, action, package, check=True):
        return self.run(["msiexec", action, windows_path(package), "/qn"], check=check)

    def uninstall(self, *packages):
        """Uninstalls each package, whether it is installed or not, and ends the prefix's programs."""
        for package in packages:
            self.msiexec("/x", package, check=False)
        self.kill()

    def reg_query(self, queries):
        """`reg query` of each (key, view) in one Wine start (each costs seconds): the values of
        each key as {name: (type, data)}, or None where there is no such key."""
        script = " & ".join(f"echo =={index}== & reg query {key} /reg:{view}" for index, (key, view) in enumerate(queries))
        output = self.run(["cmd", "/c", script], check=False).stdout
        results = []
        for index in range(len(queries)):
            section = output.split(f"=={index}==", 1)[1].split(f"=={index + 1}==", 1)[0]
            if "Unable to find" in section:
                results.append(None)
                continue
            values = {}
            for line in section.splitlines():
                match = re.match(r"^    (.*?)    (REG_\w+)    ?(.*)$", line)
                if match:
                    values[match.group(1)] = (match.group(2), match.group(3).rstrip())
            results.append(values)
        return results

    def query(self, key, view=32):
        return self.reg_query([(key, view)])[0]

    def uninstall_entries(self):
        """The Programs and Features entries named Telvio, as {key: values}."""
        root = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
        # Windows Installer keeps them in the system's own view, whatever the package's.
        script = " & ".join(f"reg query {root} /s /reg:{view}" for view in (32, 64))
        listing = self.run(["cmd", "/c", script], check=False).stdout
        entries, key = {}, None
        for line in listing.splitlines():
            if line.startswith("HKEY_"):
                key = line.strip()
                continue
            match = re.match(r"^    (.*?)    (REG_\w+)    ?(.*)$", line)
            if key and match:
                entries.setdefault(key, {})[match.group(1)] = match.group(3).rstrip()
        return {key: values for key, values in entries.items() if values.get("DisplayName") == "Telvio"}

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def unix_path(self, path):
        """Where a Windows path of drive C: or Z: (the root) lies here."""
        drive, parts = path[:2].upper(), path[3:].split("\\")
        assert drive in ("C:", "Z:") and path[2] == "\\", f"{path} is on no drive of the prefix"
        return self.drive_c(*parts) if drive == "C:" else os.path.join("/", *parts)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def signature_output(path, ca=None, tsa_ca=None):
    """What osslsigncode verify says of a file, against `ca` (else the system's CAs), and whether it
    succeeded."""
    command = ["osslsigncode", "verify"] + (["-CAfile", ca] if ca else []) + (["-TSA-CAfile", tsa_ca] if tsa_ca else [])
    result = run(command + ["-in", path], check=False)
    output = result.stdout + result.stderr
    return output, result.returncode == 0 and "Succeeded" in output

