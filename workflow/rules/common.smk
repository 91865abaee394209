# What the workflow needs to know of its inputs before it runs: the comparisons to make and, for
# each, how the records of the first file are cut into shards.
import csv
import gzip
import re
from dataclasses import dataclass

# The letters kofa stores (the 16 IUPAC codes in either case); every other byte is skipped.
LETTERS = b"ACGTRYNUKWSMVHDBacgtrynukwsmvhdb"
NOT_LETTERS = bytes(b for b in range(256) if b not in LETTERS)


@dataclass
class Comparison:
    name: str
    first: str
    second: str  # "" for a comparison of the first file with itself
    shards: int
    options: str
    out: str


def read_bytes(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    return data


def fastq_sizes(lines):
    sizes = []
    i = 0
    while i < len(lines):
        if not lines[i].strip():
            i += 1
            continue
        i += 1  # the '@' header
        n = 0
        while i < len(lines) and not lines[i].startswith(b"+"):
            n += len(lines[i].translate(None, NOT_LETTERS))
            i += 1
        i += 1  # the '+' line
        quality = 0
        while i < len(lines) and quality < n:
            quality += len(lines[i].rstrip(b"\r"))
            i += 1
        sizes.append(n)
    return sizes


def record_sizes(path):
    """Letters of each record of a FASTA or FASTQ file (plain or gzip), as kofa reads it: a
    header line starts with '>', ':' or '#'; a file without one is a single record."""
    data = read_bytes(path)
    lines = data.split(b"\n")
    if data[:1] == b"@":
        return fastq_sizes(lines)
    sizes = []
    leading = 0
    for line in lines:
        if line[:1] in (b">", b":", b"#"):
            sizes.append(0)
        elif sizes:
            sizes[-1] += len(line.translate(None, NOT_LETTERS))
        else:
            leading += len(line.translate(None, NOT_LETTERS))
    return sizes if sizes else [leading]


def shard_ranges(sizes, shards):
    """At most `shards` runs of consecutive records (1-based, inclusive), of about equal letters."""
    n = len(sizes)
    k = max(1, min(shards, n))
    total = sum(sizes)
    ranges = []
    start = 0
    done = 0
    for i in range(k):
        if i == k - 1:
            end = n
        else:
            target = total * (i + 1) / k
            end = start + 1
            done += sizes[start]
            # Leave at least one record for each shard still to come.
            while end < n - (k - 1 - i) and done + sizes[end] <= target:
                done += sizes[end]
                end += 1
        ranges.append((start + 1, end))
        start = end
    return ranges


def comparisons(config):
    """The comparisons of the config: one (first, second, out) or a table (pairs=FILE: a tab-separated
    file with a header line naming the columns name, first, second and, optionally, shards and
    options; an empty second is a self comparison; results go to OUTDIR/NAME.txt)."""
    shards = int(config.get("shards", 8))
    options = str(config.get("options", ""))
    if "pairs" in config:
        outdir = str(config.get("outdir", "kofa-results"))
        found = []
        with open(config["pairs"], newline="") as f:
            for row in csv.DictReader(f, delimiter="\t"):
                found.append(
                    Comparison(
                        name=row["name"],
                        first=row["first"],
                        second=row.get("second") or "",
                        shards=int(row.get("shards") or shards),
                        options=row.get("options") or options,
                        out=f"{outdir}/{row['name']}.txt",
                    )
                )
        return found
    if "first" not in config:
        raise ValueError("give first=FILE [second=FILE] out=FILE, or pairs=TABLE, with --config")
    return [
        Comparison(
            name=str(config.get("name", "run")),
            first=str(config["first"]),
            second=str(config.get("second", "")),
            shards=shards,
            options=options,
            out=str(config.get("out", "kofa-result.txt")),
        )
    ]
