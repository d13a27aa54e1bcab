#!/usr/bin/env python3
"""Derives one built-in face of the program from a Laksaman face.

The program draws one glyph per character and places Thai marks by mapping
them to private-use characters (U+E000 to U+E925, see thai-forms). Laksaman
maps none of these; it carries the positioned variants under the WTT
private-use code points U+F700 to U+F71D instead. This script adds:

- a cmap entry for every shaping form, pointing at an existing Laksaman
  glyph chosen by the form's class and context;
- eight composite glyphs, NIKHAHIT with each tone mark above it (plain and
  moved left for the consonants with a tall right stem, ป ฝ ฟ);
- the arrow, Delta and the two triangles (U+2192, U+0394, U+25B2, U+25BC),
  copied from DejaVu Sans and scaled to Laksaman's capital height (the
  top of H).

The output depends on the inputs only: the head table's times are fixed to
the source face's creation time and nothing else carries a time.

usage: derive_font.py FORMS LAKSAMAN DEJAVU OUT
"""

import sys

from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphComponent

SYMBOLS = (0x2192, 0x0394, 0x25B2, 0x25BC)
# Consonants with a tall right stem (ป ฝ ฟ): upper marks move left.
TALL_CLASSES = (13, 14, 15)
# Consonants with a tail below the line (ฎ ฏ ฤ ฦ): lower vowels move down.
TAILED_CLASSES = (8, 17, 18)

# The WTT positioned variants that Laksaman carries.
LEFT_UPPER = {0x0E31: 0xF710, 0x0E34: 0xF701, 0x0E35: 0xF702, 0x0E36: 0xF703,
              0x0E37: 0xF704, 0x0E47: 0xF712, 0x0E4D: 0xF711}
TONE_LOW_LEFT = 0xF705    # + tone - U+0E48
TONE_LOW = 0xF70A         # + tone - U+0E48
TONE_LEFT = 0xF713        # + tone - U+0E48
LOWER_LOW = 0xF718        # + vowel - U+0E38
YO_YING_SHORT = 0xF70F
THO_THAN_SHORT = 0xF700

COPYRIGHT_ADDITION = (
    "\n\nThe arrow, Delta and triangle glyphs come from DejaVu Sans: "
    "Copyright (c) 2003 by Bitstream, Inc. All Rights Reserved. "
    "Bitstream Vera is a trademark of Bitstream, Inc. DejaVu changes are in public domain.")


def mark_source(cls, previous, mark):
    """The code point of the Laksaman glyph that draws one mark form."""
    tall = cls in TALL_CLASSES
    if 0x0E38 <= mark <= 0x0E3A:
        return LOWER_LOW + (mark - 0x0E38) if cls in TAILED_CLASSES else mark
    if 0x0E48 <= mark <= 0x0E4C:
        if previous == 0:
            return (TONE_LOW_LEFT if tall else TONE_LOW) + (mark - 0x0E48)
        return TONE_LEFT + (mark - 0x0E48) if tall else mark
    return LEFT_UPPER[mark] if tall else mark


def base_source(base):
    if base == 0x0E0D:
        return YO_YING_SHORT
    if base == 0x0E10:
        return THO_THAN_SHORT
    return base


def read_forms(path):
    forms = []
    with open(path, encoding="ascii") as f:
        for line in f:
            fields = line.split()
            if fields:
                forms.append(fields)
    return forms


def glyph_of(cmap, cp):
    name = cmap.get(cp)
    if name is None or name == ".notdef":
        raise SystemExit(f"derive_font: the source face has no glyph for U+{cp:04X}")
    return name


def add_glyph(font, name, glyph, advance):
    glyf = font["glyf"]
    if name in glyf.glyphs:
        raise SystemExit(f"derive_font: the source face already has a glyph named {name}")
    glyf.glyphs[name] = glyph
    order = font.getGlyphOrder() + [name]
    glyf.glyphOrder = order
    font.setGlyphOrder(order)
    glyph.recalcBounds(glyf)
    lsb = glyph.xMin if hasattr(glyph, "xMin") else 0
    font["hmtx"].metrics[name] = (advance, lsb)


def nikhahit_tone_glyph(font, cmap, tone, left):
    """A composite NIKHAHIT with `tone` above it; its name."""
    nikhahit = glyph_of(cmap, LEFT_UPPER[0x0E4D] if left else 0x0E4D)
    tone_glyph = glyph_of(cmap, TONE_LEFT + (tone - 0x0E48) if left else tone)
    name = f"uni0E4D{tone:04X}" + (".left" if left else "")
    if name in font["glyf"].glyphs:
        return name
    glyph = Glyph()
    glyph.numberOfContours = -1
    glyph.components = []
    for part in (nikhahit, tone_glyph):
        component = GlyphComponent()
        component.glyphName = part
        component.x = 0
        component.y = 0
        component.flags = 0x4  # ROUND_XY_TO_GRID
        glyph.components.append(component)
    add_glyph(font, name, glyph, 0)
    return name


def cap_height(face):
    """The top of the capital H (DejaVu's OS/2 table is too old to state it)."""
    glyf = face["glyf"]
    glyph = glyf[glyph_of(face.getBestCmap(), ord("H"))]
    glyph.recalcBounds(glyf)
    return glyph.yMax


def copy_symbol(font, dejavu, cp):
    """`cp` from DejaVu Sans, scaled to the face's capital height; its name."""
    source_name = glyph_of(dejavu.getBestCmap(), cp)
    scale = cap_height(font) / cap_height(dejavu)
    pen = TTGlyphPen(None)
    dejavu.getGlyphSet()[source_name].draw(TransformPen(pen, (scale, 0, 0, scale, 0, 0)))
    advance = round(dejavu["hmtx"][source_name][0] * scale)
    name = f"uni{cp:04X}"
    add_glyph(font, name, pen.glyph(), advance)
    return name


def unicode_subtables(font):
    return [t for t in font["cmap"].tables
            if t.platformID == 0 or (t.platformID == 3 and t.platEncID in (1, 10))]


def main(argv):
    if len(argv) != 5:
        raise SystemExit(__doc__)
    forms_path, laksaman_path, dejavu_path, out_path = argv[1:]
    font = TTFont(laksaman_path, recalcBBoxes=True, recalcTimestamp=False)
    dejavu = TTFont(dejavu_path)
    cmap = font.getBestCmap()
    font.getGlyphOrder()  # read the names before any glyph is added

    added = {}
    for fields in read_forms(forms_path):
        kind, form = fields[0], int(fields[1], 16)
        if kind == "mark":
            cls, previous, mark = int(fields[2]), int(fields[4], 16), int(fields[5], 16)
            added[form] = glyph_of(cmap, mark_source(cls, previous, mark))
        elif kind == "nikhahit":
            cls, tone = int(fields[2]), int(fields[4], 16)
            added[form] = nikhahit_tone_glyph(font, cmap, tone, cls in TALL_CLASSES)
        elif kind == "base":
            added[form] = glyph_of(cmap, base_source(int(fields[2], 16)))
        else:
            raise SystemExit(f"derive_font: unknown form line {' '.join(fields)}")
    if len(added) != 0xE925 - 0xE000 + 1:
        raise SystemExit(f"derive_font: {len(added)} forms instead of 2342")
    for cp in SYMBOLS:
        if cp in cmap:
            raise SystemExit(f"derive_font: the source face already maps U+{cp:04X}")
        added[cp] = copy_symbol(font, dejavu, cp)

    for table in unicode_subtables(font):
        table.cmap.update(added)

    for record in font["name"].names:
        if record.nameID == 0:
            record.string = record.toUnicode() + COPYRIGHT_ADDITION
    font["OS/2"].recalcUnicodeRanges(font)
    head = font["head"]
    head.modified = head.created
    font.save(out_path)


if __name__ == "__main__":
    main(sys.argv)
