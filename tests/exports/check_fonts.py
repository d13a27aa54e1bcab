#!/usr/bin/env python3
"""Checks the derived built-in fonts with an outside reader (fontTools).

- Deriving each face again gives the same bytes as the build's file.
- fontTools parses every table of each face, every glyph included, and
  writes the face back.
- Its character map agrees with the one the program reads (kavrin-dev
  font-info --cmap), and font-info reports every shaping form and symbol
  mapped, mark forms without advance and consonant forms with the
  consonant's advance.

usage: check_fonts.py KAVRIN_DEV DERIVE_FONT FORMS SCRATCH \
           (NAME BUILT LAKSAMAN DEJAVU)...
"""

import filecmp
import io
import os
import subprocess
import sys
import tempfile

from fontTools.ttLib import TTFont


def fail(message):
    print(f"check_fonts: {message}")
    sys.exit(1)


def read_every_table(path):
    font = TTFont(path)
    for tag in font.keys():
        if tag != "GlyphOrder":
            font[tag]
    glyf = font["glyf"]
    for name in font.getGlyphOrder():
        glyf[name].expand(glyf)
    font.save(io.BytesIO())
    return font


def program_cmaps(kavrin_dev):
    out = subprocess.run([kavrin_dev, "font-info", "--cmap"], check=True, capture_output=True, text=True).stdout
    maps = {}
    for line in out.splitlines():
        name, cp, glyph = line.split()
        maps.setdefault(name, {})[int(cp[2:], 16)] = int(glyph)
    return maps


def main(argv):
    kavrin_dev, derive_font, forms, scratch = argv[1:5]
    faces = [argv[i:i + 4] for i in range(5, len(argv), 4)]
    if not faces or any(len(f) != 4 for f in faces):
        fail(__doc__)
    os.makedirs(scratch, exist_ok=True)
    maps = program_cmaps(kavrin_dev)
    info = subprocess.run([kavrin_dev, "font-info"], check=True, capture_output=True, text=True).stdout
    checks = [line for line in info.splitlines() if line.rstrip().endswith((": yes", ": no"))]
    if len(checks) != 4 * len(faces) or any(line.endswith(": no") for line in checks):
        fail("font-info reports a gap:\n" + info)
    failures = 0
    with tempfile.TemporaryDirectory(dir=scratch) as tmp:
        for name, built, laksaman, dejavu in faces:
            again = os.path.join(tmp, f"{name}.ttf")
            subprocess.run([sys.executable, derive_font, forms, laksaman, dejavu, again], check=True)
            if not filecmp.cmp(built, again, shallow=False):
                print(f"{name}: deriving again gave different bytes")
                failures += 1
            font = read_every_table(built)
            theirs = {cp: font.getGlyphID(glyph) for cp, glyph in font.getBestCmap().items()}
            ours = maps.get(name, {})
            if theirs != ours:
                differing = sorted(set(theirs.items()) ^ set(ours.items()))[:10]
                print(f"{name}: character maps differ, e.g. {differing}")
                failures += 1
            missing = [cp for cp in list(range(0xE000, 0xE926)) + [0x2192, 0x394, 0x25B2, 0x25BC]
                       if theirs.get(cp, 0) == 0]
            if missing:
                print(f"{name}: unmapped {[hex(c) for c in missing[:10]]}")
                failures += 1
            print(f"{name}: {len(theirs)} characters, {len(font.getGlyphOrder())} glyphs, "
                  f"tables {' '.join(sorted(t for t in font.keys() if t != 'GlyphOrder'))}")
    print(f"{len(faces) * 3 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
