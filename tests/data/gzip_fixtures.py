#!/usr/bin/env python3
"""Writes the gzip_* fixtures of tests/input/gzip_test.cpp (run from tests/data).

Sequences come from the same linear congruential generator as the test, so the test can rebuild
the expected bytes of the larger fixtures instead of storing them.
"""
import gzip
import io
import zlib


def lcg_letters(seed, n):
    x, out = seed, bytearray()
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(b"ACGT"[(x >> 16) & 3])
    return bytes(out)


def lines(seq, width=60):
    return b"".join(seq[i:i + width] + b"\n" for i in range(0, len(seq), width))


def deflate_gzip(data, level=9, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, 16 + 15, 9, strategy)  # no file name, mtime 0
    return c.compress(data) + c.flush()


plain = (b">gzip_one first record\n" + lines(lcg_letters(1, 2000)) + b">gzip_two\n" +
         lines(lcg_letters(2, 600).lower() + b"N" * 40 + lcg_letters(3, 600)))
far = lcg_letters(7, 30000) * 2 + b"A" * 1000

files = {
    "gzip_plain.fa": plain,
    "gzip_plain_stored.fa.gz": deflate_gzip(plain, level=0),
    "gzip_plain_fixed.fa.gz": deflate_gzip(plain, strategy=zlib.Z_FIXED),
    "gzip_plain_dynamic.fa.gz": deflate_gzip(plain),
    "gzip_empty.gz": deflate_gzip(b""),
    "gzip_far.gz": deflate_gzip(far),
}
named = io.BytesIO()
with gzip.GzipFile(filename="gzip_plain.fa", mode="wb", fileobj=named, mtime=0) as g:
    g.write(plain)
files["gzip_named.fa.gz"] = named.getvalue()

for name, content in files.items():
    with open(name, "wb") as f:
        f.write(content)
