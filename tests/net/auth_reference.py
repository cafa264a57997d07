#!/usr/bin/python3
"""An independent computation of the proxy authentication answers, for the tests.

  auth_reference.py ntlm CHALLENGE_HEX USER PASSWORD DOMAIN WORKSTATION CLIENT_HEX FILETIME
      prints the NTLM authenticate message (hex) that answers the challenge message
  auth_reference.py digest CHALLENGE_LINE USER PASSWORD URI NC CNONCE
      prints the Digest line (without its line end)
Exit status 77: PyCryptodome is missing.

Texts arrive as UTF-8 and are hashed as UTF-16LE (NTLM) or as UTF-8 bytes (Digest).
MD4 and DES come from PyCryptodome, MD5 and HMAC from the standard library.
"""

import hashlib
import hmac
import os
import re
import struct
import sys

try:
    from Cryptodome.Cipher import DES
    from Cryptodome.Hash import MD4
except ImportError:
    sys.stderr.write("PyCryptodome is missing\n")
    sys.exit(77)  # the tests skip

TARGET_INFO = 0x00800000
EXTENDED_SESSIONSECURITY = 0x00080000


def utf16(text):
    return text.encode("utf-16-le")


def upper_one_for_one(text):
    # Windows upper-cases UTF-16 names character by character; "ß" has no one-letter capital.
    return "".join(c.upper() if len(c.upper()) == 1 and ord(c) <= 0xFFFF else c for c in text)


def des7(key7, block):
    bits = int.from_bytes(key7, "big")
    key8 = bytes(((bits >> (49 - 7 * i)) & 0x7F) << 1 for i in range(8))
    return DES.new(key8, DES.MODE_ECB).encrypt(block)


def des_long(hash16, block):
    key = hash16 + bytes(5)
    return b"".join(des7(key[i:i + 7], block) for i in (0, 7, 14))


def nt_hash(password):
    return MD4.new(utf16(password)).digest()


def lm_hash(password):
    raw = password.encode("utf-8")[:14]
    key = bytes(b - 32 if 0x61 <= b <= 0x7A else b for b in raw).ljust(14, b"\0")
    return des7(key[:7], b"KGS!@#$%") + des7(key[7:], b"KGS!@#$%")


def hmac_md5(key, data):
    return hmac.new(key, data, hashlib.md5).digest()


def ntlm(challenge_hex, user, password, domain, workstation, client_hex, filetime):
    message = bytes.fromhex(challenge_hex)
    flags = struct.unpack_from("<I", message, 20)[0]
    server = message[24:32]
    client = bytes.fromhex(client_hex)
    target_info = b""
    if flags & TARGET_INFO:
        length, _, offset = struct.unpack_from("<HHI", message, 40)
        target_info = message[offset:offset + length]

    nt = nt_hash(password)
    if not flags & TARGET_INFO:
        lm_resp, nt_resp, out_flags = des_long(lm_hash(password), server), des_long(nt, server), 0x0000B201
    elif flags & EXTENDED_SESSIONSECURITY:
        lm_resp = client + bytes(16)
        nt_resp = des_long(nt, hashlib.md5(server + client).digest()[:8])
        out_flags = 0x0288B201
    else:
        key = hmac_md5(nt, utf16(upper_one_for_one(user) + domain))
        blob = b"\x01\x01" + bytes(6) + struct.pack("<Q", filetime) + client + bytes(4) + target_info + bytes(4)
        nt_resp = hmac_md5(key, server + blob) + blob
        lm_resp = hmac_md5(key, server + client) + client
        out_flags = 0x0280B205

    payload = [utf16(domain), utf16(user), utf16(workstation), lm_resp, nt_resp]
    offsets, at = [], 64
    for part in payload:
        offsets.append(at)
        at += len(part)
    d, u, w, l, n = range(5)

    def field(i):
        return struct.pack("<HHI", len(payload[i]), len(payload[i]), offsets[i])

    header = b"NTLMSSP\0" + struct.pack("<I", 3) + field(l) + field(n) + field(d) + field(u) + field(w)
    header += struct.pack("<HHI", 0, 0, 158) + struct.pack("<I", out_flags)
    return (header + b"".join(payload)).hex()


def md5_hex(*parts):
    return hashlib.md5(":".join(parts).encode("utf-8")).hexdigest()


def digest(line, user, password, uri, nc, cnonce):
    def quoted(key):
        m = re.search(key + '="([^"]*)"', line)
        return m.group(1) if m else ""

    realm, nonce, opaque = quoted("realm"), quoted("nonce"), quoted("opaque")
    qop = "auth" if 'qop="' in line else ""
    m = re.search("algorithm=([^,]*)", line)
    algorithm = m.group(1) if m else ""
    nc = "%08x" % int(nc)

    ha1 = md5_hex(user, realm, password)
    if algorithm == "MD5-sess":
        ha1 = md5_hex(ha1, nonce, cnonce)
    ha2 = md5_hex("CONNECT", uri)
    response = md5_hex(ha1, nonce, nc, cnonce, qop, ha2) if qop else md5_hex(ha1, nonce, ha2)

    escaped = user.replace("\\", "\\\\").replace('"', '\\"')
    out = 'Digest username="%s", realm="%s", nonce="%s", uri="%s"' % (escaped, realm, nonce, uri)
    if algorithm:
        out += ", algorithm=" + algorithm
    out += ', response="%s"' % response
    if opaque:
        out += ', opaque="%s"' % opaque
    if qop:
        out += ', qop=auth, nc=%s, cnonce="%s"' % (nc, cnonce)
    return out


def main(argv):
    # The arguments' bytes are UTF-8 whatever the locale says.
    argv = [os.fsencode(arg).decode("utf-8") for arg in argv]
    if len(argv) == 9 and argv[1] == "ntlm":
        out = ntlm(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7], int(argv[8]))
    elif len(argv) == 8 and argv[1] == "digest":
        out = digest(*argv[2:8])
    else:
        sys.stderr.write(__doc__)
        return 2
    sys.stdout.buffer.write(out.encode("utf-8") + b"\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
