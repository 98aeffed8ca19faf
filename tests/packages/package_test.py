#!/usr/bin/env python3
"""Installs the packages for real, uses what they installed, and removes them again.

    tests/packages/package_test.py --results <folder> [--linux <build>] [--windows-x64 <build>]
                                   [--windows-x86 <build>]

- Windows, under Wine in a fresh prefix of its own: the x64 package installs silently, puts the
  values and the browsers' keys in the 32-bit view, the installed launcher starts the installed
  connection program, a newer package replaces it, and a silent uninstall leaves nothing of ours.
  The 32-bit package (the one we ship) installs its 32-bit programs and the same values.
- Linux, as root: lintian, dpkg -i, the installed launcher, headless Chromium reaching the
  installed connection program through the installed system manifest, an upgrade, removal and
  purge. The machine is left as found; a machine that has the package or /etc/telvio already is
  not touched (the tests skip, saying why).
- The Windows packages signed with a throwaway CA's code-signing certificate: every signature
  verified against that CA, with its timestamp, the packaged images checked, and the files the
  package installs under Wine the signed ones; unsigned by default, saying so; the permissions of
  the folders the package makes, read back from its table.
- On the installed x64 MSI and .deb, the installation check: all ok but the stand-in's warning on a
  fresh install, then each link broken in turn named as a problem with its fix, exit code 1.
- Bad inputs: a build option naming a missing file stops the package build with its name.

Each build's test-packages targets are built first. The results go to <folder>/packages.xml in
the form of GoogleTest's reports, which scripts/test-summary counts.
"""
import argparse
import collections
import glob
import json
import ntpath
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.sax.saxutils
import zipfile

import throwaway_ca

HOST_NAME = "com.morvane.telvio.quindle"
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SECRET_MARKER = "s3cret"

# The launcher's options and the command line the session gets from the connection program.
LAUNCH_WORDS = ["-h", "srv1", "-u", "john doe", "-p", "s3cret-pkg", "-sessionID", "42", "-c", "-a", "calc",
                "-portal", "p1", "-nostart"]
NATIVE_COMMAND_LINE = '-h srv1 -u "john doe" -p s3cret-pkg -sessionID 42 -c -a calc'

BUILDS = {}
RESULTS = None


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


def builder_command(build, kind, work, output, options):
    """The package builder on a build's programs, as its CMake target calls it."""
    if kind == "msi":
        bin_dir = os.path.join(build, "bin")
        arch = "x86" if cache_value(build, "TELVIO_WINDOWS_ARCH") == "i686" else "x64"
        names = ["Ostrel.exe", "Quindle.exe", "TelvioCheck.exe", "hollin.dll", "skin.dll"]
        extra = ["--arch", arch]
    else:
        bin_dir = os.path.join(build, "bin")
        names = ["ostrel", "quindle", "telvio-check", "libhollin.so", "libskin.so"]
        extra = []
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


# ---------------------------------------------------------------------------------------------
# Windows, under Wine


class Wine:
    """A fresh prefix of the tests' own."""

    template_made = False

    def __init__(self, prefix):
        self.prefix = prefix
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
        self.env.pop("DISPLAY", None)

    def create(self):
        """A fresh prefix, copied from one made once per run: making one takes a minute."""
        self.kill()
        shutil.rmtree(self.prefix, ignore_errors=True)
        template = os.path.join(RESULTS, "..", "wineprefix-fresh")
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


PRODUCT_KEY = r"HKLM\SOFTWARE\Morvane\Telvio"
RECENT_LIST_KEY = r"HKCU\SOFTWARE\Morvane\Telvio\Client"
BROWSER_KEYS = {
    "Chrome": (r"HKLM\SOFTWARE\Google\Chrome\NativeMessagingHosts", "chromium"),
    "Edge": (r"HKLM\SOFTWARE\Microsoft\Edge\NativeMessagingHosts", "chromium"),
    "Chromium": (r"HKLM\SOFTWARE\Chromium\NativeMessagingHosts", "chromium"),
    "Firefox": (r"HKLM\SOFTWARE\Mozilla\NativeMessagingHosts", "firefox"),
}
# What an uninstall must take away: every key of ours, and the browser folders it made on the way.
OUR_KEYS = [PRODUCT_KEY] + [f"{key}\\{HOST_NAME}" for key, _ in BROWSER_KEYS.values()]
INSTALLED_FILES = ["Ostrel.exe", "Quindle.exe", "TelvioCheck.exe", "hollin.dll", "skin.dll", HOST_NAME + ".chromium.json",
                   HOST_NAME + ".firefox.json"]


# How each browser finds and starts a native-messaging host on Windows (NOTES.md, "How the browsers
# start a native host on Windows"): the keys it reads, in order, and how it starts the program.
#   direct   the program, the extension's origin and --parent-window, the frame on standard input
#   cmd      the same command through the command interpreter, standard input and output redirected
#   firefox  the program with exactly the manifest's path as the registry names it and the add-on id
WindowsBrowser = collections.namedtuple("WindowsBrowser", "name keys start")
CHROME_HOSTS = r"SOFTWARE\Google\Chrome\NativeMessagingHosts"
WINDOWS_BROWSERS = [
    WindowsBrowser("chrome", [CHROME_HOSTS], "direct"),
    WindowsBrowser("chromeolder", [CHROME_HOSTS], "cmd"),
    WindowsBrowser("edge", [r"SOFTWARE\Microsoft\Edge\NativeMessagingHosts"], "direct"),
    # A Chromium-branded build reads its own key before Chrome's.
    WindowsBrowser("chromium", [r"SOFTWARE\Chromium\NativeMessagingHosts", CHROME_HOSTS], "direct"),
    WindowsBrowser("firefox", [r"SOFTWARE\Mozilla\NativeMessagingHosts"], "firefox"),
]


def lookup_order(browser):
    """(key, view) in the order the browser reads them: HKCU, then HKLM; in each, the 32-bit view
    first, then the 64-bit one."""
    return [(f"{root}\\{key}\\{HOST_NAME}", view) for root in ("HKCU", "HKLM") for key in browser.keys
            for view in (32, 64)]


def frame(text):
    """One native-messaging message: its length in native (little-endian) byte order, then JSON."""
    body = json.dumps(text).encode("utf-8")
    return struct.pack("<I", len(body)) + body


def pe_machine(path):
    """The machine field of a Windows program's header: 0x14c for x86, 0x8664 for x64."""
    with open(path, "rb") as program:
        data = program.read(4096)
    offset = int.from_bytes(data[0x3C:0x40], "little")
    assert data[offset:offset + 4] == b"PE\0\0", f"{path} is not a Windows program"
    return int.from_bytes(data[offset + 4:offset + 6], "little")


def check_findings(output):
    """The installation check's lines as (finding, subject, text), and its summary line."""
    findings, summary = [], None
    for line in output.splitlines():
        match = re.match(r"^(ok|warning|problem) +(.+?): (.*)$", line)
        if match:
            findings.append(match.groups())
        elif line.startswith("summary: "):
            summary = line
    return findings, summary


class InstallationCheckMixin:
    """What the installed check must say of a fresh install and of each link broken in turn."""

    def assert_healthy(self, result):
        findings, summary = check_findings(result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # The stand-in session library is the one warning of a package built without options.
        self.assertEqual([(finding, subject) for finding, subject, _ in findings if finding != "ok"],
                         [("warning", "Session library")], result.stdout)
        self.assertIn("stand-in, which starts no session", dict((s, t) for _, s, t in findings)["Session library"])
        subjects = {subject for _, subject, _ in findings}
        for browser in ("Chrome", "Edge", "Chromium", "Firefox"):
            for link in ("host registration", "manifest", "program", "allowed extensions"):
                self.assertIn(f"{browser} {link}", subjects)
        self.assertIn("Firefox start", subjects)
        self.assertRegex(summary, r"^summary: \d+ ok, 1 warning, 0 problems\. A launch can work\.$")

    def assert_broken(self, result, expected):
        """Exit code 1, and each (subject, words) of `expected` a problem line holding those words;
        no other problem."""
        findings, summary = check_findings(result.stdout)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        problems = [(subject, text) for finding, subject, text in findings if finding == "problem"]
        self.assertEqual(sorted({subject for subject, _ in problems}), sorted({subject for subject, _ in expected}),
                         result.stdout)
        for subject, words in expected:
            texts = [text for problem_subject, text in problems if problem_subject == subject]
            for word in words:
                self.assertTrue(any(word in text for text in texts), f"{subject}: no {word!r} in\n{result.stdout}")
        self.assertRegex(summary, r"problems?\. A launch cannot work until the problems above are fixed\.$")

    def assert_each_break_found(self, run_check, cases, files, library, restore_rest, also=lambda name, result: None):
        """Breaks each link of `cases` ((what breaks, how, the problems it must show: (subject,
        words of the line))) in turn and checks what the check says, with `also` for anything more.
        After each, `files` and `library` are put back as they were and `restore_rest` puts back the
        rest; at the end the install must be healthy again."""
        saved = {path: read(path) for path in files}
        with open(library, "rb") as data:
            library_bytes = data.read()
        for name, breaking, expected in cases:
            with self.subTest(broken=name):
                try:
                    breaking()
                    result = run_check()
                    self.assert_broken(result, expected)
                    also(name, result)
                finally:
                    for path, text in saved.items():
                        replace_file(path, text)
                    with open(library, "wb") as out:
                        out.write(library_bytes)
                    restore_rest()
        self.assert_healthy(run_check())


class WindowsPackageMixin:
    """What both MSI tests check of an installed package."""

    def assert_installed(self, wine, program_files, machine):
        folder = wine.drive_c(program_files, "Morvane", "Telvio")
        self.assertEqual(sorted(os.listdir(folder)), sorted(INSTALLED_FILES + ["Programs"]))
        self.assertEqual(os.listdir(os.path.join(folder, "Programs")), ["AIR_Win_installer_files"])
        self.assertEqual(os.listdir(os.path.join(folder, "Programs", "AIR_Win_installer_files")), [])
        for program in ("Ostrel.exe", "Quindle.exe", "TelvioCheck.exe", "hollin.dll", "skin.dll"):
            self.assertEqual(pe_machine(os.path.join(folder, program)), machine, program)
        windows_folder = f"C:\\{program_files}\\Morvane\\Telvio\\"
        browsers = list(BROWSER_KEYS.items())
        product, product64, *hosts = wine.reg_query([(PRODUCT_KEY, 32), (PRODUCT_KEY, 64)] +
                                                    [(f"{key}\\{HOST_NAME}", 32) for _, (key, _) in browsers])
        self.assertEqual(product, {"Client": ("REG_SZ", windows_folder + "Quindle.exe"),
                                   "RootPath": ("REG_SZ", windows_folder)})
        # Only the 32-bit view: that is the one the programs open.
        self.assertIsNone(product64)
        for (browser, (key, family)), host in zip(browsers, hosts):
            with self.subTest(browser=browser):
                manifest = f"{windows_folder}{HOST_NAME}.{family}.json"
                self.assertEqual(host, {"(Default)": ("REG_SZ", manifest)})
        return folder

    def assert_nothing_left(self, wine, program_files):
        self.assertFalse(os.path.exists(wine.drive_c(program_files, "Morvane")),
                         "the uninstall left the folder " + wine.drive_c(program_files, "Morvane"))
        queries = [(key, view) for key in OUR_KEYS for view in (32, 64)]
        left = [f"{key} (/reg:{view})" for (key, view), values in zip(queries, wine.reg_query(queries)) if values is not None]
        self.assertEqual(left, [], "the uninstall left keys")
        self.assertEqual(wine.uninstall_entries(), {})


class WindowsX64Package(WindowsPackageMixin, InstallationCheckMixin, unittest.TestCase):
    """The x64 twin, whose programs run here. The tests build on each other, in order."""

    @classmethod
    def setUpClass(cls):
        cls.build = BUILDS.get("windows-x64")
        if not cls.build:
            raise unittest.SkipTest("no x64 Windows build given")
        build_test_packages(cls.build)
        run(["cmake", "--build", cls.build, "--target", "telvio-browser-start"], timeout=600)
        cls.browser_start = windows_path(os.path.join(cls.build, "bin", "telvio-browser-start.exe"))
        version = project_version(cls.build)
        cls.package = os.path.join(cls.build, "test-packages", f"telvio-{version}-x64.msi")
        cls.next_package = os.path.join(cls.build, "test-packages", f"telvio-{next_version(version)}-x64.msi")
        cls.version = version
        cls.wine = Wine(os.path.join(RESULTS, "..", "wineprefix-x64"))
        cls.wine.create()
        cls.folder = tempfile.mkdtemp(prefix="telvio-msi-")
        cls.rebuilt_package = os.path.join(cls.folder, "rebuilt", f"telvio-{version}-x64.msi")

    @classmethod
    def tearDownClass(cls):
        cls.wine.msiexec("/x", cls.next_package, check=False)
        cls.wine.msiexec("/x", cls.rebuilt_package, check=False)
        cls.wine.msiexec("/x", cls.package, check=False)
        cls.wine.kill()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_1_installs_silently_with_values_and_browser_keys(self):
        self.wine.msiexec("/i", self.package)
        folder = self.assert_installed(self.wine, "Program Files", 0x8664)
        with open(os.path.join(folder, HOST_NAME + ".chromium.json"), encoding="utf-8") as manifest:
            chromium = json.load(manifest)
        with open(os.path.join(folder, HOST_NAME + ".firefox.json"), encoding="utf-8") as manifest:
            firefox = json.load(manifest)
        # The program beside the manifest, named relative to it.
        self.assertEqual(chromium, {"name": HOST_NAME, "description": "Telvio connection program",
                                    "path": "Quindle.exe", "type": "stdio",
                                    "allowed_origins": [f"chrome-extension://{TEST_EXTENSION_ID}/"]})
        self.assertEqual(firefox["allowed_extensions"], [TEST_ADDON_ID])
        self.assertEqual(firefox["path"], "Quindle.exe")
        entries = self.wine.uninstall_entries()
        self.assertEqual([values.get("DisplayVersion") for values in entries.values()], [self.version])
        self.assertEqual([values.get("Publisher") for values in entries.values()], ["Morvane"])

    def test_2_installed_launcher_starts_installed_connection_program(self):
        journal = os.path.join(self.folder, "journal")
        launcher = "C:\\Program Files\\Morvane\\Telvio\\Ostrel.exe"
        # The launcher makes a window, so a display, kept until the connection program it starts
        # has ended too (wineserver -w); the diagnostics come through Wine's debug channel.
        script = 'wine "$@"; status=$?; wineserver -w; exit $status'
        result = run(["xvfb-run", "-a", "sh", "-c", script, "sh", launcher] + LAUNCH_WORDS, check=False,
                     stdin=subprocess.DEVNULL,
                     env=dict(self.wine.env, TELVIO_SESSION_JOURNAL=windows_path(journal), WINEDEBUG="+debugstr"))
        self.assertTrue(wait_for(lambda: complete_lines(journal), 60), "no session arrived:\n" + result.stderr[-3000:])
        self.assertEqual(result.returncode, 1, result.stderr[-3000:])
        self.assertEqual(complete_lines(journal), [NATIVE_COMMAND_LINE])
        self.assertNotIn(SECRET_MARKER, result.stderr.lower(), "a password reached the launcher's log")
        # The connection program made the user's recent list, which the uninstall must leave.
        self.assertIsNotNone(self.wine.query(RECENT_LIST_KEY))

    def test_2b_installation_check_finds_each_broken_link(self):
        folder = self.wine.drive_c("Program Files", "Morvane", "Telvio")
        check = "C:\\Program Files\\Morvane\\Telvio\\TelvioCheck.exe"
        windows_folder = "C:\\Program Files\\Morvane\\Telvio\\"
        chromium_manifest = os.path.join(folder, HOST_NAME + ".chromium.json")
        firefox_manifest = os.path.join(folder, HOST_NAME + ".firefox.json")
        library = os.path.join(folder, "hollin.dll")
        firefox_key = BROWSER_KEYS["Firefox"][0] + "\\" + HOST_NAME
        run_check = lambda: self.wine.run([check], check=False)
        self.assert_healthy(run_check())

        reg = lambda *words: self.wine.run(["reg"] + list(words) + ["/f", "/reg:32"])
        chromium_family = ("Chrome", "Edge", "Chromium")
        # (what breaks, how, the problems it must show: (subject, words of the line))
        cases = [
            ("manifest deleted", lambda: os.remove(chromium_manifest),
             [(f"{browser} manifest", [windows_folder + HOST_NAME + ".chromium.json does not exist", "Reinstall"])
              for browser in chromium_family]),
            ("manifest not JSON", lambda: replace_file(firefox_manifest, "name: quindle\n"),
             [("Firefox manifest", [HOST_NAME + ".firefox.json is not JSON", "Reinstall"])]),
            ("Client pointing nowhere",
             lambda: reg("add", PRODUCT_KEY, "/v", "Client", "/d", "C:\\nowhere\\Quindle.exe"),
             [("Product values", ['"Client" names C:\\nowhere\\Quindle.exe, which does not exist', "Reinstall"]),
              ("Session library", ["not checked"])]),
            ("allowed list empty", lambda: empty_origins(chromium_manifest),
             [(f"{browser} allowed extensions", ['"allowed_origins" is empty', "TELVIO_CHROMIUM_ORIGINS"])
              for browser in chromium_family]),
            ("host key removed", lambda: reg("delete", firefox_key),
             [("Firefox host registration", ["not found", "HKEY_LOCAL_MACHINE\\" + firefox_key[5:], "Reinstall"])]),
            ("session library deleted", lambda: os.remove(library),
             [("Session library", [windows_folder + "hollin.dll is missing", "Reinstall"])]),
        ]

        def restore_keys():
            reg("add", PRODUCT_KEY, "/v", "Client", "/d", windows_folder + "Quindle.exe")
            reg("add", firefox_key, "/ve", "/d", windows_folder + HOST_NAME + ".firefox.json")

        self.assert_each_break_found(run_check, cases, (chromium_manifest, firefox_manifest), library, restore_keys)

    def test_3_each_browser_reaches_the_session_through_the_installed_host(self):
        queries = list(dict.fromkeys(query for browser in WINDOWS_BROWSERS for query in lookup_order(browser)))
        registry = dict(zip(queries, self.wine.reg_query(queries)))
        for browser in WINDOWS_BROWSERS:
            with self.subTest(browser=browser.name):
                found = [registry[query]["(Default)"][1] for query in lookup_order(browser)
                         if registry[query] and "(Default)" in registry[query]]
                self.assertTrue(found, "no host registered where the browser looks")
                manifest_path = found[0]
                with open(self.wine.unix_path(manifest_path), encoding="utf-8") as data:
                    manifest = json.load(data)
                self.assertEqual((manifest["name"], manifest["type"]), (HOST_NAME, "stdio"))
                # A path that is not absolute is the manifest's folder's.
                program = ntpath.join(ntpath.dirname(manifest_path), manifest["path"])
                journal = os.path.join(self.folder, f"journal-{browser.name}")
                result = self.start_as_browser(browser, program, manifest_path, manifest, journal,
                                               frame(f"x-h {browser.name}host -u bob"))
                self.assertTrue(wait_for(lambda: complete_lines(journal), 10), result.stderr[-3000:])
                self.assertEqual(complete_lines(journal), [f"-h {browser.name}host -u bob"])
                self.assertEqual(result.returncode, 0, result.stderr[-3000:])

    def start_as_browser(self, browser, program, manifest_path, manifest, journal, message):
        """Starts the host as the browser would, once it has checked that the manifest lets the
        caller start it, with `message` for it to read."""
        message_file = os.path.join(self.folder, f"message-{browser.name}")
        with open(message_file, "wb") as out:
            out.write(message)
        if browser.start == "firefox":
            self.assertIn(TEST_ADDON_ID, manifest.get("allowed_extensions", []))
            command = subprocess.list2cmdline([program, manifest_path, TEST_ADDON_ID])
        else:
            origin = f"chrome-extension://{TEST_EXTENSION_ID}/"
            self.assertIn(origin, manifest.get("allowed_origins", []))
            command = subprocess.list2cmdline([program, origin, "--parent-window=0"])
        stdin = message_file
        if browser.start == "cmd":
            output = os.path.join(self.folder, f"output-{browser.name}")
            command = (f'C:\\windows\\system32\\cmd.exe /d /s /c "{command}" < {windows_path(message_file)} > '
                       f"{windows_path(output)}")
            stdin = os.devnull  # the message reaches the host through the redirection only
        command_file = os.path.join(self.folder, f"command-{browser.name}")
        with open(command_file, "w", encoding="utf-8") as out:
            out.write(command)
        with open(stdin, "rb") as input_data:
            return self.wine.run([self.browser_start, windows_path(command_file)], check=False, stdin=input_data,
                                 env={"TELVIO_SESSION_JOURNAL": windows_path(journal)})

    def test_4_same_version_built_otherwise_replaces_the_installed_one(self):
        before = self.wine.uninstall_entries()
        # Without the test extensions: the manifests then show which build is installed.
        run(builder_command(self.build, "msi", os.path.join(self.folder, "rebuild-work"),
                            os.path.dirname(self.rebuilt_package), {}))
        self.wine.msiexec("/i", self.rebuilt_package)
        entries = self.wine.uninstall_entries()
        self.assertEqual([values.get("DisplayVersion") for values in entries.values()], [self.version])
        self.assertNotEqual(list(entries), list(before), "the first package is still the one installed")
        folder = self.assert_installed(self.wine, "Program Files", 0x8664)
        for family, allowed in (("chromium", "allowed_origins"), ("firefox", "allowed_extensions")):
            with open(os.path.join(folder, f"{HOST_NAME}.{family}.json"), encoding="utf-8") as manifest:
                self.assertEqual(json.load(manifest)[allowed], [], family)

    def test_5_newer_package_replaces_older(self):
        self.wine.run(["reg", "add", RECENT_LIST_KEY, "/v", "1", "/d", "srv9", "/f", "/reg:32"])
        self.wine.msiexec("/i", self.next_package)
        entries = self.wine.uninstall_entries()
        self.assertEqual([values.get("DisplayVersion") for values in entries.values()], [next_version(self.version)])
        self.assert_installed(self.wine, "Program Files", 0x8664)

    def test_6_uninstall_leaves_nothing_of_ours_but_the_users_list(self):
        self.wine.msiexec("/x", self.next_package)
        self.assert_nothing_left(self.wine, "Program Files")
        self.assertEqual(self.wine.query(RECENT_LIST_KEY).get("1"), ("REG_SZ", "srv9"))


class WindowsX86Package(WindowsPackageMixin, unittest.TestCase):
    """The package we ship: its 32-bit programs cannot run here, but it installs."""

    @classmethod
    def setUpClass(cls):
        cls.build = BUILDS.get("windows-x86")
        if not cls.build:
            raise unittest.SkipTest("no 32-bit Windows build given")
        build_test_packages(cls.build)
        cls.package = os.path.join(cls.build, "test-packages", f"telvio-{project_version(cls.build)}-x86.msi")
        cls.wine = Wine(os.path.join(RESULTS, "..", "wineprefix-x86"))
        cls.wine.create()

    @classmethod
    def tearDownClass(cls):
        cls.wine.msiexec("/x", cls.package, check=False)
        cls.wine.kill()

    def test_1_is_a_32_bit_package(self):
        summary = run(["msiinfo", "suminfo", self.package]).stdout
        self.assertIn("Template: Intel;1033", summary)

    def test_2_installs_silently_into_the_32_bit_folder_and_view(self):
        self.wine.msiexec("/i", self.package)
        self.assert_installed(self.wine, "Program Files (x86)", 0x14C)

    def test_3_uninstall_leaves_nothing_of_ours(self):
        self.wine.msiexec("/x", self.package)
        self.assert_nothing_left(self.wine, "Program Files (x86)")


# ---------------------------------------------------------------------------------------------
# Windows: signatures and the permissions of the install folder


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


def signature_output(path, ca=None, tsa_ca=None):
    """What osslsigncode verify says of a file, against `ca` (else the system's CAs), and whether it
    succeeded."""
    command = ["osslsigncode", "verify"] + (["-CAfile", ca] if ca else []) + (["-TSA-CAfile", tsa_ca] if tsa_ca else [])
    result = run(command + ["-in", path], check=False)
    output = result.stdout + result.stderr
    return output, result.returncode == 0 and "Succeeded" in output


class WindowsSignatures(unittest.TestCase):
    """The Windows packages as the package builder makes them for each Windows build given: signed
    with a throwaway CA's code-signing certificate when a build option names it, else unsigned and
    saying so; with the permissions of the folders they make. The tests build on each other, in order."""

    @classmethod
    def setUpClass(cls):
        cls.builds = {name: build for name, build in sorted(BUILDS.items()) if name.startswith("windows")}
        if not cls.builds:
            raise unittest.SkipTest("no Windows build given")
        cls.folder = tempfile.mkdtemp(prefix="telvio-signed-")
        cls.ca = throwaway_ca.ThrowawayCa(os.path.join(cls.folder, "ca"))
        cls.signed = {}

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
        machine = "x86" if cache_value(build, "TELVIO_WINDOWS_ARCH") == "i686" else "x64"
        result = run([CHECK_IMAGES, "--machine", machine, "--version", project_version(build),
                      "--company", properties["Manufacturer"], "--product", properties["ProductName"],
                      "--nm", cache_value(build, "CMAKE_NM")] + signatures +
                     [os.path.join(folder, name) for name in SHIPPED_IMAGES], check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return folder

    def test_1_signed_with_the_password_from_a_file_or_the_environment_every_signature_verifies(self):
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

    def test_2_a_wrong_password_stops_the_build_without_showing_it(self):
        name, build = next(iter(self.builds.items()))
        wrong = "wrong s3cret-guess"
        result, package = self.build_package(build, "wrong-password", {"TELVIO_SIGNING_CERTIFICATE": self.ca.pkcs12},
                                             wrong)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(f"package: signing Ostrel.exe with {self.ca.pkcs12} failed", result.stderr)
        self.assertNotIn(wrong, result.stdout + result.stderr)
        self.assertIsNone(package)

    def test_3_a_session_library_the_user_brings_is_signed_only_when_asked(self):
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

    def test_4_unsigned_by_default_saying_so(self):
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

    def test_5_every_folder_the_package_makes_has_its_permissions_whatever_the_install_folder(self):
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

    def test_6_the_files_installed_are_the_signed_ones(self):
        for name, package in self.signed.items():
            with self.subTest(build=name):
                unpacked = extract_msi(package, os.path.join(os.path.dirname(package), "unpacked"))
                wine = Wine(os.path.join(RESULTS, "..", f"wineprefix-signed-{name}"))
                wine.create()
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


# ---------------------------------------------------------------------------------------------
# Linux


PACKAGE = "telvio"
PROGRAMS = "/usr/lib/telvio"
# Where each browser looks for system-wide hosts, and the manifest (a configuration file) linked there.
LINUX_MANIFESTS = {
    "Chromium": "/etc/chromium/native-messaging-hosts",
    "Google Chrome": "/etc/opt/chrome/native-messaging-hosts",
    "Microsoft Edge": "/etc/opt/edge/native-messaging-hosts",
    "Firefox": "/usr/lib/mozilla/native-messaging-hosts",
}
CONFIGURATION = {"chromium": f"/etc/telvio/{HOST_NAME}.chromium.json",
                 "firefox": f"/etc/telvio/{HOST_NAME}.firefox.json"}


def linux_family(browser):
    return "firefox" if browser == "Firefox" else "chromium"
# lintian warnings we leave, each explained beside the packaging code (packaging/build_package.py).
EXPLAINED_WARNINGS = {"shared-library-lacks-prerequisites"}


def dpkg(*words):
    """dpkg, waiting while someone else holds its lock."""
    deadline = time.monotonic() + 300
    while True:
        # No terminal: a question about a configuration file would fail the command, not wait.
        result = run(["dpkg"] + list(words), check=False, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"),
                     stdin=subprocess.DEVNULL)
        if result.returncode == 0 or "lock" not in result.stderr or time.monotonic() > deadline:
            return result
        time.sleep(2)


def installed_version():
    result = run(["dpkg-query", "-W", "-f=${Status} ${Version}", PACKAGE], check=False)
    match = re.match(r"install ok installed (\S+)", result.stdout)
    return match.group(1) if match else None


def known_to_dpkg():
    """Installed, or removed with its configuration files left."""
    result = run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], check=False)
    return result.returncode == 0 and not result.stdout.endswith("not-installed")


def package_paths(deb):
    """Every path the package holds, without the leading dot."""
    listing = run(["dpkg-deb", "-c", deb]).stdout
    paths = []
    for line in listing.splitlines():
        path = line.split(None, 5)[5].split(" -> ")[0]
        paths.append(path[1:].rstrip("/") or "/")
    return paths


class Browser:
    """A browser in a process group of its own, ended with every helper it started."""

    def __init__(self, words, log, env):
        self.log = open(log, "wb")
        self.process = subprocess.Popen(words, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                                        env=env, start_new_session=True)

    def end(self):
        if self.process is None:
            return
        for sig, wait in ((signal.SIGTERM, 15), (signal.SIGKILL, 5)):
            try:
                os.killpg(self.process.pid, sig)
            except ProcessLookupError:
                break
            try:
                self.process.wait(wait)
            except subprocess.TimeoutExpired:
                pass
        self.process = None
        self.log.close()


class LinuxPackage(InstallationCheckMixin, unittest.TestCase):
    """The Debian package on this machine. The tests build on each other, in order."""

    @classmethod
    def setUpClass(cls):
        cls.build = BUILDS.get("linux")
        if not cls.build:
            raise unittest.SkipTest("no Linux build given")
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing a package needs root; run the tests as root to test the .deb")
        if installed_version() is not None:
            raise unittest.SkipTest(f"{PACKAGE} is installed on this machine already; the tests would replace it")
        if os.path.exists("/etc/telvio"):
            raise unittest.SkipTest("/etc/telvio exists on this machine already; purging the package would take it")
        build_test_packages(cls.build)
        run(["cmake", "--build", cls.build, "--target", "packages"], timeout=1200)
        version = project_version(cls.build)
        architecture = run(["dpkg", "--print-architecture"]).stdout.strip()
        cls.shipped = os.path.join(cls.build, "packages", f"{PACKAGE}_{version}_{architecture}.deb")
        cls.deb = os.path.join(cls.build, "test-packages", f"{PACKAGE}_{version}_{architecture}.deb")
        cls.next_deb = os.path.join(cls.build, "test-packages", f"{PACKAGE}_{next_version(version)}_{architecture}.deb")
        cls.version = version
        cls.paths = package_paths(cls.deb)
        cls.existed = {path for path in cls.paths if os.path.lexists(path)}
        cls.folder = tempfile.mkdtemp(prefix="telvio-deb-")
        # The programs' user registry goes here, as a user's own files would.
        cls.config = os.path.join(cls.folder, "config")
        cls.installed = False

    @classmethod
    def tearDownClass(cls):
        if known_to_dpkg():
            dpkg("--purge", PACKAGE)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def environment(self, **extra):
        env = {name: value for name, value in os.environ.items() if not name.startswith("TELVIO_")}
        env.update(XDG_CONFIG_HOME=self.config, **extra)
        return env

    def test_1_lintian_finds_no_error_and_only_explained_warnings(self):
        for deb in (self.shipped, self.deb):
            with self.subTest(deb=os.path.basename(os.path.dirname(deb))):
                result = run(["lintian", "--pedantic", deb], check=False)
                tags = re.findall(r"^([EWP]): \S+: (\S+)", result.stdout, re.M)
                self.assertEqual([tag for kind, tag in tags if kind == "E"], [], result.stdout)
                self.assertLessEqual({tag for kind, tag in tags if kind != "E"}, EXPLAINED_WARNINGS, result.stdout)

    def test_2_dependencies_come_from_the_binaries(self):
        depends = run(["dpkg-deb", "-f", self.deb, "Depends"]).stdout.strip()
        self.assertRegex(depends, r"^libc6 \(>= [0-9.]+\)")

    def test_3_installs_with_dpkg(self):
        result = dpkg("-i", self.deb)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(installed_version(), self.version)
        self.assertEqual(os.path.realpath("/usr/bin/ostrel"), PROGRAMS + "/ostrel")
        self.assertEqual(os.path.realpath("/usr/bin/telvio-check"), PROGRAMS + "/telvio-check")
        for program in ("ostrel", "quindle", "telvio-check"):
            self.assertTrue(os.access(os.path.join(PROGRAMS, program), os.X_OK), program)
        self.assertEqual(read("/etc/telvio/machine.reg"),
                         "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Telvio]\n"
                         f'"Client"="{PROGRAMS}/quindle"\n"RootPath"="{PROGRAMS}/"\n')
        self.assertEqual(sorted(read(f"/var/lib/dpkg/info/{PACKAGE}.conffiles").split()),
                         sorted(["/etc/telvio/machine.reg"] + list(CONFIGURATION.values())))
        for browser, folder in LINUX_MANIFESTS.items():
            with self.subTest(browser=browser):
                link = os.path.join(folder, HOST_NAME + ".json")
                self.assertEqual(os.path.realpath(link), CONFIGURATION[linux_family(browser)])
                with open(link, encoding="utf-8") as manifest:
                    host = json.load(manifest)
                self.assertEqual(host["name"], HOST_NAME)
                self.assertEqual(host["path"], PROGRAMS + "/quindle")
                if browser == "Firefox":
                    self.assertEqual(host["allowed_extensions"], [TEST_ADDON_ID])
                else:
                    self.assertEqual(host["allowed_origins"], [f"chrome-extension://{TEST_EXTENSION_ID}/"])

    def test_3b_installation_check_finds_each_broken_link(self):
        # A home of its own, with no host manifest of the user's.
        home = os.path.join(self.folder, "check-home")
        os.makedirs(home, exist_ok=True)
        user_registry = os.path.join(self.folder, "check-config")
        env = dict(self.environment(HOME=home), XDG_CONFIG_HOME=user_registry)
        check = lambda: run(["telvio-check"], check=False, env=env)
        self.assert_healthy(check())

        chromium_link = os.path.join(LINUX_MANIFESTS["Chromium"], HOST_NAME + ".json")
        firefox_link = os.path.join(LINUX_MANIFESTS["Firefox"], HOST_NAME + ".json")
        user_file = os.path.join(user_registry, "telvio", "user.reg")
        library = os.path.join(PROGRAMS, "libhollin.so")

        chromium_family = ("Chrome", "Edge", "Chromium")
        machine = read("/etc/telvio/machine.reg")
        # (what breaks, how, the problems it must show: (subject, words of the line))
        cases = [
            ("manifest deleted", lambda: os.remove(CONFIGURATION["chromium"]),
             [(f"{browser} host registration", ["not found", "Reinstall"]) for browser in chromium_family]),
            ("manifest not JSON", lambda: replace_file(CONFIGURATION["firefox"], "name: quindle\n"),
             [("Firefox manifest", [firefox_link + " is not JSON", "Reinstall"])]),
            ("Client pointing nowhere",
             lambda: replace_file("/etc/telvio/machine.reg", machine.replace(PROGRAMS + "/quindle", "/nowhere/quindle")),
             [("Product values", ['"Client" names /nowhere/quindle, which does not exist', "Reinstall"]),
              ("Session library", ["not checked"])]),
            ("allowed list empty", lambda: empty_origins(CONFIGURATION["chromium"]),
             [(f"{browser} allowed extensions", ['"allowed_origins" is empty', "TELVIO_CHROMIUM_ORIGINS"])
              for browser in chromium_family]),
            ("session library deleted", lambda: os.remove(library),
             [("Session library", [library + " is missing", "Reinstall"])]),
            ("host link removed", lambda: os.remove(chromium_link),
             [("Chromium host registration", ["not found", chromium_link, "Reinstall"])]),
            ("machine settings that do not parse",
             lambda: replace_file("/etc/telvio/machine.reg", machine + "[HKEY_LOCAL_MACHINE\\broken\n"),
             [("Product values", ["does not parse"]), ("Session library", ["not checked"])]),
            ("user's registry file that does not parse",
             lambda: replace_file(user_file, "Windows Registry Editor Version 5.00\n\nnot a line of a registry file\n"),
             [("Recent list", ["does not parse"])]),
        ]

        def restore_link_and_user_file():
            if not os.path.lexists(chromium_link):
                os.symlink(os.path.relpath(CONFIGURATION["chromium"], LINUX_MANIFESTS["Chromium"]), chromium_link)
            if os.path.exists(user_file):
                os.remove(user_file)

        def registry_layer_names_the_fault(name, result):
            if "parse" in name:
                # The registry layer names the file, the line and why, on standard error.
                self.assertRegex(result.stderr, r"Registry file \S+\.reg: line \d+: ")

        self.assert_each_break_found(check, cases, list(CONFIGURATION.values()) + ["/etc/telvio/machine.reg"],
                                     library, restore_link_and_user_file, also=registry_layer_names_the_fault)

    def test_4_installed_launcher_starts_installed_connection_program(self):
        journal = os.path.join(self.folder, "journal")
        # No TELVIO_REGISTRY: the launcher reads the installed /etc/telvio/machine.reg.
        result = run(["ostrel"] + LAUNCH_WORDS, check=False, env=self.environment(TELVIO_SESSION_JOURNAL=journal))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertTrue(wait_for(lambda: complete_lines(journal), 30), "no session arrived:\n" + result.stderr)
        self.assertEqual(complete_lines(journal), [NATIVE_COMMAND_LINE])
        self.assertNotIn(SECRET_MARKER, result.stderr.lower(), "a password reached the launcher's log")
        self.assertTrue(os.path.isfile(os.path.join(self.config, "telvio", "user.reg")))

    def test_5_chromium_reaches_the_installed_host_through_the_system_manifest(self):
        chromium = os.environ.get("TELVIO_CHROMIUM") or "/usr/bin/chromium"
        self.assertTrue(os.access(chromium, os.X_OK), f"no chromium at {chromium}; scripts/setup installs it")
        journal = os.path.join(self.folder, "browser-journal")
        profile = os.path.join(self.folder, "profile")
        extension = os.path.join(self.folder, "extension")
        shutil.copytree(os.path.join(ROOT, "tests", "browser", "extension"), extension)
        log = os.path.join(self.folder, "chromium.log")
        browser = Browser([chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                           "--no-first-run", "--disable-background-networking", "--disable-component-update",
                           "--disable-sync", "--disable-features=DisableLoadExtensionCommandLineSwitch",
                           "--user-data-dir=" + profile, "--load-extension=" + extension, "about:blank"],
                          log, self.environment(TELVIO_SESSION_JOURNAL=journal))
        try:
            arrived = wait_for(lambda: complete_lines(journal), 90)
        finally:
            browser.end()
        self.assertTrue(arrived, "the browser's output:\n" + read(log)[-5000:])
        # The profile holds no host manifest of its own: the browser found the installed one.
        self.assertEqual(glob.glob(os.path.join(profile, "NativeMessagingHosts", "*")), [])
        expected = 'X-h srv1 -u "Jörg Müller" -d "C:\\Program Files\\Telvio" -a 中文😀'[1:]
        self.assertEqual(complete_lines(journal), [expected])

    def test_6_firefox_reaches_the_installed_host_through_the_system_folder_alone(self):
        firefox = os.environ.get("TELVIO_FIREFOX") or "/usr/bin/firefox-esr"
        self.assertTrue(os.access(firefox, os.X_OK), f"no firefox at {firefox}; scripts/setup installs it")
        journal = os.path.join(self.folder, "firefox-journal")
        # A HOME of its own, which Firefox needs as root, with no host manifest in it.
        home = os.path.join(self.folder, "firefox-home")
        profile = os.path.join(home, "profile")
        os.makedirs(os.path.join(profile, "extensions"))
        addon = os.path.join(ROOT, "tests", "browser", "firefox_addon")
        with zipfile.ZipFile(os.path.join(profile, "extensions", TEST_ADDON_ID + ".xpi"), "w") as xpi:
            for name in ("manifest.json", "background.js"):
                xpi.write(os.path.join(addon, name), name)
        shutil.copyfile(os.path.join(ROOT, "tests", "browser", "firefox_user.js"), os.path.join(profile, "user.js"))
        env = self.environment(TELVIO_SESSION_JOURNAL=journal, HOME=home, XDG_CACHE_HOME=home + "/.cache",
                               XDG_DATA_HOME=home + "/.local/share", XDG_STATE_HOME=home + "/.local/state")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        log = os.path.join(self.folder, "firefox.log")
        browser = Browser([firefox, "--headless", "--no-remote", "--profile", profile, "about:blank"], log, env)
        try:
            arrived = wait_for(lambda: complete_lines(journal), 90)
        finally:
            browser.end()
        self.assertTrue(arrived, "the browser's output:\n" + read(log)[-5000:])
        self.assertFalse(os.path.exists(os.path.join(home, ".mozilla", "native-messaging-hosts")))
        expected = 'F-h srv2 -u "Åsa Öberg" -d "C:\\Program Files\\Telvio" -a 日本語🦊'[1:]
        self.assertEqual(complete_lines(journal), [expected])

    def test_7_newer_package_replaces_older_and_keeps_the_machine_settings_and_edited_manifests(self):
        with open("/etc/telvio/machine.reg", "a", encoding="utf-8") as settings:
            settings.write('"PortalClient"="/opt/portal/client"\n')
        # An administrator allows the portal's own extension and add-on beside the packaged ones.
        edited = {}
        for family, allowed, caller in (("chromium", "allowed_origins", "chrome-extension://" + "p" * 32 + "/"),
                                        ("firefox", "allowed_extensions", "portal@telvio.example")):
            with open(CONFIGURATION[family], encoding="utf-8") as manifest:
                host = json.load(manifest)
            host[allowed].append(caller)
            edited[family] = json.dumps(host, indent=2) + "\n"
            with open(CONFIGURATION[family], "w", encoding="utf-8") as manifest:
                manifest.write(edited[family])
        result = dpkg("-i", self.next_deb)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(installed_version(), next_version(self.version))
        self.assertIn('"PortalClient"="/opt/portal/client"', read("/etc/telvio/machine.reg"))
        for browser, folder in LINUX_MANIFESTS.items():
            with self.subTest(browser=browser):
                self.assertEqual(read(os.path.join(folder, HOST_NAME + ".json")), edited[linux_family(browser)])

    def test_8_removal_keeps_settings_and_users_files_and_purge_leaves_nothing(self):
        user_file = os.path.join(self.config, "telvio", "user.reg")
        result = dpkg("-r", PACKAGE)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertFalse(os.path.exists(PROGRAMS))
        for settings in ["/etc/telvio/machine.reg"] + list(CONFIGURATION.values()):
            self.assertTrue(os.path.isfile(settings), settings)
        # A lock file the programs may leave beside the settings goes with the purge too.
        open("/etc/telvio/machine.reg.lock", "w").close()
        result = dpkg("--purge", PACKAGE)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIsNone(installed_version())
        left = [path for path in self.paths if path not in self.existed and os.path.lexists(path)]
        self.assertEqual(left, [])
        self.assertFalse(os.path.exists("/etc/telvio"))
        self.assertTrue(os.path.isfile(user_file), "the purge took a user's file")


# ---------------------------------------------------------------------------------------------
# Package builds with bad and good options


class BuildOptions(unittest.TestCase):
    """The package builder as the packages target runs it, on each build given."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="telvio-options-")
        self.builds = [(build, "msi" if name.startswith("windows") else "deb")
                       for name, build in sorted(BUILDS.items())]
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
            with self.subTest(build=build):
                output = os.path.join(self.folder, "out-" + os.path.basename(build))
                portal = "[INSTALLDIR]Telvio client\\Telvio client.exe" if kind == "msi" else "/opt/telvio-client/run"
                run(builder_command(build, kind, os.path.join(self.folder, "work"), output,
                                    dict(files, TELVIO_PORTAL_CLIENT=portal)))
                package = glob.glob(os.path.join(output, "*"))[0]
                unpacked = os.path.join(self.folder, "unpacked-" + os.path.basename(build))
                if kind == "msi":
                    folder = extract_msi(package, unpacked)
                    library = os.path.join(folder, "hollin.dll")
                    registry = run(["msiinfo", "export", package, "Registry"]).stdout
                    self.assertRegex(registry, r"\tSOFTWARE\\Morvane\\Telvio\tPortalClient\t" + re.escape(portal) + "\t")
                else:
                    run(["dpkg-deb", "-x", package, unpacked])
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
        run(["dpkg-deb", "-x", package, unpacked])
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
        self.presets = [name for name, build in sorted(BUILDS.items()) if build == os.path.join(ROOT, "build", name)]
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
        self.assertEqual(len(printed), len(self.presets), result.stdout)
        return printed, result.stdout

    def test_options_of_one_command_stay_out_of_the_next(self):
        files = {}
        for option in ("TELVIO_SESSION_LIBRARY", "TELVIO_AIR_INSTALLER", "TELVIO_DESKTOP_CLIENT_PACKAGE"):
            files[option] = os.path.join(self.folder, option.lower())
            with open(files[option], "w", encoding="utf-8") as data:
                data.write(f"the file of {option}")
        ca = throwaway_ca.ThrowawayCa(os.path.join(self.folder, "ca"))
        # Signing is the Windows packages' only: the Debian package neither shows nor carries it.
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


# ---------------------------------------------------------------------------------------------
# The report, in GoogleTest's form


class RecordingResult(unittest.TextTestResult):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.cases = []
        self.started = {}

    def startTest(self, test):
        self.started[test.id()] = time.monotonic()
        super().startTest(test)

    def record(self, test, result, message=None, detail=""):
        elapsed = time.monotonic() - self.started.get(test.id(), time.monotonic())
        suite = type(test).__name__
        self.cases.append((suite, test._testMethodName + detail, result, message, elapsed))

    def addSuccess(self, test):
        super().addSuccess(test)
        self.record(test, "completed")

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.record(test, "completed", self._exc_info_to_string(err, test))

    def addError(self, test, err):
        super().addError(test, err)
        if isinstance(test, unittest.suite._ErrorHolder):
            # A class set-up that failed: every test of the class counts as failed.
            self.cases.append((test.description, "setUpClass", "completed", self._exc_info_to_string(err, test), 0))
        else:
            self.record(test, "completed", self._exc_info_to_string(err, test))

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        if isinstance(test, unittest.suite._ErrorHolder):
            self.cases.append((test.description, "all", "skipped", reason, 0))
        else:
            self.record(test, "skipped", reason)

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self.record(test, "completed", self._exc_info_to_string(err, test), " " + subtest._subDescription())


def write_report(path, cases):
    escape = xml.sax.saxutils.quoteattr
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', '<testsuites name="packages">']
    for suite in dict.fromkeys(case[0] for case in cases):
        lines.append(f"<testsuite name={escape(suite)}>")
        for _, name, result, message, elapsed in (case for case in cases if case[0] == suite):
            attributes = f"name={escape(name)} status=\"run\" result=\"{result}\" time=\"{elapsed:.3f}\""
            if result == "completed" and message:
                lines.append(f"<testcase {attributes}><failure message={escape(message.splitlines()[-1])}>"
                             f"{xml.sax.saxutils.escape(message)}</failure></testcase>")
            else:
                lines.append(f"<testcase {attributes}/>")
        lines.append("</testsuite>")
    lines.append("</testsuites>")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as report:
        report.write("\n".join(lines) + "\n")


TEST_EXTENSION_ID = None
TEST_ADDON_ID = "quindle-test@telvio.test"


def main():
    global RESULTS, TEST_EXTENSION_ID
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--results", required=True)
    for name in ("linux", "windows-x64", "windows-x86"):
        parser.add_argument("--" + name, help=f"the {name} build folder")
    parser.add_argument("tests", nargs="*", help="test names, as unittest takes them")
    args = parser.parse_args()
    RESULTS = os.path.abspath(args.results)
    for name in ("linux", "windows-x64", "windows-x86"):
        build = getattr(args, name.replace("-", "_"))
        if build:
            BUILDS[name] = os.path.abspath(build)
    TEST_EXTENSION_ID = run([sys.executable, os.path.join(ROOT, "tests", "browser", "extension_id.py"),
                             os.path.join(ROOT, "tests", "browser", "extension", "manifest.json")]).stdout.strip()

    loader = unittest.TestLoader()
    module = sys.modules[__name__]
    suite = loader.loadTestsFromNames(args.tests, module) if args.tests else loader.loadTestsFromModule(module)
    runner = unittest.TextTestRunner(verbosity=2, resultclass=RecordingResult)
    result = runner.run(suite)
    write_report(os.path.join(RESULTS, "packages.xml"), result.cases)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
