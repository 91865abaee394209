#!/usr/bin/env python3
"""Checks kofa-dotplot.

  check_svg.py svg DOTPLOT KOFA SOURCE_DIR   the SVG of a known PSL file, read with an XML parser:
                                             segment counts and coordinates, chunk layout, names,
                                             ticks; error handling; a real kofa run
  check_svg.py png DOTPLOT KOFA SOURCE_DIR   rsvg-convert renders a plot to PNG and the segments
                                             show in their colours (skipped, status 77, without
                                             rsvg-convert)
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

SVG = "{http://www.w3.org/2000/svg}"
SKIP = 77
FORWARD_RGB = (0x1F, 0x5F, 0xBF)
REVERSE_RGB = (0xD0, 0x30, 0x2A)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(args, stdin=b""):
    return subprocess.run(args, input=stdin, capture_output=True, timeout=60)


def read_psl(path):
    """The records of a PSL file and the chunk layout, computed here from the columns."""
    records, qchunks, tchunks = [], {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("track"):
                continue
            c = line.split("\t")
            rec = dict(strand=c[8], qname=c[9], qsize=int(c[10]), qstart=int(c[11]), qend=int(c[12]),
                       tname=c[13], tsize=int(c[14]), tstart=int(c[15]), tend=int(c[16]))
            for chunks, name, size in ((qchunks, rec["qname"], rec["qsize"]), (tchunks, rec["tname"], rec["tsize"])):
                if name not in chunks:
                    chunks[name] = (sum(s for _, s in chunks.values()), size)
            records.append(rec)
    return records, qchunks, tchunks


def group(root, gid):
    for g in root.iter(SVG + "g"):
        if g.get("id") == gid:
            return g
    return None


def lines_of(g):
    return [tuple(float(l.get(k)) for k in ("x1", "y1", "x2", "y2")) for l in g.iter(SVG + "line")]


def tick_map(root, gid, coordinate, first_chunk_size):
    """A linear map bp -> pixel fitted to the labelled ticks of the first chunk, after checking
    that they lie on one line; also returns every labelled tick as (chunk index, bp, pixel)."""
    ticks, chunk, last = [], 0, -1
    for t in group(root, gid).findall(SVG + "g"):
        text = t.find(SVG + "text")
        if text is None:
            continue
        value = int(text.text)
        if value <= last:
            chunk += 1
        last = value
        ticks.append((chunk, value, float(t.find(SVG + "line").get(coordinate))))
    first = [(v, p) for c, v, p in ticks if c == 0]
    if not check(len(first) >= 2, f"{gid}: fewer than two labelled ticks in the first chunk"):
        return (lambda bp: 0.0), ticks
    (v0, p0), (v1, p1) = first[0], first[-1]
    scale = (p1 - p0) / (v1 - v0)
    to_px = lambda bp: p0 + (bp - v0) * scale
    for v, p in first:
        check(abs(to_px(v) - p) < 0.02, f"{gid}: tick {v} at {p}, not on the line of the others")
    check(first[-1][0] < first_chunk_size, f"{gid}: first chunk ticks run past its size")
    return to_px, ticks


def check_known_plot(dotplot, fixture):
    records, qchunks, tchunks = read_psl(fixture)
    from_file = run([dotplot, fixture])
    check(from_file.returncode == 0, f"kofa-dotplot {fixture}: status {from_file.returncode}: {from_file.stderr!r}")
    with open(fixture, "rb") as f:
        from_stdin = run([dotplot], f.read())
    check(from_stdin.stdout == from_file.stdout, "standard input gives another SVG than the file")
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "plot.svg")
        r = run([dotplot, "-o", out, fixture])
        check(r.returncode == 0 and r.stdout == b"", "-o: status or stdout")
        with open(out, "rb") as f:
            check(f.read() == from_file.stdout, "-o file differs from the standard output")

    root = ET.fromstring(from_file.stdout)
    check(root.tag == SVG + "svg", "root element is not svg")
    qorder = list(qchunks)
    torder = list(tchunks)
    X, xticks = tick_map(root, "query-ticks", "x1", qchunks[qorder[0]][1])
    Y, yticks = tick_map(root, "subject-ticks", "y1", tchunks[torder[0]][1])
    check(X(1) > X(0), "query positions do not grow to the right")
    check(Y(1) < Y(0), "subject positions do not grow upwards")

    # Ticks of later chunks restart at 0 at the chunk's offset.
    for ticks, chunks, to_px, name in ((xticks, qchunks, X, "query"), (yticks, tchunks, Y, "subject")):
        order = list(chunks)
        for c, v, p in ticks:
            if check(c < len(order), f"{name} ticks: more chunks than in the PSL"):
                check(abs(to_px(chunks[order[c]][0] + v) - p) < 0.02, f"{name} tick {v} of chunk {c} at {p}")

    # One segment per record, forward from (qStart, tStart) to (qEnd, tEnd), reverse from
    # (qStart, tEnd) to (qEnd, tStart), in input order.
    for strand, gid in (("+", "forward"), ("-", "reverse")):
        want = []
        for r in records:
            if r["strand"] != strand:
                continue
            qo, to = qchunks[r["qname"]][0], tchunks[r["tname"]][0]
            ys = (r["tstart"], r["tend"]) if strand == "+" else (r["tend"], r["tstart"])
            want.append((X(qo + r["qstart"]), Y(to + ys[0]), X(qo + r["qend"]), Y(to + ys[1])))
        got = lines_of(group(root, gid))
        check(len(got) == len(want), f"{gid}: {len(got)} segments, {len(want)} expected")
        for i, (g, w) in enumerate(zip(got, want)):
            check(all(abs(a - b) < 0.02 for a, b in zip(g, w)), f"{gid} segment {i}: {g}, expected {w}")
            if gid == "reverse":  # top left to bottom right on the page (y grows downwards)
                check(g[0] < g[2] and g[1] < g[3], f"reverse segment {i} does not go down to the right")
    check(len(lines_of(group(root, "forward"))) == 4 and len(lines_of(group(root, "reverse"))) == 2,
          "the fixture's 4 forward and 2 reverse records")

    # Boundaries between chunks, and the names (XML escapes decoded by the parser).
    qb = lines_of(group(root, "query-chunks"))
    check(len(qb) == len(qorder) - 1, f"query boundaries: {len(qb)}")
    for (x1, _, x2, _), name in zip(qb, qorder[1:]):
        check(abs(x1 - X(qchunks[name][0])) < 0.02 and x1 == x2, f"query boundary before {name} at {x1}")
    tb = lines_of(group(root, "subject-chunks"))
    check(len(tb) == len(torder) - 1, f"subject boundaries: {len(tb)}")
    for (_, y1, _, y2), name in zip(tb, torder[1:]):
        check(abs(y1 - Y(tchunks[name][0])) < 0.02 and y1 == y2, f"subject boundary before {name} at {y1}")
    qnames = [t.text for t in group(root, "query-names").iter(SVG + "text")]
    tnames = [t.text for t in group(root, "subject-names").iter(SVG + "text")]
    check(qnames == qorder, f"query names {qnames}, expected {qorder}")
    check(tnames == torder, f"subject names {tnames}, expected {torder}")
    check(b"q&lt;B&gt;&amp;" in from_file.stdout, "markup in a name is not escaped")


def check_errors(dotplot):
    good = "1\t0\t0\t0\t0\t0\t0\t0\t+\tq\t100\t0\t10\ts\t200\t5\t15\t1\t10,\t0,\t5,\n"
    cases = [
        ("too few fields", "track x\n1\t2\t3\n", r"line 2: not a PSL line"),
        ("bad strand", good.replace("\t+\t", "\t*\t"), r"line 1: strand"),
        ("letters in a count", good.replace("\t100\t", "\t1x0\t"), r"line 1: column 11"),
        ("negative start", good.replace("\t0\t10\t", "\t-1\t10\t"), r"line 1: column 12"),
        ("query past its chunk", good.replace("\t0\t10\t", "\t0\t101\t"), r"query interval"),
        ("subject start after end", good.replace("\t5\t15\t", "\t16\t15\t"), r"subject interval"),
        ("chunk size 0", good.replace("\t200\t", "\t0\t"), r"chunk size 0"),
        ("two sizes of one chunk", good + good.replace("\t100\t", "\t90\t"), r"line 2: chunk \"q\" was given"),
        ("count too large", good.replace("\t200\t", "\t99999999999999999999\t"), r"column 15"),
    ]
    for name, text, pattern in cases:
        r = run([dotplot], text.encode())
        check(r.returncode == 1, f"{name}: status {r.returncode}")
        check(r.stdout == b"", f"{name}: something on stdout")
        check(re.search(pattern, r.stderr.decode()) is not None, f"{name}: message {r.stderr!r}")

    for args, status in ((["-h"], 0), (["-x"], 1), (["-s", "99"], 1), (["-s", "20001"], 1), (["-s"], 1),
                         (["a.psl", "b.psl"], 1), (["/nonexistent/x.psl"], 1), (["-o", "/nonexistent/x.svg"], 1)):
        r = run([dotplot] + args, good.encode())
        check(r.returncode == status, f"kofa-dotplot {' '.join(args)}: status {r.returncode}, expected {status}")

    # Nothing found: still a valid SVG, without segments; CRLF line ends are fine.
    for text in ("", 'track name="q" description="empty"\r\n'):
        r = run([dotplot], text.encode())
        if check(r.returncode == 0, f"empty input: status {r.returncode}"):
            root = ET.fromstring(r.stdout)
            check(len(lines_of(group(root, "forward"))) == 0, "empty input has segments")

    # Bytes that XML cannot carry in a name: control characters and broken UTF-8.
    raw = good.encode().replace(b"\tq\t", b"\tq\x01\xff\xc3(\t")
    r = run([dotplot], raw)
    if check(r.returncode == 0, f"odd bytes in a name: status {r.returncode}"):
        names = [t.text for t in group(ET.fromstring(r.stdout), "query-names").iter(SVG + "text")]
        check(names == ["q???("], f"odd bytes in a name: {names}")


def check_kofa_example(dotplot, kofa, source):
    psl = run([kofa, "-d", "5", os.path.join(source, "examples/query.fa"), os.path.join(source, "examples/subject.fa")])
    if not check(psl.returncode == 0, f"kofa -d 5 on the example: status {psl.returncode}"):
        return
    r = run([dotplot], psl.stdout)
    if not check(r.returncode == 0, f"kofa-dotplot on kofa's output: {r.stderr!r}"):
        return
    root = ET.fromstring(r.stdout)
    strands = [l.split("\t")[8] for l in psl.stdout.decode().splitlines() if l and not l.startswith("track")]
    check(len(lines_of(group(root, "forward"))) == strands.count("+"), "example: forward segment count")
    check(len(lines_of(group(root, "reverse"))) == strands.count("-"), "example: reverse segment count")
    check(strands.count("+") >= 3 and strands.count("-") >= 3, "example: the planted regions of both strands")


def png_pixels(data):
    """Width, height and rows of RGB(A) pixels of an 8-bit PNG, decoded with zlib."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG signature")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if not check(depth == 8 and colour in (2, 6) and interlace == 0, f"PNG format {depth}/{colour}/{interlace}"):
        return width, height, None
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        ftype, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if ftype == 1:
                line[x] = (line[x] + a) & 255
            elif ftype == 2:
                line[x] = (line[x] + b) & 255
            elif ftype == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, bpp)])
        prev = line
    return width, height, rows


def check_png(dotplot, source):
    rsvg = shutil.which("rsvg-convert")
    if rsvg is None:
        print("SKIPPED: rsvg-convert not found (Debian package librsvg2-bin); the PNG rendering is not tested")
        sys.exit(SKIP)
    fixture = os.path.join(source, "tests/data/dotplot_small.psl")
    svg = run([dotplot, fixture]).stdout
    root = ET.fromstring(svg)
    with tempfile.TemporaryDirectory() as d:
        svg_path, png_path = os.path.join(d, "plot.svg"), os.path.join(d, "plot.png")
        with open(svg_path, "wb") as f:
            f.write(svg)
        r = subprocess.run([rsvg, "-o", png_path, svg_path], capture_output=True, timeout=60)
        check(r.returncode == 0 and r.stderr == b"", f"rsvg-convert: status {r.returncode}: {r.stderr!r}")
        if r.returncode != 0:
            return
        with open(png_path, "rb") as f:
            width, height, rows = png_pixels(f.read())
    check((width, height) == (int(float(root.get("width"))), int(float(root.get("height")))),
          f"PNG is {width}x{height}, the SVG {root.get('width')}x{root.get('height')}")
    if rows is None:
        return

    def near(colour, x, y):
        best = min(sum((p - q) ** 2 for p, q in zip(rows[yy][xx], colour))
                   for yy in range(max(0, y - 1), min(height, y + 2)) for xx in range(max(0, x - 1), min(width, x + 2)))
        return best < 60 ** 2

    # The middle of every segment is drawn in its strand's colour.
    for gid, colour in (("forward", FORWARD_RGB), ("reverse", REVERSE_RGB)):
        for x1, y1, x2, y2 in lines_of(group(root, gid)):
            x, y = int((x1 + x2) / 2), int((y1 + y2) / 2)
            check(near(colour, x, y), f"{gid} segment ({x1},{y1})-({x2},{y2}) not drawn at ({x},{y})")
    counts = {c: sum(1 for row in rows for p in row if sum((a - b) ** 2 for a, b in zip(p, c)) < 40 ** 2)
              for c in (FORWARD_RGB, REVERSE_RGB)}
    check(counts[FORWARD_RGB] > 100 and counts[REVERSE_RGB] > 50, f"coloured pixels: {counts}")


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("svg", "png"):
        print(__doc__)
        return 2
    mode, dotplot, kofa, source = sys.argv[1:]
    if mode == "svg":
        check_known_plot(dotplot, os.path.join(source, "tests/data/dotplot_small.psl"))
        check_errors(dotplot)
        check_kofa_example(dotplot, kofa, source)
    else:
        check_png(dotplot, source)
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print(f"ok: kofa-dotplot {mode} checks")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
