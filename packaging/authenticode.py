"""Authenticode signatures for the Windows packages, made with osslsigncode: SHA-256, from a
code-signing certificate and key in a PKCS#12 file, with an RFC 3161 timestamp when a server is given.

The PKCS#12 file's password comes from a file or from the environment, and reaches osslsigncode on
its standard input: never on a command line, which every user of the machine can read, nor in a log.
"""
import os
import subprocess

# Where the password is read from when no file holds it.
PASSWORD_VARIABLE = "TELVIO_SIGNING_PASSWORD"


class SigningError(Exception):
    pass


class Signer:
    """Signs files in place with one certificate."""

    def __init__(self, certificate, password_file=None, timestamp_url=""):
        self.certificate = certificate
        self.timestamp_url = timestamp_url
        if password_file:
            with open(password_file, "rb") as data:
                self.password = data.read()
        else:
            password = os.environ.get(PASSWORD_VARIABLE)
            self.password = password.encode() if password is not None else None

    def describe(self):
        timestamp = f", timestamped by {self.timestamp_url}" if self.timestamp_url else ", without a timestamp"
        return f"signed with the certificate in {self.certificate}{timestamp}"

    def sign(self, path):
        signed = path + ".signed"
        command = ["osslsigncode", "sign", "-pkcs12", self.certificate, "-h", "sha256", "-n", "Telvio"]
        if self.password is not None:
            command += ["-readpass", "-"]  # osslsigncode drops the line end a file's password may have
        if self.timestamp_url:
            command += ["-ts", self.timestamp_url]
        try:
            result = subprocess.run(command + ["-in", path, "-out", signed], input=self.password,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        except FileNotFoundError:
            raise SigningError("osslsigncode is not installed (scripts/setup installs it)")
        if result.returncode != 0:
            if os.path.exists(signed):
                os.remove(signed)
            output = result.stdout.decode(errors="replace").strip()
            raise SigningError(f"signing {os.path.basename(path)} with {self.certificate} failed:\n{output}")
        os.replace(signed, path)
