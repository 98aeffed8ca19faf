"""A throwaway code-signing CA for the package tests, made with openssl: the CA, a code-signing
certificate with its key in a PKCS#12 file that a password protects, and an RFC 3161 timestamp
server on the loopback interface whose certificate the same CA issued."""
import contextlib
import http.server
import os
import subprocess
import tempfile
import threading

PASSWORD = "throwaway s3cret-signing"

EXTENSIONS = """
[code]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[timestamping]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""

TIMESTAMP_AUTHORITY = """
[tsa]
default_tsa = throwaway
[throwaway]
serial = {folder}/timestamp-serial
signer_cert = {folder}/timestamping.pem
signer_key = {folder}/timestamping.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256
accuracy = secs:1
ess_cert_id_alg = sha256
"""


def openssl(*words, cwd):
    subprocess.run(["openssl"] + list(words), cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


class ThrowawayCa:
    """The CA's files in `folder`: ca.pem, code-signing.p12 and password.txt (its password)."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "extensions.cnf"), "w") as out:
            out.write(EXTENSIONS)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-noenc", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                "-subj", "/CN=Telvio throwaway test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
        for name in ("code", "timestamping"):
            openssl("req", "-newkey", "rsa:2048", "-noenc", "-keyout", f"{name}.key", "-out", f"{name}.csr",
                    "-subj", f"/CN=Telvio throwaway {name}", cwd=folder)
            openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                    "-days", "2", "-out", f"{name}.pem", "-extfile", "extensions.cnf", "-extensions", name, cwd=folder)
        self.ca = os.path.join(folder, "ca.pem")
        self.password_file = os.path.join(folder, "password.txt")
        with open(self.password_file, "w") as out:
            out.write(PASSWORD + "\n")
        self.pkcs12 = os.path.join(folder, "code-signing.p12")
        openssl("pkcs12", "-export", "-inkey", "code.key", "-in", "code.pem", "-certfile", "ca.pem", "-out", self.pkcs12,
                "-passout", "file:" + self.password_file, cwd=folder)
        with open(os.path.join(folder, "timestamp-serial"), "w") as out:
            out.write("01\n")
        with open(os.path.join(folder, "timestamping.cnf"), "w") as out:
            out.write(TIMESTAMP_AUTHORITY.format(folder=os.path.abspath(folder)))

    @contextlib.contextmanager
    def timestamp_server(self):
        """An RFC 3161 server's URL while the block runs; it answers each request with openssl ts."""
        config = os.path.join(self.folder, "timestamping.cnf")

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                request = self.rfile.read(int(self.headers["Content-Length"]))
                with tempfile.TemporaryDirectory() as work:
                    with open(os.path.join(work, "request"), "wb") as out:
                        out.write(request)
                    openssl("ts", "-reply", "-config", config, "-queryfile", "request", "-out", "reply", cwd=work)
                    with open(os.path.join(work, "reply"), "rb") as data:
                        reply = data.read()
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            yield f"http://127.0.0.1:{server.server_address[1]}"
        finally:
            server.shutdown()
            server.server_close()
