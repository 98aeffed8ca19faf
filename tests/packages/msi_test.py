"""The Windows Installer packages under Wine, each in a fresh prefix of its own: the x64 package
installs silently, puts the values and the browsers' keys in the 32-bit view, its launcher starts
its connection program, each browser reaches the session through the installed host, its
installation check names each broken link, the same version built otherwise and a newer package
replace it, and a silent uninstall leaves nothing of ours. The 32-bit package (the one we ship)
installs its 32-bit programs and the same values, and uninstalls as cleanly."""
import collections
import json
import ntpath
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from common import (HOST_NAME, LAUNCH_WORDS, NATIVE_COMMAND_LINE, SECRET_MARKER, TEST_ADDON_ID, Wine,
                    browser_start, build_test_packages, builder_command, complete_lines, empty_origins, extension_id,
                    given_build, next_version, project_version, replace_file, run, run_steps, test_msi, wait_for,
                    windows_path)
from installation_check import InstallationCheckMixin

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
    """The x64 twin, whose programs run here: one install's life cycle, step by step."""

    @classmethod
    def setUpClass(cls):
        cls.build = given_build("windows-x64", "no x64 Windows build given")
        build_test_packages(cls.build)
        cls.browser_start = browser_start(cls.build)
        version = project_version(cls.build)
        cls.package = test_msi(cls.build)
        cls.next_package = test_msi(cls.build, next_version(version))
        cls.version = version
        cls.wine = Wine.fresh("wineprefix-x64")
        cls.folder = tempfile.mkdtemp(prefix="telvio-msi-")
        cls.rebuilt_package = os.path.join(cls.folder, "rebuilt", f"telvio-{version}-x64.msi")

    @classmethod
    def tearDownClass(cls):
        cls.wine.uninstall(cls.next_package, cls.rebuilt_package, cls.package)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_install_life_cycle(self):
        run_steps(self, self.installs_silently_with_values_and_browser_keys,
                  self.installed_launcher_starts_installed_connection_program,
                  self.installation_check_finds_each_broken_link,
                  self.each_browser_reaches_the_session_through_the_installed_host,
                  self.same_version_built_otherwise_replaces_the_installed_one,
                  self.newer_package_replaces_older,
                  self.uninstall_leaves_nothing_of_ours_but_the_users_list)

    def installs_silently_with_values_and_browser_keys(self):
        self.wine.msiexec("/i", self.package)
        folder = self.assert_installed(self.wine, "Program Files", 0x8664)
        with open(os.path.join(folder, HOST_NAME + ".chromium.json"), encoding="utf-8") as manifest:
            chromium = json.load(manifest)
        with open(os.path.join(folder, HOST_NAME + ".firefox.json"), encoding="utf-8") as manifest:
            firefox = json.load(manifest)
        # The program beside the manifest, named relative to it.
        self.assertEqual(chromium, {"name": HOST_NAME, "description": "Telvio connection program",
                                    "path": "Quindle.exe", "type": "stdio",
                                    "allowed_origins": [f"chrome-extension://{extension_id()}/"]})
        self.assertEqual(firefox["allowed_extensions"], [TEST_ADDON_ID])
        self.assertEqual(firefox["path"], "Quindle.exe")
        entries = self.wine.uninstall_entries()
        self.assertEqual([values.get("DisplayVersion") for values in entries.values()], [self.version])
        self.assertEqual([values.get("Publisher") for values in entries.values()], ["Morvane"])

    def installed_launcher_starts_installed_connection_program(self):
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

    def installation_check_finds_each_broken_link(self):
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

    def each_browser_reaches_the_session_through_the_installed_host(self):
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
            origin = f"chrome-extension://{extension_id()}/"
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

    def same_version_built_otherwise_replaces_the_installed_one(self):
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

    def newer_package_replaces_older(self):
        self.wine.run(["reg", "add", RECENT_LIST_KEY, "/v", "1", "/d", "srv9", "/f", "/reg:32"])
        self.wine.msiexec("/i", self.next_package)
        entries = self.wine.uninstall_entries()
        self.assertEqual([values.get("DisplayVersion") for values in entries.values()], [next_version(self.version)])
        self.assert_installed(self.wine, "Program Files", 0x8664)

    def uninstall_leaves_nothing_of_ours_but_the_users_list(self):
        self.wine.msiexec("/x", self.next_package)
        self.assert_nothing_left(self.wine, "Program Files")
        self.assertEqual(self.wine.query(RECENT_LIST_KEY).get("1"), ("REG_SZ", "srv9"))


class WindowsX86Package(WindowsPackageMixin, unittest.TestCase):
    """The package we ship: its 32-bit programs cannot run here, but it installs and uninstalls."""

    @classmethod
    def setUpClass(cls):
        cls.build = given_build("windows-x86", "no 32-bit Windows build given")
        build_test_packages(cls.build)
        cls.package = test_msi(cls.build)
        cls.wine = Wine.fresh("wineprefix-x86")

    @classmethod
    def tearDownClass(cls):
        cls.wine.uninstall(cls.package)

    def test_is_a_32_bit_package(self):
        summary = run(["msiinfo", "suminfo", self.package]).stdout
        self.assertIn("Template: Intel;1033", summary)

    def test_install_life_cycle(self):
        run_steps(self, self.installs_silently_into_the_32_bit_folder_and_view, self.uninstall_leaves_nothing_of_ours)

    def installs_silently_into_the_32_bit_folder_and_view(self):
        self.wine.msiexec("/i", self.package)
        self.assert_installed(self.wine, "Program Files (x86)", 0x14C)

    def uninstall_leaves_nothing_of_ours(self):
        self.wine.msiexec("/x", self.package)
        self.assert_nothing_left(self.wine, "Program Files (x86)")

