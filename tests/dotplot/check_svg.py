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


def natural_key(name):
    """Names with their digit runs compared as numbers: contig_2 before contig_10."""
    return [(0, int(p), "") if p.isdigit() else (1, 0, p) for p in re.split(r"(\d+)", name) if p != ""]


def layout(sizes):
    """Offsets of records laid out one after the other: {name: (offset, size)}."""
    out, offset = {}, 0
    for name, size in sizes:
        out[name] = (offset, size)
        offset += size
    return out


def read_psl(path):
    """The records of a PSL file and the chunk layout, computed here from the columns: without
    the sequence files, the records stand in name order."""
    records, qsizes, tsizes = [], {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("track"):
                continue
            c = line.split("\t")
            rec = dict(strand=c[8], qname=c[9], qsize=int(c[10]), qstart=int(c[11]), qend=int(c[12]),
                       tname=c[13], tsize=int(c[14]), tstart=int(c[15]), tend=int(c[16]))
            qsizes[rec["qname"]] = rec["qsize"]
            tsizes[rec["tname"]] = rec["tsize"]
            records.append(rec)
    order = lambda sizes: layout(sorted(sizes.items(), key=lambda kv: natural_key(kv[0])))
    return records, order(qsizes), order(tsizes)


def group(root, gid):
    for g in root.iter(SVG + "g"):
        if g.get("id") == gid:
            return g
    return None


def lines_of(g):
    return [tuple(float(l.get(k)) for k in ("x1", "y1", "x2", "y2")) for l in g.iter(SVG + "line")]


def parse_label(text):
    """bp of a tick label: "0", "500 bp", "2.5 kb", "1.25 Mb"."""
    if text == "0":
        return 0
    m = re.fullmatch(r"(\d+(?:\.\d+)?) (bp|kb|Mb)", text)
    if not check(m is not None, f"tick label {text!r} has no unit"):
        return -1
    return float(m.group(1)) * {"bp": 1, "kb": 1e3, "Mb": 1e6}[m.group(2)]


def tick_map(root, gid, coordinate, chunks):
    """The linear map bp -> pixel of an axis, from the frame and the record sizes; checks that
    every tick stands at its position (restarting at 0 in each record) and that each label says
    that position, with its unit. Returns the map and the ticks as (record index, bp, pixel)."""
    frame = next(r for r in root.iter(SVG + "rect") if r.get("id") == "frame")
    total = sum(size for _, size in chunks.values())
    if coordinate == "x1":
        x0, w = float(frame.get("x")), float(frame.get("width"))
        to_px = lambda bp: x0 + bp * w / total
    else:
        y0, h = float(frame.get("y")), float(frame.get("height"))
        to_px = lambda bp: y0 + h - bp * h / total
    order = list(chunks)
    ticks, chunk, last = [], 0, -1
    for t in group(root, gid).findall(SVG + "g"):
        value = int(t.get("data-bp"))
        if value <= last:
            chunk += 1
        last = value
        text = t.find(SVG + "text")
        if text is not None:
            check(abs(parse_label(text.text) - value) <= 0.0005 * max(value, 1), f"{gid}: label {text.text} at {value} bp")
        at = float(t.find(SVG + "line").get(coordinate))
        ticks.append((chunk, value, at))
        if check(chunk < len(order), f"{gid}: more records than laid out"):
            check(value <= chunks[order[chunk]][1], f"{gid}: tick {value} past its record")
            check(abs(to_px(chunks[order[chunk]][0] + value) - at) < 0.02, f"{gid}: tick {value} of record {chunk} at {at}")
    check(chunk == len(order) - 1, f"{gid}: ticks in {chunk + 1} records, {len(order)} laid out")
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
    X, xticks = tick_map(root, "query-ticks", "x1", qchunks)
    Y, yticks = tick_map(root, "subject-ticks", "y1", tchunks)
    check(sum(1 for t in group(root, "query-ticks").iter(SVG + "text")) >= 4, "too few query tick labels")
    check(X(1) > X(0), "query positions do not grow to the right")
    check(Y(1) < Y(0), "subject positions do not grow upwards")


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
    check_no_overlap(root)


def text_box(t, default_font):
    """The box of a text element, from its position, anchor, rotation and an estimated width
    (0.62 of the font size per character)."""
    font = float(t.get("font-size", default_font))
    w = 0.62 * font * len(t.text)
    x, y = float(t.get("x")), float(t.get("y"))
    anchor = t.get("text-anchor", "start")
    lo = x - w / 2 if anchor == "middle" else x - w if anchor == "end" else x
    if "rotate(-90" in (t.get("transform") or ""):  # turned: the text runs upwards from y
        return (x - font, y - (w if anchor == "end" else w / 2 if anchor == "middle" else 0), x,
                y + (0 if anchor == "end" else w / 2 if anchor == "middle" else w))
    return (lo, y - font, lo + w, y)


def check_no_overlap(root):
    """No two record names, and no two tick labels, overlap."""
    for gid in ("query-names", "subject-names", "query-ticks", "subject-ticks"):
        g = group(root, gid)
        font = float(g.get("font-size", root.get("font-size")))
        anchor = g.get("text-anchor", "start")
        boxes = []
        for t in g.iter(SVG + "text"):
            t.set("text-anchor", t.get("text-anchor", anchor))
            boxes.append(text_box(t, font))
        for i in range(len(boxes)):
            for j in range(i + 1, len(boxes)):
                a, b = boxes[i], boxes[j]
                overlap = a[0] < b[2] - 0.01 and b[0] < a[2] - 0.01 and a[1] < b[3] - 0.01 and b[1] < a[3] - 0.01
                check(not overlap, f"{gid}: labels {i} and {j} overlap: {a} {b}")


def read_fasta_sizes(path):
    sizes, name = [], None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(">"):
                sizes.append([line[1:].replace(" ", "_").replace("\t", "_"), 0])
            elif sizes:
                sizes[-1][1] += len(line.strip())
    return [tuple(s) for s in sizes]


def check_many_records(dotplot, kofa):
    """An assembly-like comparison of 64 x 77 records: every record in file order, names and
    tick labels without overlap, the filters, and the default output read like the PSL."""
    gen = os.path.join(os.path.dirname(kofa), "kofa-gen")
    with tempfile.TemporaryDirectory() as d:
        q, s = os.path.join(d, "q.fa"), os.path.join(d, "s.fa")
        r = run([gen, "pair", "seed=3", "qlen=128000", "slen=154000", "regions=60", "minlen=300", "maxlen=900",
                 "qrecords=64", "srecords=77", "query=" + q, "subject=" + s])
        if not check(r.returncode == 0, f"kofa-gen: {r.stderr!r}"):
            return None
        psl = run([kofa, "-d", "5", q, s]).stdout
        text = run([kofa, "-d", "1", q, s]).stdout
        psl_path = os.path.join(d, "c.psl")
        with open(psl_path, "wb") as f:
            f.write(psl)
        qsizes, tsizes = read_fasta_sizes(q), read_fasta_sizes(s)
        check(len(qsizes) == 64 and len(tsizes) == 77, "generated record counts")
        r = run([dotplot, "-q", q, "-t", s, psl_path])
        if not check(r.returncode == 0, f"kofa-dotplot -q -t: {r.stderr!r}"):
            return None
        svg = r.stdout
        root = ET.fromstring(svg)
        records, _, _ = read_psl(psl_path)
        qchunks, tchunks = layout(qsizes), layout(tsizes)
        X, _ = tick_map(root, "query-ticks", "x1", qchunks)
        Y, _ = tick_map(root, "subject-ticks", "y1", tchunks)
        # Every record, in file order, also those without an alignment.
        qb = lines_of(group(root, "query-chunks"))
        tb = lines_of(group(root, "subject-chunks"))
        check(len(qb) == 63 and len(tb) == 76, f"boundaries {len(qb)} and {len(tb)}")
        for (x1, _, _, _), (name, _) in zip(qb, qsizes[1:]):
            check(abs(x1 - X(qchunks[name][0])) < 0.05, f"query boundary before {name}")
        for (_, y1, _, _), (name, _) in zip(tb, tsizes[1:]):
            check(abs(y1 - Y(tchunks[name][0])) < 0.05, f"subject boundary before {name}")
        qnames = [t.text for t in group(root, "query-names").iter(SVG + "text")]
        tnames = [t.text for t in group(root, "subject-names").iter(SVG + "text")]
        check(qnames == [n for n, _ in qsizes if n in qnames], "query names out of file order")
        check(tnames == [n for n, _ in tsizes if n in tnames], "subject names out of file order")
        check(len(qnames) >= 16 and len(tnames) >= 19, f"too few names shown: {len(qnames)}, {len(tnames)}")
        check_no_overlap(root)
        nf = sum(1 for r_ in records if r_["strand"] == "+")
        check(len(lines_of(group(root, "forward"))) == nf and len(lines_of(group(root, "reverse"))) == len(records) - nf,
              "segment counts of the 64 x 77 comparison")
        check(len(records) >= 40, f"only {len(records)} alignments in the 64 x 77 comparison")

        # The default output (with E-values) gives the same picture.
        r = run([dotplot, "-q", q, "-t", s], text)
        check(r.returncode == 0 and r.stdout == svg, f"kofa -d 1 input gives another SVG: {r.stderr!r}")
        # Filters: records by length, alignments by length and by E-value (not in PSL).
        r = run([dotplot, "-q", q, "-t", s, "-l", str(sorted(n for _, n in qsizes)[32]), psl_path])
        if check(r.returncode == 0, f"-l: {r.stderr!r}"):
            kept = len(lines_of(group(ET.fromstring(r.stdout), "query-chunks"))) + 1
            check(kept == sum(1 for _, n in qsizes if n >= sorted(n for _, n in qsizes)[32]), f"-l kept {kept} records")
        r = run([dotplot, "-a", "600", psl_path])
        if check(r.returncode == 0, f"-a: {r.stderr!r}"):
            g = ET.fromstring(r.stdout)
            got = len(lines_of(group(g, "forward"))) + len(lines_of(group(g, "reverse")))
            check(got == sum(1 for r_ in records if r_["qend"] - r_["qstart"] >= 600), f"-a kept {got} alignments")
        evalues = [float(l.split(" Ev: ")[1].split()[0]) for l in text.decode().splitlines() if l.startswith("*(")]
        limit = sorted(evalues)[len(evalues) // 2]
        r = run([dotplot, "-E", repr(limit)], text)
        if check(r.returncode == 0, f"-E: {r.stderr!r}"):
            g = ET.fromstring(r.stdout)
            got = len(lines_of(group(g, "forward"))) + len(lines_of(group(g, "reverse")))
            check(got == sum(1 for e in evalues if e <= limit), f"-E kept {got} alignments")
        r = run([dotplot, "-E", "1", psl_path])
        check(r.returncode == 1 and b"no E-values" in r.stderr, "-E on PSL input is refused")
        r = run([dotplot, "-q", s, psl_path])
        check(r.returncode == 1 and b"is not in" in r.stderr, "a record missing from the -q file is refused")
        return svg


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
        ("two sizes of one chunk", good + good.replace("\t100\t", "\t90\t"), r"line 2: record \"q\" was given"),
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


def check_png_renders(svg):
    """A large plot renders too, at its own size, with its segments in their colours."""
    root = ET.fromstring(svg)
    with tempfile.TemporaryDirectory() as d:
        svg_path, png_path = os.path.join(d, "big.svg"), os.path.join(d, "big.png")
        with open(svg_path, "wb") as f:
            f.write(svg)
        r = subprocess.run([shutil.which("rsvg-convert"), "-o", png_path, svg_path], capture_output=True, timeout=60)
        if not check(r.returncode == 0 and r.stderr == b"", f"rsvg-convert on the 64 x 77 plot: {r.stderr!r}"):
            return
        with open(png_path, "rb") as f:
            width, height, rows = png_pixels(f.read())
    check((width, height) == (int(float(root.get("width"))), int(float(root.get("height")))), "64 x 77 PNG size")
    if rows is None:
        return
    drawn = 0
    for x1, y1, x2, y2 in lines_of(group(root, "forward")):
        x, y = int((x1 + x2) / 2), int((y1 + y2) / 2)
        near = min(sum((p - q) ** 2 for p, q in zip(rows[yy][xx], FORWARD_RGB))
                   for yy in range(max(0, y - 1), min(height, y + 2)) for xx in range(max(0, x - 1), min(width, x + 2)))
        drawn += near < 90 ** 2
    check(drawn >= 0.9 * len(lines_of(group(root, "forward"))), f"only {drawn} forward segments visible")


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("svg", "png"):
        print(__doc__)
        return 2
    mode, dotplot, kofa, source = sys.argv[1:]
    if mode == "svg":
        check_known_plot(dotplot, os.path.join(source, "tests/data/dotplot_small.psl"))
        check_errors(dotplot)
        check_kofa_example(dotplot, kofa, source)
        check_many_records(dotplot, kofa)
    else:
        check_png(dotplot, source)
        big = check_many_records(dotplot, kofa)
        if big is not None:
            check_png_renders(big)
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print(f"ok: kofa-dotplot {mode} checks")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
