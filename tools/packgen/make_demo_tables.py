#!/usr/bin/env python3
"""Writes assets/drg-demo/: a small synthetic Thai DRG table set of our own,
laid out like the real table folder (source/, derived/, f1/), for the demo
and for tests that need a real-looking grouper pack. The codes are real code
spellings, but every attribute, weight and rule row is made up: a grouping
made with it is demo-only.

Run from the repository root: python3 tools/packgen/make_demo_tables.py
"""
import csv
import io
import os
import struct

OUT = os.path.join("assets", "drg-demo")


def dbf(path, fields, rows, version=0x03, backlink=False):
    """fields: (name, type, length, decimals); rows: lists of Python values."""
    header_len = 32 + 32 * len(fields) + 1 + (263 if backlink else 0)
    record_len = 1 + sum(f[2] for f in fields)
    out = bytearray()
    out += struct.pack("<BBBBIHH20x", version, 121, 1, 1, len(rows), header_len, record_len)
    out[29] = 0x7C  # code page 874
    for name, ftype, length, dec in fields:
        out += struct.pack("<11sc4xBB14x", name.encode(), ftype.encode(), length, dec)
    out += b"\x0d"
    if backlink:
        out += b"\x00" * 263
    for row in rows:
        out += b" "
        for (name, ftype, length, dec), value in zip(fields, row):
            if ftype == "C":
                cell = value.encode("cp874") if isinstance(value, str) else value
                cell = cell.ljust(length, b" ")
            elif ftype == "L":
                cell = (b"T" if value else b"F") if value is not None else b" "
            elif value is None:
                cell = b" " * length
            elif dec:
                cell = ("%.*f" % (dec, value)).rjust(length).encode()
            else:
                cell = str(value).rjust(length).encode()
            assert len(cell) == length, (name, value)
            out += cell
    out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)


def write_csv(path, header, rows, bom=False, quote_header=False):
    buf = io.StringIO()
    if quote_header:
        buf.write(",".join('"%s"' % h for h in header) + "\n")
    else:
        buf.write(",".join(header) + "\n")
    w = csv.writer(buf, lineterminator="\n", quoting=csv.QUOTE_MINIMAL)
    for r in rows:
        w.writerow(r)
    with open(path, "w", encoding="utf-8", newline="") as f:
        if bom:
            f.write("\ufeff")
        f.write(buf.getvalue())


NBSP = "\u00a0"

# code, mdc, pdc, cc, maincc, dclmain, sex, accpdx, agemin, agemax, mosdx, desc
ICD10 = [
    ("A090", "06", "6G", False, "A090", "", "", "Y", 0, 124, 0, "Gastroenteritis and colitis of infectious origin"),
    ("A150", "04", "4A", True, "A150", "", "", "Y", 0, 124, 0, "Tuberculosis of lung"),
    ("A170", "01", "1A", True, "A170", "", "", "Y", 0, 124, 0, "Tuberculous meningitis"),
    ("A510", "12", "12B", False, "A510", "", "", "Y", 0, 124, 0, "Primary genital syphilis"),
    ("A510", "13", "13B", False, "A510", "", "", "Y", 0, 124, 0, "Primary genital syphilis"),
    ("E119", "10", "10A", True, "E119", "", "", "Y", 0, 124, 0, "Type 2 diabetes mellitus without complications"),
    ("G01", "01", "1A", True, "G01", "", "", "N", 0, 124, 0, "Meningitis in bacterial diseases classified elsewhere"),
    ("G400", "01", "1A", True, "G400", "", "", "Y", 0, 124, 1, "Localization-related idiopathic epilepsy"),
    ("G441", "01", "1B", False, "G441", "", "", "Y", 0, 124, 0, "Vascular headache, not elsewhere classified"),
    ("I10", "05", "5A", False, "I10", "", "", "Y", 0, 124, 0, "Essential (primary) hypertension"),
    ("J180", "04", "4A", True, "J189" + NBSP, "J189", "", "Y", 0, 124, 0, "Bronchopneumonia, unspecified"),
    ("J189", "04", "4A", True, "J189", "", "", "Y", 0, 124, None, "Pneumonia, unspecified"),
    ("J440", "04", "4B", True, "J440", "", "", "Y", 0, 124, 0, "Chronic obstructive pulmonary disease with acute lower respiratory infection"),
    ("K359", "06", "6A", False, "K359", "", "", "Y", 0, 124, 0, "Acute appendicitis, unspecified"),
    ("K409", "06", "6B", False, "K409", "", "", "Y", 0, 124, 0, "Unilateral or unspecified inguinal hernia, without obstruction or gangrene"),
    ("N40", "12", "12A", False, "N40", "", "M", "Y", 0, 124, 0, "Hyperplasia of prostate"),
    ("N700", "13", "13A", False, "N700", "", "F", "Y", 0, 124, 0, "Acute salpingitis and oophoritis"),
    ("O100", "14", "14B", False, "O100", "", "F", "Y", 10, 60, 0, "Pre-existing essential hypertension complicating pregnancy"),
    ("O980", "14", "14B", False, "O980", "", "F", "Y", 10, 60, 0, "Tuberculosis complicating pregnancy"),
    ("P073", "15", "15A", False, "P073", "", "", "Y", 0, 0, 0, "Other preterm infants"),
    ("R69", "30", "30A", False, "R69", "", "", "N", 0, 124, 0, "Unknown and unspecified causes of morbidity"),
    ("S0600", "21", "21A", True, "S0600", "", "", "Y", 0, 124, 0, "Concussion, without open intracranial wound"),
    # Codes of the bundled sample claims (samples/demo-claims), so that the
    # demo groups most of its admissions; attributes made up like the rest.
    ("A09", "06", "6G", False, "A090", "", "", "Y", 0, 124, 0, "Diarrhoea and gastroenteritis of presumed infectious origin"),
    ("A419", "18", "18A", True, "A419", "", "", "Y", 0, 124, 0, "Sepsis, unspecified"),
    ("A90", "18", "18B", True, "A90", "", "", "Y", 0, 124, 0, "Dengue fever [classical dengue]"),
    ("C180", "06", "6C", True, "C180", "", "", "Y", 0, 124, 0, "Malignant neoplasm of caecum"),
    ("C349", "04", "4C", True, "C349", "", "", "Y", 0, 124, 0, "Malignant neoplasm of bronchus or lung, unspecified"),
    ("D509", "16", "16A", True, "D509", "", "", "Y", 0, 124, 0, "Iron deficiency anaemia, unspecified"),
    ("E1165", "10", "10A", True, "E119", "", "", "Y", 0, 124, 0, "Type 2 diabetes mellitus with poor control"),
    ("E871", "10", "10B", True, "E871", "", "", "Y", 0, 124, 0, "Hypo-osmolality and hyponatraemia"),
    ("F100", "20", "20A", False, "F100", "", "", "Y", 0, 124, 0, "Mental and behavioural disorders due to use of alcohol, acute intoxication"),
    ("G409", "01", "1A", True, "G400", "", "", "Y", 0, 124, 0, "Epilepsy, unspecified"),
    ("I214", "05", "5B", True, "I214", "", "", "Y", 1, 124, 0, "Acute subendocardial myocardial infarction"),
    ("I48", "05", "5C", True, "I48", "", "", "Y", 0, 124, 0, "Atrial fibrillation and flutter"),
    ("I500", "05", "5C", True, "I500", "", "", "Y", 0, 124, 0, "Congestive heart failure"),
    ("K746", "07", "7B", True, "K746", "", "", "Y", 0, 124, 0, "Other and unspecified cirrhosis of liver"),
    ("J441", "04", "4B", True, "J440", "", "", "Y", 1, 124, 0, "Chronic obstructive pulmonary disease with acute exacerbation, unspecified"),
    ("N179", "11", "11A", True, "N179", "", "", "Y", 0, 124, 0, "Acute renal failure, unspecified"),
    ("O800", "14", "14A", False, "O800", "", "F", "Y", 10, 60, 0, "Spontaneous vertex delivery"),
    ("O820", "14", "14A", False, "O820", "", "F", "Y", 10, 60, 0, "Delivery by elective caesarean section"),
    ("P071", "15", "15A", True, "P073", "", "", "Y", 0, 0, 0, "Other low birth weight"),
    ("P220", "15", "15A", True, "P220", "", "", "Y", 0, 0, 0, "Respiratory distress syndrome of newborn"),
    ("S5250", "08", "8A", True, "S5250", "", "", "Y", 0, 124, 0, "Fracture of lower end of radius, closed"),
    ("Z511", "30", "30A", False, "Z511", "", "", "N", 0, 124, 0, "Chemotherapy session for neoplasm"),
    # Codes of the built-in mock claim set and of its fixed review answers,
    # so that a mock run groups every admission and every proposal.
    ("A499", "18", "18A", True, "A499", "", "", "Y", 0, 124, 0, "Bacterial infection, unspecified"),
    ("D611", "16", "16A", True, "D611", "", "", "Y", 0, 124, 0, "Drug-induced aplastic anaemia"),
    ("D62", "16", "16A", True, "D62", "", "", "Y", 0, 124, 0, "Acute posthaemorrhagic anaemia"),
    ("D638", "16", "16A", True, "D638", "", "", "N", 0, 124, 0, "Anaemia in other chronic diseases classified elsewhere"),
    ("E43", "10", "10B", True, "E43", "", "", "Y", 0, 124, 0, "Unspecified severe protein-energy malnutrition"),
    ("E875", "10", "10B", True, "E875", "", "", "Y", 0, 124, 0, "Hyperkalaemia"),
    ("E877", "10", "10B", True, "E877", "", "", "Y", 0, 124, 0, "Fluid overload"),
    ("I110", "05", "5C", True, "I110", "", "", "Y", 0, 124, 0, "Hypertensive heart disease with (congestive) heart failure"),
    ("I251", "05", "5D", True, "I251", "", "", "Y", 0, 124, 0, "Atherosclerotic heart disease"),
    ("I489", "05", "5C", True, "I489", "", "", "Y", 0, 124, 0, "Atrial fibrillation and atrial flutter, unspecified"),
    ("I509", "05", "5C", True, "I509", "", "", "Y", 0, 124, 0, "Heart failure, unspecified"),
    ("K219", "06", "6G", True, "K219", "", "", "Y", 0, 124, 0, "Gastro-oesophageal reflux disease without oesophagitis"),
    ("K30", "06", "6G", False, "K30", "", "", "Y", 0, 124, 0, "Dyspepsia"),
    ("K805", "07", "7A", False, "K805", "", "", "Y", 0, 124, 0, "Calculus of bile duct without cholangitis or cholecystitis"),
    ("K922", "06", "6D", True, "K922", "", "", "Y", 0, 124, 0, "Gastrointestinal haemorrhage, unspecified"),
    ("M726", "08", "8B", True, "M726", "", "", "Y", 0, 124, 0, "Necrotizing fasciitis"),
    ("N184", "11", "11A", True, "N184", "", "", "Y", 0, 124, 0, "Chronic kidney disease, stage 4"),
    ("N185", "11", "11A", True, "N185", "", "", "Y", 0, 124, 0, "Chronic kidney disease, stage 5"),
    ("R572", "18", "18A", True, "R572", "", "", "Y", 0, 124, 0, "Septic shock"),
    ("T793", "21", "21A", True, "T793", "", "", "Y", 0, 124, 0, "Post-traumatic wound infection, not elsewhere classified"),
    ("Z503", "23", "23A", False, "Z503", "", "", "Y", 0, 124, 0, "Drug rehabilitation"),
    ("Z715", "23", "23A", False, "Z715", "", "", "Y", 0, 124, 0, "Alcohol abuse counselling and surveillance"),
]

# code, orp, orptype, sex, site, procgr, proclev, mmdc, omdcs, mosproc, mosdc, moshierar, desc, drguse
PROCS = [
    ("0131", "Y", "M", "", "A", 3, 4, "01", "", 1, "", "1", "Incise cerebral meninges", True),
    ("3511", "Y", "M", "", "", 3, 5, "05", "", None, "", "", "Open valvuloplasty aortic", True),
    ("3528", "Y", "M", "", "", 3, 5, "05", "", 0, "", "", "Replace pulm valve NEC", True),
    ("4701", "Y", "M", "", "", 2, 3, "06", "13", 0, "", "", "Lap appendectomy", True),
    ("4709", "Y", "M", "", "", 2, 3, "06", "", 0, "", "", "Other appendectomy", True),
    ("5300", "Y", "M", "", "", 2, 2, "06", "", 0, "", "", "Unilat ing hernia rep NOS", True),
    ("6029", "Y", "M", "M", "", 2, 3, "12", "", 0, "", "", "Other transureth prostatec", True),
    ("6849", "Y", "M", "F", "", 3, 4, "13", "", 0, "", "", "Total abd hysterectomy NEC", True),
    ("8741", "N", "", "", "", 0, 0, "04", "", 0, "", "", "C.A.T. scan of thorax", False),
    ("9904", "N", "", "", "", 0, 0, "16", "", 0, "", "", "Packed cell transfusion", False),
    # Procedures of the sample claims.
    ("1341", "Y", "M", "", "", 3, 3, "02", "", 0, "", "", "Catarac phacoemuls/aspir", True),
    ("3722", "N", "U", "", "", 0, 0, "05", "", 0, "", "", "Left heart cardiac cath", True),
    ("3891", "N", "", "", "", 0, 0, "--", "", 0, "", "", "Arterial catheterization", False),
    ("3995", "N", "", "", "", 0, 0, "--", "", 0, "", "", "Hemodialysis", False),
    ("4516", "N", "", "", "", 0, 0, "06", "", 0, "", "", "Egd with closed biopsy", False),
    ("7359", "N", "", "F", "", 0, 0, "--", "", 0, "", "", "Oth manual assist delivery", False),
    ("7534", "N", "", "F", "", 0, 0, "--", "", 0, "", "", "Other fetal monitoring", False),
    ("8151", "Y", "M", "", "G", 4, 5, "08", "", 0, "", "", "Total hip replacement", True),
    ("8607", "N", "", "", "", 0, 0, "--", "", 0, "", "", "Insert vasc access dev", False),
    ("8703", "N", "", "", "", 0, 0, "--", "", 0, "", "", "CT of head", False),
    ("9604", "N", "", "", "", 0, 0, "--", "", 0, "", "", "Insert endotracheal tube", False),
    ("9671", "N", "", "", "", 0, 0, "04", "", 0, "", "", "Cont mech vent < 96 hrs", False),
    ("9672", "N", "", "", "", 0, 0, "04", "", 0, "", "", "Cont mech vent 96+ hrs", False),
    # Procedures of the built-in mock claim set (no effect on the grouping).
    ("0066", "N", "", "", "", 0, 0, "05", "", 0, "", "", "Perc translum coronary ang", False),
    ("3607", "N", "", "", "", 0, 0, "05", "", 0, "", "", "Ins drug-elut coronary st", False),
    ("CK006", "C", "", "", "", 0, 0, "05", "", 0, "", "", "3512 & 3528", False),
    ("CD001", "C", "", "", "", 0, 0, "06", "", 0, "", "", "5300 & 4701", False),
    ("CE022", "C", "P", "", "", 0, 0, "06", "", 0, "", "", "4709 & 5300", False),
]

# dc -> (mdc, levels, rw, name)
DCS = {
    "0101": ("01", [0, 1], 3.1, "Craniotomy"),
    "0150": ("01", [0, 1, 2], 0.9, "Seizure"),
    "0151": ("01", [0, 1], 0.6, "Headache"),
    "0450": ("04", [0, 1, 2], 1.1, "Pneumonia"),
    "0451": ("04", [0, 1], 1.0, "Chronic obstructive airway disease"),
    "0452": ("04", [0], 1.4, "Tuberculosis"),
    "0453": ("04", [0, 1], 1.3, "Respiratory neoplasm"),
    "0501": ("05", [9], 7.5, "Cardiac valve procedure"),
    "0522": ("05", [0, 1], 2.1, "Cardiac catheterisation with acute myocardial infarction"),
    "0550": ("05", [0, 1], 0.7, "Hypertension"),
    "0553": ("05", [0, 1, 2], 1.0, "Acute myocardial infarction"),
    "0554": ("05", [0, 1], 0.9, "Heart failure and arrhythmia"),
    "0601": ("06", [0, 1], 1.2, "Appendectomy"),
    "0602": ("06", [0, 1], 1.0, "Inguinal hernia procedure"),
    "0652": ("06", [0], 0.6, "Hernia"),
    "0653": ("06", [0, 1], 0.8, "Appendicitis without procedure"),
    "0657": ("06", [0, 1], 0.5, "Gastroenteritis, age over 9"),
    "0658": ("06", [0, 1], 0.4, "Gastroenteritis, age under 10"),
    "0750": ("07", [0, 1], 1.1, "Cirrhosis"),
    "0802": ("08", [0, 1], 4.0, "Hip replacement"),
    "0850": ("08", [0], 0.6, "Fracture of the forearm"),
    "1050": ("10", [0, 1], 0.8, "Diabetes"),
    "1053": ("10", [0, 1], 0.4, "Electrolyte disorder"),
    "1150": ("11", [0, 1], 0.9, "Renal failure"),
    "1201": ("12", [9], 1.3, "Transurethral prostatectomy"),
    "1250": ("12", [0], 0.6, "Male reproductive disorder"),
    "1252": ("12", [0], 0.5, "Sexually transmitted disease, male"),
    "1301": ("13", [0, 1], 1.6, "Hysterectomy"),
    "1350": ("13", [0], 0.6, "Female reproductive infection"),
    "1353": ("13", [0], 0.5, "Sexually transmitted disease, female"),
    "1450": ("14", [0], 0.5, "Vaginal delivery"),
    "1452": ("14", [0], 0.7, "Antenatal disorder"),
    "1510": ("15", [9], 2.0, "Newborn with significant procedure"),
    "1550": ("15", [0, 1], 1.5, "Preterm newborn"),
    "1650": ("16", [0, 1], 0.6, "Anaemia"),
    "1850": ("18", [0, 1, 2], 0.8, "Septicaemia"),
    "1851": ("18", [0, 1], 0.5, "Viral illness"),
    "2050": ("20", [0], 0.5, "Alcohol intoxication"),
    "2150": ("21", [0, 1], 0.6, "Injury"),
    "2414": ("24", [9], 4.0, "OR procedure group 3 or more for multiple trauma"),
    "2603": ("26", [0, 1], 1.7, "Unrelated OR procedure, class 3"),
    "2604": ("26", [0, 1], 2.6, "Unrelated OR procedure, class 4"),
    "0551": ("05", [0, 1], 0.8, "Coronary atherosclerosis"),
    "0654": ("06", [0, 1], 0.9, "Gastrointestinal haemorrhage"),
    "0751": ("07", [0, 1], 0.9, "Disorders of the biliary tract"),
    "0851": ("08", [0, 1], 1.2, "Soft tissue infection"),
    "2350": ("23", [0], 0.5, "Rehabilitation and other factors influencing health status"),
    "2650": ("26", [9], 0.0, "Principal diagnosis unacceptable"),
    "2651": ("26", [9], 0.0, "Ungroupable sex conflict"),
    "2653": ("26", [9], 0.0, "Ungroupable invalid data"),
}


# dc -> (one-day weight as a share of RW, outlier trim days at level 0) for the
# DCs added for the sample claims, so that the demo shows short-stay and
# long-stay adjustments; other DCs keep the share 1 and 10 days.
STAY = {
    "0453": (0.9, 8), "0522": (0.8, 9), "0553": (0.85, 9), "0554": (0.85, 9), "0750": (0.9, 9),
    "0802": (0.7, 12), "0850": (0.9, 6), "1053": (0.9, 8), "1150": (0.9, 9), "1450": (0.9, 5),
    "1650": (0.9, 7), "1850": (0.85, 10), "1851": (0.9, 6), "2050": (0.9, 5), "2603": (0.9, 10),
    "2604": (0.85, 12),
}


def lowest(dc):
    return min(DCS[dc][1])


def source():
    os.makedirs(os.path.join(OUT, "source"), exist_ok=True)
    dbf(os.path.join(OUT, "source", "c63i10.dbf"),
        [("CODE", "C", 6, 0), ("MDC", "C", 2, 0), ("PDC", "C", 5, 0), ("CC", "L", 1, 0),
         ("MAINCC", "C", 6, 0), ("CCROW", "N", 3, 0), ("DCLMAIN", "C", 6, 0),
         ("HIV_AX", "C", 1, 0), ("TRAUMA", "C", 1, 0), ("SEX", "C", 1, 0),
         ("ACCPDX", "C", 1, 0), ("AGEDUSE", "C", 1, 0), ("AGEMIN", "N", 3, 0),
         ("AGEMAX", "N", 3, 0), ("AGEDMIN", "N", 3, 0), ("MOSDX", "N", 1, 0)],
        [[c, m, p, cc, mcc, 0, dcl, "", "Y" if m == "21" else "", s, acc, "", amin, amax,
          0 if c != "P073" else 1, mos]
         for (c, m, p, cc, mcc, dcl, s, acc, amin, amax, mos, _) in ICD10],
        version=0x30, backlink=True)
    dbf(os.path.join(OUT, "source", "c63proc.dbf"),
        [("CODE", "C", 6, 0), ("ORP", "C", 1, 0), ("ORPTYPE", "C", 1, 0), ("SEX", "C", 1, 0),
         ("SITE", "C", 1, 0), ("PROCGR", "N", 1, 0), ("PROCLEV", "N", 2, 0),
         ("PCPART", "N", 1, 0), ("EXTLEV", "N", 1, 0), ("EXTTYPE", "C", 1, 0),
         ("MMDC", "C", 2, 0), ("OMDCS", "C", 20, 0), ("MOSPROC", "N", 1, 0),
         ("MOSDC", "C", 4, 0), ("MOSHIERAR", "C", 2, 0), ("JSSITE", "C", 1, 0),
         ("DESC", "C", 26, 0), ("DRGUSE", "L", 1, 0), ("MAYUN", "L", 1, 0)],
        [[c, orp, ot, s, site, gr, lev, 0, 0, "", mm, om, mos, mdc, hier, "", d, use, False]
         for (c, orp, ot, s, site, gr, lev, mm, om, mos, mdc, hier, d, use) in PROCS],
        version=0x30, backlink=True)
    drg_rows = []
    for dc in sorted(DCS):
        mdc, levels, rw, name = DCS[dc]
        for lv in levels:
            w = round(rw * (1 + 0.4 * (lv if lv != 9 else 0)), 4)
            share, ot = STAY.get(dc, (1.0, 10))
            drg_rows.append([mdc, dc, dc + str(lv), round(w * share, 4), w, round(2.5 + lv, 2), ot + 2 * lv,
                             0.5 if rw else 0.0, "%s, demo level %d" % (name, lv)])
    dbf(os.path.join(OUT, "source", "c63drg.dbf"),
        [("MDC", "C", 2, 0), ("DC", "C", 4, 0), ("DRG", "C", 5, 0), ("RW0D", "N", 7, 4),
         ("RW", "N", 7, 4), ("WTLOS", "N", 6, 2), ("OT", "N", 4, 0), ("MDF", "N", 4, 2),
         ("DRGNAME", "C", 84, 0)], drg_rows)
    dbf(os.path.join(OUT, "source", "c63ccex.dbf"),
        [("CC10", "C", 6, 0), ("NOTFOR10", "C", 6, 0)],
        [["E119", "E119"], ["J180", "J189"], ["J189" + NBSP, "J180"], ["J189", "J189"],
         ["J440", "J440"]], version=0x30, backlink=True)
    write_csv(os.path.join(OUT, "source", "dagger-asterisk.csv"),
              ["Dagger", "Asterisk", "PDx", "MDC"], [["A170", "G01", "G01", "01"]],
              quote_header=True)
    write_csv(os.path.join(OUT, "source", "icd-10-demo.csv"), ["ICD-10-TM2016", "Description"],
              [[c, d] for (c, *_, d) in sorted({r[0]: r for r in ICD10}.values())],
              bom=True)


def derived():
    d = os.path.join(OUT, "derived")
    os.makedirs(d, exist_ok=True)
    ages = [0, 28, 3650, 5475, 6570, 20075]
    write_csv(os.path.join(d, "age_points.csv"), ["age"], [[a] for a in ages])
    band = []
    for dc in sorted(DCS):
        levels = DCS[dc][1]
        for pcl in range(10):
            if levels == [9]:
                digit = 9
            else:
                digit = levels[min(len(levels) - 1, pcl * len(levels) // 10)]
            band.append([dc, pcl, digit])
    write_csv(os.path.join(d, "pcl_band.csv"), ["dc", "pcl", "digit"], band)
    rep = [("01", "1A", "0150", "G400"), ("01", "1B", "0151", "G441"), ("04", "4A", "0450", "A150"),
           ("04", "4B", "0451", "J440"), ("05", "5A", "0550", "I10"), ("06", "6A", "0653", "K359"),
           ("06", "6B", "0652", "K409"), ("06", "6G", "0657", "A090"), ("10", "10A", "1050", "E119"),
           ("12", "12A", "1250", "N40"), ("12", "12B", "1252", "A510"), ("13", "13A", "1350", "N700"),
           ("13", "13B", "1353", "A510"), ("15", "15A", "1550", "P073"), ("21", "21A", "2150", "S0600"),
           ("04", "4C", "0453", "C349"), ("05", "5B", "0553", "I214"), ("05", "5C", "0554", "I500"),
           ("06", "6C", "0653", "C180"), ("07", "7B", "0750", "K746"), ("08", "8A", "0850", "S5250"),
           ("10", "10B", "1053", "E871"), ("11", "11A", "1150", "N179"), ("14", "14A", "1450", "O800"),
           ("16", "16A", "1650", "D509"), ("18", "18A", "1850", "A419"), ("18", "18B", "1851", "A90"),
           ("20", "20A", "2050", "F100"), ("05", "5D", "0551", "I251"), ("06", "6D", "0654", "K922"),
           ("07", "7A", "0751", "K805"), ("08", "8B", "0851", "M726"), ("23", "23A", "2350", "Z503")]
    write_csv(os.path.join(d, "rep.csv"), ["mdc", "pdc", "dc", "code", "dc_f"],
              [[m, p, dc, code, dc] for (m, p, dc, code) in rep])
    write_csv(os.path.join(d, "dc_medical.csv"), ["pdx", "dc", "drg"], [["O100", "1452", "14520"]])
    write_csv(os.path.join(d, "crosswalk_dc.csv"), ["pdx", "sdx", "dc", "pcl"],
              [["O980", "A150", "0452", 0]])
    write_csv(os.path.join(d, "mst_proc.csv"), ["proc", "dc"], [["0131", "2414"]])
    main = [("0131", "0101"), ("8151", "0802"), ("3511", "0501"), ("3528", "0501"), ("4701", "0601"),
            ("4709", "0601"), ("5300", "0602"), ("6029", "1201"), ("6849", "1301")]
    write_csv(os.path.join(d, "main_mdc_dc.csv"), ["proc", "dc"], main)
    write_csv(os.path.join(d, "omdc_dc.csv"), ["proc", "mdc", "dc"], [["4701", "13", "1301"]])
    surg = [("01", "1A", "0131", "0101"), ("01", "1B", "0131", "0101"),
            ("05", "5A", "3511", "0501"), ("05", "5A", "3528", "0501"),
            ("06", "6A", "4701", "0601"), ("06", "6A", "4709", "0601"),
            ("06", "6A", "5300", "0602"), ("06", "6B", "4701", "0601"),
            ("05", "5B", "3722", "0522"), ("06", "6B", "5300", "0602"), ("06", "6G", "4701", "0601"),
            ("08", "8A", "8151", "0802"),
            ("12", "12A", "6029", "1201"), ("12", "12B", "6029", "1201"),
            ("15", "", "9904", "1510")]
    write_csv(os.path.join(d, "dc_surg.csv"), ["mdc", "pdc", "proc", "dc", "digit"],
              sorted([[m, p, pr, dc, lowest(dc)] for (m, p, pr, dc) in surg]))
    write_csv(os.path.join(d, "dc_surg_f.csv"), ["mdc", "pdc", "proc", "dc", "digit"],
              [["13", "13A", "6849", "1301", 0], ["13", "13B", "6849", "1301", 0]])
    age_rows = []
    for a in ages:
        if a < 3650:
            for s in "FM":
                age_rows.append(["A090", a, s, "0658", 0])
        age_rows.append(["A510", a, "F", "1353", 0])
        age_rows.append(["A510", a, "M", "1252", 0])
    write_csv(os.path.join(d, "dc_age.csv"), ["code", "age", "sex", "dc", "digit"],
              sorted(age_rows, key=lambda r: (r[0], r[1], r[2])))


def f1():
    d = os.path.join(OUT, "f1")
    os.makedirs(d, exist_ok=True)
    rows = [("0150", "E119", 2), ("0150", "J189", 3), ("0450", "E119", 2), ("0450", "G400", 1),
            ("0601", "E119", 2), ("0601", "J189", 3), ("0657", "E119", 1),
            # The mock set's raising proposals add a complication to pneumonia.
            ("0450", "I509", 2), ("0450", "K219", 1)]
    write_csv(os.path.join(d, "dcl.csv"), ["dc", "code", "dcl"], sorted(rows))


if __name__ == "__main__":
    source()
    derived()
    f1()
    with open(os.path.join(OUT, "README.md"), "w") as f:
        f.write(
            "# Demo DRG tables (synthetic)\n\n"
            "A small table set of our own in the layout of the Thai DRG 6.3 table folder,\n"
            "made by tools/packgen/make_demo_tables.py. The build makes the built-in grouper\n"
            "pack from it when KAVRIN_DRG_TABLES is not given. The codes are real code\n"
            "spellings, but every attribute, weight and rule row is made up:\n"
            "**groupings made with this pack are demo-only** and must not be used for audit.\n\n"
            "It also holds the diagnosis and procedure codes of the bundled sample claims\n"
            "(samples/demo-claims), so that the demo groups most of their admissions to a\n"
            "valid DRG; the admissions the real tables reject (age errors, an unknown\n"
            "principal code) are rejected here too.\n\n"
            "It holds as well every code of the built-in mock claim set and of its fixed\n"
            "review answers (assets/mock/fixed_mock_examples.json), so that a mock run with\n"
            "this pack groups every mock admission and every proposal, and the thirteen\n"
            "gate admissions group to a valid DRG.\n")
