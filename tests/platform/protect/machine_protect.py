#!/usr/bin/env python3
"""An independent implementation of the machine-bound protection, for the tests.

    machine_protect.py seal MACHINE_ID PURPOSE SECRET_FILE SEALED_FILE
    machine_protect.py open MACHINE_ID PURPOSE SEALED_FILE SECRET_FILE   (exit 1 when it does not open)

The key is HKDF-SHA256 of the 16 bytes of the machine id (32 hexadecimal digits), with
the fixed salt and the purpose as info; the sealed text is Base64 of a 12-byte nonce,
the AES-256-GCM ciphertext and its 16-byte tag.
"""
import base64
import os
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

SALT = b"Quvonet machine-bound protection 1"


def key(machine_id, purpose):
    kdf = HKDF(algorithm=hashes.SHA256(), length=32, salt=SALT, info=purpose.encode())
    return kdf.derive(bytes.fromhex(machine_id))


def main(argv):
    if len(argv) != 5 or argv[0] not in ("seal", "open"):
        sys.stderr.write(__doc__)
        return 2
    command, machine_id, purpose, source, target = argv
    aes = AESGCM(key(machine_id, purpose))
    with open(source, "rb") as f:
        data = f.read()
    if command == "seal":
        nonce = os.urandom(12)
        data = base64.b64encode(nonce + aes.encrypt(nonce, data, None))
    else:
        sealed = base64.b64decode(data, validate=True)
        try:
            data = aes.decrypt(sealed[:12], sealed[12:], None)
        except InvalidTag:
            return 1
    with open(target, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
