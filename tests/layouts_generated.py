#!/usr/bin/python3
"""Fails when fields/grib2_layouts.inc is not what scripts/gen_grib2_layouts.py
writes from the WMO's CSVs: someone edited the output, or the generator,
its names or the CSVs changed without the output being written again.

    layouts_generated.py SOURCE_DIR WORK_DIR CSV_FOLDER

CSV_FOLDER is the build's EDPROBE_WMO_TABLES, empty when the CSVs are not
on this machine: exit status 77 (skipped)."""

import os
import subprocess
import sys

def main():
    source, work, CSV_FOLDER = sys.argv[1], sys.argv[2], sys.argv[3]
    if not CSV_FOLDER or not os.path.isdir(CSV_FOLDER):
        print(f"{CSV_FOLDER or 'EDPROBE_WMO_TABLES'}: no CSVs here; skipped")
        return 77
    os.makedirs(work, exist_ok=True)
    made = subprocess.run([sys.executable, os.path.join(source, "scripts", "gen_grib2_layouts.py"),
                           CSV_FOLDER], capture_output=True, text=True)
    if made.returncode != 0:
        print(made.stderr)
        return 1
    with open(os.path.join(source, "fields", "grib2_layouts.inc"), encoding="utf-8") as f:
        kept = f.read()
    if kept != made.stdout:
        out = os.path.join(work, "grib2_layouts.inc")
        with open(out, "w", encoding="utf-8") as f:
            f.write(made.stdout)
        print(f"fields/grib2_layouts.inc differs from what the generator writes ({out}):\n"
              "run scripts/gen_grib2_layouts.py CSV_FOLDER > fields/grib2_layouts.inc")
        return 1
    print("fields/grib2_layouts.inc is what the generator writes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
