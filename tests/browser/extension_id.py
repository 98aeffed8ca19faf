#!/usr/bin/env python3
"""Prints the id of an extension whose manifest carries a "key": the first 32 hex digits of the
SHA-256 of the key (DER bytes), written with the letters a to p."""
import base64
import hashlib
import json
import sys

with open(sys.argv[1], encoding="utf-8") as manifest:
    key = base64.b64decode(json.load(manifest)["key"])
digest = hashlib.sha256(key).hexdigest()[:32]
print("".join(chr(ord("a") + int(digit, 16)) for digit in digest))
