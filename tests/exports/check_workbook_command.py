#!/usr/bin/python3
"""kavrin-dev workbook run as a process, its file read back by check_xlsx.py.

usage: check_workbook_command.py <kavrin-dev> <check_xlsx.py> <results.json> <scratch folder>
"""
import importlib.util
import os
import shutil
import subprocess
import sys

APPROVED, ALL, SUMMARY = "ข้อเสนอที่อนุมัติ", "ข้อเสนอทั้งหมด", "สรุป"
GROUPING_FAILED, DATA_REJECTED, PREAUDIT = "จัดกลุ่ม DRG ไม่สำเร็จ", "ข้อมูลไม่ผ่านการตรวจ", "NHSO pre-audit"

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def load_checker(path):
    spec = importlib.util.spec_from_file_location("check_xlsx", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run(tool, *args):
    return subprocess.run([tool, "workbook", *args], capture_output=True, text=True, timeout=120)


def cells(sheet):
    return {c["ref"]: c for c in sheet["cells"]}


def main(argv):
    if len(argv) != 5:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    tool, checker_path, results, scratch = argv[1:]
    checker = load_checker(checker_path)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)

    # The second proposal of WB1 ticked: it is the approved row, the other
    # one is skipped; WB2 failed grouping and the data checks.
    out = os.path.join(scratch, "summary.xlsx")
    done = run(tool, results, "--ticks", "0:1", out)
    expect(done.returncode == 0, f"workbook failed: {done.returncode} {done.stderr}")
    expect(done.stdout == out + "\n", f"standard output: {done.stdout!r}")
    if done.returncode == 0:
        book = checker.describe(out)
        sheets = {s["name"]: s for s in book["sheets"]}
        names = [s["name"] for s in book["sheets"]]
        expect(names == [APPROVED, ALL, SUMMARY, GROUPING_FAILED, DATA_REJECTED, PREAUDIT], f"sheets {names}")
        approved = cells(sheets[APPROVED])
        expect(approved.get("A2", {}).get("value") == "WB1", "approved row AN")
        expect(str(approved.get("D2", {}).get("value")).startswith("N185"), "approved row is the ticked one")
        expect("A3" not in approved, "only the ticked proposal is approved")
        expect(sheets[APPROVED]["autofilter_ref"] == "A1:M2", f"filter {sheets[APPROVED]['autofilter_ref']}")
        summary = cells(sheets[SUMMARY])
        for ref, value in {"B1": 2, "B2": 2, "B3": 1, "B5": 1, "B7": 1, "B8": 1}.items():
            expect(summary.get(ref, {}).get("value") == value, f"summary {ref}: {summary.get(ref)}")
        all_rows = cells(sheets[ALL])
        for ref in ("M2", "M3"):
            expect(all_rows.get(ref, {}).get("xml_type") == "s", f"rationale {ref} is a shared string")
        expect({all_rows.get("M2", {}).get("value"), all_rows.get("M3", {}).get("value")} ==
               {'=HYPERLINK("x")', "+1+1"}, "rationales kept as texts")
        for s in book["sheets"]:
            expect(s["formulas"] == 0, f"formulas in {s['name']}")
        expect(cells(sheets[GROUPING_FAILED]).get("A2", {}).get("value") == "WB2", "grouping failure row")

    # Refused inputs: an error, exit code 1, and no file.
    refused = [
        (["--ticks", "0-1"], 'not a tick (row:index): "0-1"'),
        (["--ticks", "0:1,x:2"], 'not a tick (row:index): "x:2"'),
        (["--ticks", "0:"], 'not a tick (row:index): "0:"'),
        ([], "usage: workbook"),
        (["--ticks", "0:1", "--colour", "red"], "unknown option --colour"),
    ]
    for extra, message in refused:
        bad = os.path.join(scratch, "refused.xlsx")
        done = run(tool, results, *extra, bad)
        expect(done.returncode == 1, f"{extra}: exit {done.returncode}")
        expect(message in done.stderr, f"{extra}: {done.stderr!r}")
        expect(not os.path.exists(bad), f"{extra}: a file was written")

    for f in failures:
        print("FAILED:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
