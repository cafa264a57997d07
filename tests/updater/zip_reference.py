#!/usr/bin/env python3
"""What Python's zipfile makes of an archive, for the ZIP reader's tests.

  zip_reference.py read ARCHIVE OUTDIR
      "open-failed" when zipfile refuses the archive; otherwise one line per entry:
      index, name, is_dir, file_size, compress_size, mode, expected write, access and
      creation times (100 ns steps since 1601, DOS times taken without a time zone),
      the mtime an unpacked file should carry, and "ok" or "bad"; the entry's bytes go
      to OUTDIR/<index>.
  zip_reference.py make KIND ARCHIVE SOURCE_FILE
      writes an archive zipfile can make and the zip tool cannot.
"""
import datetime
import io
import os
import struct
import sys
import time
import zipfile

EPOCH_1601 = datetime.datetime(1601, 1, 1)
UNIX_TO_1601 = 11644473600
TICKS = 10000000


def dos_ticks(dt):
    try:
        delta = datetime.datetime(*dt) - EPOCH_1601
    except ValueError:
        return 0
    return (delta.days * 86400 + delta.seconds) * TICKS


def local_extra(archive, info):
    with open(archive, "rb") as f:
        f.seek(info.header_offset)
        fixed = f.read(30)
        name_len, extra_len = struct.unpack("<HH", fixed[26:30])
        f.seek(info.header_offset + 30 + name_len)
        return f.read(extra_len)


def ut_times(extra):
    at = 0
    while len(extra) - at >= 4:
        block_id, length = struct.unpack("<HH", extra[at:at + 4])
        body = extra[at + 4:at + 4 + length]
        if block_id == 0x5455 and len(body) >= 1:
            flags, field, times = body[0], 1, [None, None, None]
            for bit in range(3):
                if flags & (1 << bit) and field + 4 <= len(body):
                    times[bit] = struct.unpack("<I", body[field:field + 4])[0]
                    field += 4
            return times
        at += 4 + length
    return [None, None, None]


def read(archive, outdir):
    try:
        zf = zipfile.ZipFile(archive)
    except Exception:
        print("open-failed")
        return
    for index, info in enumerate(zf.infolist()):
        is_dir = info.is_dir() or bool(info.external_attr & 0x10)
        unix_mode = info.external_attr >> 16
        if info.create_system == 3 and unix_mode:
            mode = unix_mode & 0o755
        else:
            mode = 0o755 if is_dir else 0o644
        dos = dos_ticks(info.date_time)
        write, access, create = ut_times(local_extra(archive, info))
        ticks = [dos if t is None else (t + UNIX_TO_1601) * TICKS for t in (write, access, create)]
        mtime = write if write is not None else int(time.mktime(info.date_time + (0, 0, -1)))
        state = "ok"
        try:
            data = zf.read(info)
            if not is_dir:
                with open(os.path.join(outdir, str(index)), "wb") as out:
                    out.write(data)
        except Exception:
            state = "bad"
        print("\t".join(str(v) for v in (index, info.filename, int(is_dir), info.file_size, info.compress_size,
                                         oct(mode), ticks[0], ticks[1], ticks[2], mtime, state)))


class Unseekable(io.RawIOBase):
    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)


def make(kind, archive, source):
    with open(source, "rb") as f:
        data = f.read()
    if kind == "descriptor":
        with open(archive, "wb") as raw:
            with zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as zf:
                zf.writestr("first.txt", data)
                zf.writestr("second.bin", data[::-1])
    elif kind in ("comment", "far_end"):
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zf:
            zf.writestr("note.txt", data)
            zf.comment = b"c" * (65513 if kind == "comment" else 65535)
    elif kind == "empty":
        zipfile.ZipFile(archive, "w").close()
    elif kind == "ut_write_only":
        info = zipfile.ZipInfo("stamped.txt", date_time=(2019, 6, 7, 8, 9, 10))
        info.extra = struct.pack("<HHBI", 0x5455, 5, 1, 1600000000)
        with zipfile.ZipFile(archive, "w") as zf:
            zf.writestr(info, data)
    elif kind == "utf8_name":
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zf:
            zf.writestr("Grüße/naïve.txt", data)
    elif kind == "zip64":
        zipfile.ZIP64_LIMIT = 16
        zipfile.ZIP_FILECOUNT_LIMIT = 1
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as zf:
            # Entries smaller than the lowered limit, so that only the records grow.
            zf.writestr("one.txt", b"tiny")
            zf.writestr("two.txt", b"tiny")
    elif kind == "unsafe":
        with zipfile.ZipFile(archive, "w") as zf:
            for name in ("good.txt", "../evil.txt", "/abs.txt", "C:drive.txt", "sub\\back.txt", "a/../../up.txt"):
                zf.writestr(zipfile.ZipInfo(name), data)
    else:
        raise SystemExit("unknown kind " + kind)


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2], sys.argv[3])
    else:
        make(sys.argv[2], sys.argv[3], sys.argv[4])
