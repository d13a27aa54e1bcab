#!/usr/bin/python3
"""Prints what an xlsx workbook holds, as JSON, for people and for tests.

For every sheet, in workbook order: its name, the frozen pane, the
autofilter range, the column widths and hidden columns, the row heights, the
number of formula cells, and each cell with its type (as openpyxl reads it
and as the XML stores it), value, number format and font. Reads with
openpyxl (python3-openpyxl) and, for the raw XML facts, with zipfile.

usage: check_xlsx.py <workbook.xlsx>
"""
import json
import math
import posixpath
import sys
import zipfile
import xml.etree.ElementTree as ET

import openpyxl

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
PKG_REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"


def raw_sheets(path):
    """(name, facts) of every sheet from the XML itself."""
    with zipfile.ZipFile(path) as z:
        workbook = ET.fromstring(z.read("xl/workbook.xml"))
        rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
        targets = {r.get("Id"): r.get("Target") for r in rels.iter(PKG_REL + "Relationship")}
        out = []
        for sheet in workbook.iter(MAIN + "sheet"):
            target = targets[sheet.get(REL + "id")]
            part = target.lstrip("/") if target.startswith("/") else posixpath.join("xl", target)
            root = ET.fromstring(z.read(part))
            cells = {c.get("r"): c.get("t", "n") for c in root.iter(MAIN + "c")}
            formulas = sum(1 for _ in root.iter(MAIN + "f"))
            filt = root.find(MAIN + "autoFilter")
            out.append((sheet.get("name"), {
                "xml_types": cells,
                "formulas": formulas,
                "autofilter_ref": filt.get("ref") if filt is not None else None,
            }))
        return out


def plain(value):
    if isinstance(value, float) and not math.isfinite(value):
        return repr(value)
    return value


def describe(path):
    raw = raw_sheets(path)
    wb = openpyxl.load_workbook(path)
    sheets = []
    for ws, (raw_name, facts) in zip(wb.worksheets, raw):
        assert ws.title == raw_name, (ws.title, raw_name)
        columns = {}
        for letter, dim in sorted(ws.column_dimensions.items()):
            if dim.width is not None or dim.hidden:
                # openpyxl groups equal neighbours; list each column it covers.
                for index in range(dim.min or 0, (dim.max or 0) + 1):
                    if index == 0:
                        continue
                    name = openpyxl.utils.get_column_letter(index)
                    columns[name] = {"width": dim.width, "hidden": bool(dim.hidden)}
        rows = {str(i): dim.height for i, dim in sorted(ws.row_dimensions.items()) if dim.height is not None}
        cells = []
        for row in ws.iter_rows():
            for c in row:
                if c.coordinate not in facts["xml_types"]:
                    continue
                cells.append({
                    "ref": c.coordinate,
                    "type": c.data_type,
                    "xml_type": facts["xml_types"][c.coordinate],
                    "value": plain(c.value),
                    "number_format": c.number_format,
                    "font": c.font.name,
                    "size": c.font.sz,
                    "bold": bool(c.font.b),
                    "wrap": bool(c.alignment.wrap_text),
                })
        sheets.append({
            "name": ws.title,
            "freeze_panes": ws.freeze_panes,
            "auto_filter": ws.auto_filter.ref,
            "autofilter_ref": facts["autofilter_ref"],
            "columns": columns,
            "row_heights": rows,
            "formulas": facts["formulas"],
            "cells": cells,
        })
    return {"sheets": sheets}


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    json.dump(describe(argv[1]), sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
