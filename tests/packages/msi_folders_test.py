"""The x64 Windows package installed into folders beyond ASCII, as administrators in other countries
choose them (INSTALLDIR), and used at each code page a user's Windows may have: 1252, 1251 and 932.
Each way reaches the session with the words as typed, or the check says ok: the direct way, the
desktop-client way, the installation check and a browser's way. One prefix serves every run: Wine
takes a process's ANSI code page from the locale it starts in, so each folder is installed once and
used at the three code pages in turn."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from common import (Wine, browser_start, build_test_packages, complete_lines, extension_id, given_build, test_msi,
                    wait_for, windows_path)
from installation_check import InstallationCheckMixin
from msi_test import frame

FOLDERS = ["C:\\Donn\u00e9es", "C:\\\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b", "C:\\\u30a2\u30d7\u30ea"]
# Wine's code page follows the locale's name alone; C.UTF-8's data serves under each name.
CODE_PAGES = [("1252", "C.UTF-8"), ("1251", "ru_RU.UTF-8"), ("932", "ja_JP.UTF-8")]
USER = "J\u00fcrgen"
PASSWORD = "\u043f\u0430\u0440\u043e\u043b\u044c"
APPLICATION = "\u041a\u0430\u043b\u044c\u043a\u0443\u043b\u044f\u0442\u043e\u0440 \u8868"
# A user's own Chrome registration, in a profile folder beyond ASCII, which Chrome reads first.
USER_MANIFEST = "C:\\users\\\u042e\u0440\u0438\u0439\\AppData\\Local\\Telvio\\host.json"
USER_HOST_KEY = r"HKCU\Software\Google\Chrome\NativeMessagingHosts\com.morvane.telvio.quindle"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WindowsPackageInFoldersBeyondAscii(InstallationCheckMixin, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.build = given_build("windows-x64", "no x64 Windows build given")
        build_test_packages(cls.build)
        cls.browser_start = browser_start(cls.build)
        cls.package = test_msi(cls.build)
        cls.wine = Wine.fresh("wineprefix-x64-folders")
        cls.folder = tempfile.mkdtemp(prefix="telvio-msi-folders-")
        cls.locales = os.path.join(cls.folder, "locales")
        os.makedirs(cls.locales)
        for _, locale in CODE_PAGES:
            if locale != "C.UTF-8":
                os.symlink("/usr/lib/locale/C.utf8", os.path.join(cls.locales, locale))
        cls.runs = 0
        cls.extension = extension_id()

    @classmethod
    def tearDownClass(cls):
        cls.wine.uninstall(cls.package)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def locale_env(self, locale, journal=None):
        env = {"LC_ALL": locale, "LOCPATH": self.locales}
        if journal:
            env["TELVIO_SESSION_JOURNAL"] = windows_path(journal)
        return env

    def journal(self):
        WindowsPackageInFoldersBeyondAscii.runs += 1
        return os.path.join(self.folder, f"journal-{self.runs}")

    def test_each_way_in_each_folder_at_each_code_page(self):
        for folder in FOLDERS:
            install = folder + "\\Telvio\\"
            self.wine.run(["msiexec", "/i", windows_path(self.package), f"INSTALLDIR={install}", "/qn"],
                          env=self.locale_env("C.UTF-8"))
            try:
                self.assertTrue(os.path.isfile(self.wine.unix_path(install + "Quindle.exe")), folder)
                self.register_for_the_user(install)
                for code_page, locale in CODE_PAGES:
                    for way in (self.direct_way, self.desktop_client_way, self.installation_check, self.browser_way):
                        with self.subTest(folder=folder, code_page=code_page, way=way.__name__):
                            way(install, locale)
            finally:
                self.wine.msiexec("/x", self.package, check=False)

    def direct_way(self, install, locale):
        journal = self.journal()
        result = self.wine.run([install + "Ostrel.exe", "-h", "srv1", "-u", USER, "-p", PASSWORD, "-a", APPLICATION],
                               check=False, env=dict(self.locale_env(locale, journal), WINEDEBUG="+debugstr"))
        self.assertTrue(wait_for(lambda: complete_lines(journal), 30), "no session arrived:\n" + result.stderr[-3000:])
        self.assertEqual(complete_lines(journal), [f'-h srv1 -u {USER} -p {PASSWORD} -a "{APPLICATION}"'])
        self.assertEqual(result.returncode, 1, result.stderr[-3000:])

    def desktop_client_way(self, install, locale):
        journal = self.journal()
        port = free_port()
        # Its output goes to a file: Wine's own processes that it starts would hold a pipe open.
        with tempfile.TemporaryFile() as log:
            launcher = subprocess.Popen(["wine", install + "Ostrel.exe", "-dc", "-nostart", "-socketport", str(port)],
                                        env=dict(self.wine.env, **self.locale_env(locale, journal)),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
            try:
                self.serve_one_launch(port, launcher, journal)
                self.assertEqual(launcher.wait(timeout=30), 0)
            finally:
                if launcher.poll() is None:
                    launcher.kill()
                    launcher.wait(timeout=30)
        # The launcher's own native options follow the message's after one blank: there are none.
        self.assertEqual(complete_lines(journal), [f'-h srv1 -u {USER} -a "{APPLICATION}" '])

    def register_for_the_user(self, install):
        manifest = {"name": "com.morvane.telvio.quindle", "description": "Telvio", "path": install + "Quindle.exe",
                    "type": "stdio", "allowed_origins": [f"chrome-extension://{self.extension}/"]}
        path = self.wine.unix_path(USER_MANIFEST)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            json.dump(manifest, out, ensure_ascii=False)
        self.wine.run(["reg", "add", USER_HOST_KEY, "/ve", "/d", USER_MANIFEST, "/f", "/reg:32"],
                      env=self.locale_env("C.UTF-8"))

    def serve_one_launch(self, port, launcher, journal):
        """Sends one launch message as the desktop client, checks its echo and the session, and
        closes the connection, which ends the launcher."""
        message = f"<launch>?host=srv1&user={USER}&application={APPLICATION}</launch>".encode("utf-8")
        deadline = time.monotonic() + 30
        while True:
            try:
                peer = socket.create_connection(("127.0.0.1", port), timeout=30)
                break
            except OSError:
                if time.monotonic() > deadline or launcher.poll() is not None:
                    raise
                time.sleep(0.2)
        with peer:
            peer.sendall(message)
            echoed = b""
            while len(echoed) < len(message):
                chunk = peer.recv(4096)
                if not chunk:
                    break
                echoed += chunk
            self.assertEqual(echoed, message)
            self.assertTrue(wait_for(lambda: complete_lines(journal), 30), "no session arrived")
            peer.shutdown(socket.SHUT_WR)
            peer.recv(1)

    def installation_check(self, install, locale):
        result = self.wine.run([install + "TelvioCheck.exe"], check=False, env=self.locale_env(locale))
        self.assert_healthy(result)
        # Chrome follows the user's registration to its manifest and the program it names.
        self.assertIn(f"names {USER_MANIFEST}", result.stdout)
        self.assertIn(f"leads to {install}Quindle.exe, which exists", result.stdout)

    def browser_way(self, install, locale):
        journal = self.journal()
        message_file = os.path.join(self.folder, "message")
        with open(message_file, "wb") as out:
            out.write(frame(f"x-h srv1 -u {USER} -a {APPLICATION}"))
        command_file = os.path.join(self.folder, "command")
        with open(command_file, "w", encoding="utf-8") as out:
            out.write(subprocess.list2cmdline([install + "Quindle.exe", f"chrome-extension://{self.extension}/",
                                               "--parent-window=0"]))
        with open(message_file, "rb") as message:
            result = self.wine.run([self.browser_start, windows_path(command_file)], check=False, stdin=message,
                                   env=self.locale_env(locale, journal))
        self.assertTrue(wait_for(lambda: complete_lines(journal), 10), result.stderr[-3000:])
        self.assertEqual(complete_lines(journal), [f"-h srv1 -u {USER} -a {APPLICATION}"])
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])


if __name__ == "__main__":
    unittest.main()
