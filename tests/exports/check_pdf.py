#!/usr/bin/env python3
"""Checks the report's PDF files with outside readers (qpdf, poppler).

- sample: a page of Thai text and symbols (kavrin-dev pdf-sample) passes
  qpdf --check; pdfinfo reads one A4 page of PDF 1.7; pdffonts lists the two
  embedded, unsubset CID TrueType fonts with Identity-H and a ToUnicode map
  as objects 3 and 4; each font file stream holds the built-in face byte for
  byte with Length1 its size; pdftotext gives the drawn text back (after
  NFKC: SARA AM comes back decomposed); pdftoppm renders a page with ink.
- report: the report of the export fixture (kavrin-dev report) passes qpdf
  --check and shows the title, the DRG before and after as the grouper gives
  them and the footer of an admission without HN; nothing to report writes
  no file.
- long: the long admission's report spans three pages with continuation
  headings and footers 1/3 to 3/3.
- Leaves the two images for a reader of Thai in SCRATCH: sample-200dpi-1.png
  (sample) and long-first-page-100dpi-1.png (long).

usage: check_pdf.py (sample|report|long) KAVRIN_DEV FIXTURES SCRATCH REGULAR_FONT BOLD_FONT
"""

import json
import os
import re
import struct
import subprocess
import sys
import unicodedata
import zlib


def fail(message):
    print(f"check_pdf: {message}")
    sys.exit(1)


def run(*args, stdin=None):
    done = subprocess.run(list(args), input=stdin, capture_output=True)
    if done.returncode != 0:
        fail(f"{' '.join(args)} exited {done.returncode}: {done.stderr.decode(errors='replace')}")
    return done.stdout


def text(*args, stdin=None):
    return run(*args, stdin=stdin).decode()


def nfkc(s):
    return unicodedata.normalize("NFKC", s)


def flat(s):
    """NFKC with every run of white space as one space (pdftotext joins runs)."""
    return " ".join(nfkc(s).split())


def expect(condition, message):
    if not condition:
        fail(message)


def png_has_ink(path):
    """True when the 8-bit PNG has a pixel that is not white."""
    data = open(path, "rb").read()
    expect(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    at, idat, width, height, channels = 8, b"", 0, 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            expect(depth == 8, f"{path}: bit depth {depth}")
            channels = {0: 1, 2: 3, 4: 2, 6: 4}[color]
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        if any(v != 0xFF for v in row):
            return True
        previous = row
    return False


def qpdf_check(path):
    out = text("qpdf", "--check", path)
    expect("No syntax or stream encoding errors found" in out, f"qpdf --check {path}: {out}")


def check_sample(dev, scratch, fonts):
    sample = os.path.join(scratch, "s.pdf")
    drawn = "ผู้ป่วย น้ำ ปั้น ฝั่ง ญุ ฐุ้ ฎู → Δ ▲ ▼"
    run(dev, "pdf-sample", sample, drawn)
    qpdf_check(sample)
    info = text("pdfinfo", sample)
    for key, value in (("Pages", "1"), ("Page size", "595.28 x 841.89 pts (A4)"), ("PDF version", "1.7")):
        expect(re.search(rf"^{key}:\s+{re.escape(value)}$", info, re.M), f"pdfinfo lacks {key}: {value}: {info}")
    rows = text("pdffonts", sample).splitlines()[2:]
    expect(len(rows) == 2, f"pdffonts lists {len(rows)} fonts: {rows}")
    for row, (name, number) in zip(rows, (("Laksaman", "3"), ("Laksaman-Bold", "4"))):
        cells = row.split()
        expect(cells[0] == name, f"font name {cells[0]}")
        expect(" ".join(cells[1:3]) == "CID TrueType", f"font type in {row!r}")
        expect(cells[3:9] == ["Identity-H", "yes", "no", "yes", number, "0"], f"pdffonts row {row!r}")
    for number, path in (("9", fonts[0]), ("13", fonts[1])):
        face = open(path, "rb").read()
        stream = run("qpdf", f"--show-object={number}", "--filtered-stream-data", sample)
        expect(stream == face, f"object {number} is not the embedded face {path}")
        header = text("qpdf", f"--show-object={number}", sample)
        length1 = re.search(r"/Length1 (\d+)", header)
        expect(length1 and int(length1.group(1)) == len(face), f"object {number} Length1: {header}")
    back = nfkc(text("pdftotext", sample, "-"))
    expect(back.count(nfkc(drawn)) == 2, f"pdftotext gives {back!r}")
    run("pdftoppm", "-r", "72", "-png", sample, os.path.join(scratch, "sample-72dpi"))
    expect(png_has_ink(os.path.join(scratch, "sample-72dpi-1.png")), "the rendered sample page is blank")

    marks = os.path.join(scratch, "t.pdf")
    run(dev, "pdf-sample", marks, "ผู้ป่วย น้ำ ปั้น ฐุ้")
    run("pdftoppm", "-r", "200", "-png", marks, os.path.join(scratch, "sample-200dpi"))


def regrouped(dev, fixture, scratch):
    """The fixture's results with the baselines the built-in pack gives (as an
    analysis stores them), written to SCRATCH, and kavrin-dev apply's output:
    each proposal regrouped on its own."""
    results = json.load(open(fixture))
    path = os.path.join(scratch, os.path.basename(fixture))
    json.dump(results, open(path, "w"), ensure_ascii=False)
    applied = text(dev, "apply", path)
    baselines = re.findall(r"^  baseline: DRG (\S+) RW (\S+) AdjRW (\S+)( \(not valid\))?$", applied, re.M)
    expect(len(baselines) == len(results), f"kavrin-dev apply grouped {len(baselines)} of {len(results)}: {applied}")
    for result, (drg, rw, adjrw, invalid) in zip(results, baselines):
        result.update(baseline_drg=drg, baseline_rw=float(rw), baseline_adjrw=float(adjrw), baseline_valid=not invalid)
    json.dump(results, open(path, "w"), ensure_ascii=False)
    return results, path, applied


def check_report(dev, fixtures, scratch):
    results, export, applied = regrouped(dev, os.path.join(fixtures, "report_export.json"), scratch)
    report = os.path.join(scratch, "r.pdf")
    out = text(dev, "report", export, "--ticks", "0:0", "--stamp", "20240131_093000", report)
    expect(out.startswith("wrote "), f"report printed {out!r}")
    qpdf_check(report)
    back = flat(text("pdftotext", "-raw", report, "-"))
    expect(flat("Kavrin ใบสรุปการตรวจสอบ") in back, "no title")
    footer = "AN 6700123 · HN - · Kavrin · ส่งออก 31/01/2024 · หน้า 1/1"
    expect(flat(footer) in back, f"no footer of AN 6700123: {back}")
    change = re.search(r"\[0\] change_pdx J18\.9 -> A41\.9: DRG (\S+) -> (\S+), .* AdjRW (\S+) -> (\S+) \(", applied)
    expect(change, "kavrin-dev apply gave no grouping of the change")
    before, after, adjrw_before, adjrw_after = change.groups()
    expect(before == results[0]["baseline_drg"], "the baseline is not the grouper's")
    if (before, adjrw_before) == (after, adjrw_after):
        line = f"DRG {before} AdjRW {adjrw_before} DRG และ AdjRW ไม่เปลี่ยนแปลง"
    else:
        line = f"DRG {before} → {after} AdjRW {adjrw_before} → {adjrw_after} Δ AdjRW"
    expect(flat(line) in back, f"no line {line!r}: {back}")

    nothing = os.path.join(scratch, "nothing.json")
    json.dump(results[2:], open(nothing, "w"), ensure_ascii=False)
    none_pdf = os.path.join(scratch, "none.pdf")
    if os.path.exists(none_pdf):
        os.remove(none_pdf)
    out = text(dev, "report", nothing, "--ticks", "", "--stamp", "20240131_093000", none_pdf)
    expect(out == "no report\n", f"nothing to report printed {out!r}")
    expect(not os.path.exists(none_pdf), "a file was written with nothing to report")


def check_long_report(dev, fixtures, scratch):
    long_export = os.path.join(fixtures, "long_admission.json")
    long_results = json.load(open(long_export))
    ticks = ",".join(f"0:{i}" for i in range(len(long_results[0]["suggestions"])))
    long_pdf = os.path.join(scratch, "long.pdf")
    text(dev, "report", long_export, "--ticks", ticks, "--stamp", "20240131_093000", long_pdf)
    qpdf_check(long_pdf)
    expect(re.search(r"^Pages:\s+3$", text("pdfinfo", long_pdf), re.M), "the long admission does not span three pages")
    back = flat(text("pdftotext", "-raw", long_pdf, "-"))
    expect(back.count(flat("AN 6800999 (ต่อ)")) == 2, "continuation headings")
    for k in (1, 2, 3):
        expect(flat(f"AN 6800999 · HN HN999 · Kavrin · ส่งออก 31/01/2024 · หน้า {k}/3") in back, f"footer {k}/3")
    first_page = os.path.join(scratch, "long-first-page-100dpi")
    run("pdftoppm", "-r", "100", "-f", "1", "-l", "1", "-png", long_pdf, first_page)


def main():
    if len(sys.argv) != 7 or sys.argv[1] not in ("sample", "report", "long"):
        fail(__doc__)
    mode, dev, fixtures, scratch = sys.argv[1:5]
    os.makedirs(scratch, exist_ok=True)
    if mode == "sample":
        check_sample(dev, scratch, sys.argv[5:7])
    elif mode == "report":
        check_report(dev, fixtures, scratch)
    else:
        check_long_report(dev, fixtures, scratch)
    print(f"check_pdf {mode}: ok ({scratch})")


main()
