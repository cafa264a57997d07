#!/usr/bin/env python3
"""An independent implementation of the configuration files' two layers, for the tests.

Blowfish in 64-bit CFB mode (initial vector of eight zero bytes) from the cryptography
package, and Base64 from the standard library.

    config_layers.py encode KEY PLAIN FILE [--no-base64] [--no-blowfish]
    config_layers.py decode KEY FILE PLAIN [--no-base64] [--no-blowfish]

KEY is the key text, taken as its Windows-1252 bytes. PLAIN is the declaration and the
document's bytes; decode writes the decrypted bytes whole (the zero byte included).
"""
import base64
import sys
import warnings

warnings.simplefilter("ignore")
try:  # newer releases keep the old ciphers apart
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
try:
    from cryptography.hazmat.decrepit.ciphers.modes import CFB
except ImportError:
    from cryptography.hazmat.primitives.ciphers.modes import CFB
from cryptography.hazmat.primitives.ciphers import Cipher


def cipher(key):
    return Cipher(Blowfish(key.encode("cp1252")), CFB(b"\0" * 8))


def main(argv):
    flags = {a for a in argv if a.startswith("--")}
    args = [a for a in argv if not a.startswith("--")]
    if len(args) != 4 or args[0] not in ("encode", "decode"):
        sys.stderr.write(__doc__)
        return 2
    command, key, source, target = args
    with open(source, "rb") as f:
        data = f.read()
    if command == "encode":
        if "--no-blowfish" not in flags:
            e = cipher(key).encryptor()
            data = e.update(data) + e.finalize()
        if "--no-base64" not in flags:
            data = base64.b64encode(data)
    else:
        if "--no-base64" not in flags:
            data = base64.b64decode(data, validate=True)
        if "--no-blowfish" not in flags:
            d = cipher(key).decryptor()
            data = d.update(data) + d.finalize()
    with open(target, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
