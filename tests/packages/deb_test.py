"""The Debian packages. The arm64 one, which this machine cannot install, checked and read back:
lintian, its programs' processor, its contents beside the amd64 package's, its dependencies. The
amd64 one on this machine, as root: lintian, dpkg -i, the installed launcher, headless
Chromium and Firefox reaching the installed connection program through the installed system
manifests alone, the installation check naming each broken link, an upgrade that keeps what an
administrator edited, removal and purge. The machine is left as found; a machine that has the
package or /etc/telvio already is not touched (the tests skip, saying why)."""
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import zipfile

from common import (HOST_NAME, LAUNCH_WORDS, NATIVE_COMMAND_LINE, ROOT, SECRET_MARKER, TEST_ADDON_ID,
                    build_test_packages, complete_lines, empty_origins, extension_id, given_build, next_version,
                    project_version, read, replace_file, run, run_steps, wait_for)
from installation_check import InstallationCheckMixin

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


def firefox_account(profile, log, state):
    """Why no message came from Firefox, as far as can be told from outside: the browser's state,
    the manifest it reads and the program that names, the test add-on as the profile holds it,
    the console's lines about native messaging and the add-on, and the end of its output."""
    lines = [f"no message arrived; Firefox was {state}"]
    link = os.path.join(LINUX_MANIFESTS["Firefox"], HOST_NAME + ".json")
    try:
        with open(link, encoding="utf-8") as manifest:
            host = json.load(manifest)
        program = host.get("path", "")
        lines.append(f"manifest {link} -> {os.path.realpath(link)}: path {program!r}"
                     f" ({'executable' if os.access(program, os.X_OK) else 'not executable'}),"
                     f" allowed_extensions {host.get('allowed_extensions')}")
    except (OSError, ValueError) as error:
        lines.append(f"manifest {link}: {error}")
    try:
        with open(os.path.join(profile, "extensions.json"), encoding="utf-8") as listing:
            addons = [addon for addon in json.load(listing).get("addons", []) if addon.get("id") == TEST_ADDON_ID]
        lines += [f"add-on {TEST_ADDON_ID}: " + ", ".join(f"{name} {addon.get(name)}" for name in
                  ("active", "userDisabled", "appDisabled", "signedState", "location")) for addon in addons]
        if not addons:
            lines.append(f"add-on {TEST_ADDON_ID}: not in the profile's extensions.json")
    except (OSError, ValueError) as error:
        lines.append(f"add-on {TEST_ADDON_ID}: the profile's extensions.json: {error}")
    output = read(log)
    lines += [line for line in output.splitlines() if re.search(r"native|telvio|quindle", line, re.I)]
    return "\n".join(lines) + "\nthe end of the browser's output:\n" + output[-3000:]


class LinuxPackage(InstallationCheckMixin, unittest.TestCase):
    """The Debian package on this machine: its checks, then one install's life cycle, step by step."""

    @classmethod
    def setUpClass(cls):
        cls.build = given_build("linux", "no Linux build given")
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

    @classmethod
    def tearDownClass(cls):
        if known_to_dpkg():
            dpkg("--purge", PACKAGE)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def environment(self, **extra):
        env = {name: value for name, value in os.environ.items() if not name.startswith("TELVIO_")}
        env.update(XDG_CONFIG_HOME=self.config, **extra)
        return env

    def test_lintian_finds_no_error_and_only_explained_warnings(self):
        for deb in (self.shipped, self.deb):
            with self.subTest(deb=os.path.basename(os.path.dirname(deb))):
                result = run(["lintian", "--pedantic", deb], check=False)
                tags = re.findall(r"^([EWP]): \S+: (\S+)", result.stdout, re.M)
                self.assertEqual([tag for kind, tag in tags if kind == "E"], [], result.stdout)
                self.assertLessEqual({tag for kind, tag in tags if kind != "E"}, EXPLAINED_WARNINGS, result.stdout)

    def test_dependencies_come_from_the_binaries(self):
        depends = run(["dpkg-deb", "-f", self.deb, "Depends"]).stdout.strip()
        self.assertRegex(depends, r"^libc6 \(>= [0-9.]+\)")

    def test_install_life_cycle(self):
        run_steps(self, self.installs_with_dpkg, self.installation_check_finds_each_broken_link,
                  self.installed_launcher_starts_installed_connection_program,
                  self.chromium_reaches_the_installed_host_through_the_system_manifest,
                  self.firefox_reaches_the_installed_host_through_the_system_folder_alone,
                  self.newer_package_replaces_older_and_keeps_the_machine_settings_and_edited_manifests,
                  self.removal_keeps_settings_and_users_files_and_purge_leaves_nothing)

    def installs_with_dpkg(self):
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
                    self.assertEqual(host["allowed_origins"], [f"chrome-extension://{extension_id()}/"])

    def installation_check_finds_each_broken_link(self):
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

    def installed_launcher_starts_installed_connection_program(self):
        journal = os.path.join(self.folder, "journal")
        # No TELVIO_REGISTRY: the launcher reads the installed /etc/telvio/machine.reg.
        result = run(["ostrel"] + LAUNCH_WORDS, check=False, env=self.environment(TELVIO_SESSION_JOURNAL=journal))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertTrue(wait_for(lambda: complete_lines(journal), 30), "no session arrived:\n" + result.stderr)
        self.assertEqual(complete_lines(journal), [NATIVE_COMMAND_LINE])
        self.assertNotIn(SECRET_MARKER, result.stderr.lower(), "a password reached the launcher's log")
        self.assertTrue(os.path.isfile(os.path.join(self.config, "telvio", "user.reg")))

    def chromium_reaches_the_installed_host_through_the_system_manifest(self):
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

    def firefox_reaches_the_installed_host_through_the_system_folder_alone(self):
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
            running = browser.process.poll() is None
        finally:
            exit_code = browser.process.returncode
            browser.end()
        if not arrived:
            self.fail(firefox_account(profile, log, "still running after 90 s" if running
                                      else f"ended by itself with exit code {exit_code}"))
        self.assertFalse(os.path.exists(os.path.join(home, ".mozilla", "native-messaging-hosts")))
        expected = 'F-h srv2 -u "Åsa Öberg" -d "C:\\Program Files\\Telvio" -a 日本語🦊'[1:]
        self.assertEqual(complete_lines(journal), [expected])

    def newer_package_replaces_older_and_keeps_the_machine_settings_and_edited_manifests(self):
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

    def removal_keeps_settings_and_users_files_and_purge_leaves_nothing(self):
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



class Arm64DebianPackage(unittest.TestCase):
    """The arm64 package, read back: lintian, what it holds and what it depends on."""

    @classmethod
    def setUpClass(cls):
        cls.build = given_build("linux-arm64", "no linux-arm64 build given")
        run(["cmake", "--build", cls.build, "--target", "package-deb"], timeout=1200)
        cls.version = project_version(cls.build)
        cls.deb = os.path.join(cls.build, "packages", f"{PACKAGE}_{cls.version}_arm64.deb")

    def test_lintian_finds_no_error_and_only_explained_warnings(self):
        result = run(["lintian", "--pedantic", self.deb], check=False)
        tags = re.findall(r"^([EWP]): \S+: (\S+)", result.stdout, re.M)
        self.assertEqual([tag for kind, tag in tags if kind == "E"], [], result.stdout)
        self.assertLessEqual({tag for kind, tag in tags if kind != "E"}, EXPLAINED_WARNINGS, result.stdout)

    def test_dependencies_come_from_the_arm64_binaries(self):
        self.assertEqual(run(["dpkg-deb", "-f", self.deb, "Architecture"]).stdout.strip(), "arm64")
        self.assertRegex(run(["dpkg-deb", "-f", self.deb, "Depends"]).stdout.strip(), r"^libc6 \(>= [0-9.]+\)$")
        with tempfile.TemporaryDirectory() as unpacked:
            run(["dpkg-deb", "-x", self.deb, unpacked])
            for name in ("ostrel", "quindle", "telvio-check", "libhollin.so", "libskin.so"):
                with self.subTest(name=name):
                    header = run(["readelf", "-h", os.path.join(unpacked, PROGRAMS[1:], name)]).stdout
                    self.assertRegex(header, r"Machine:\s+AArch64")

    def test_holds_what_the_amd64_package_holds(self):
        self.assertEqual(sorted(run(["dpkg-deb", "-I", self.deb, "conffiles"]).stdout.split()),
                         sorted(["/etc/telvio/machine.reg"] + list(CONFIGURATION.values())))
        paths = package_paths(self.deb)
        for folder in LINUX_MANIFESTS.values():
            self.assertIn(os.path.join(folder, HOST_NAME + ".json"), paths)
        amd64 = glob.glob(os.path.join(os.path.dirname(self.build), "linux", "packages", f"{PACKAGE}_{self.version}_amd64.deb"))
        if not amd64:
            self.skipTest("no amd64 package built beside it to compare with")
        self.assertEqual(paths, package_paths(amd64[0]))
