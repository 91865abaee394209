#!/bin/sh
# Runs check_formats.py MODE with a Python 3 that can run it: for the Biopython checks, the first
# of python3 and /usr/bin/python3 (Debian's, where python3-biopython installs) that imports Bio.
# Exit status 77 (skipped) when there is none.
mode=$1 kofa=$2 source=$3
for py in python3 /usr/bin/python3; do
    command -v "$py" >/dev/null 2>&1 || continue
    if [ "$mode" = biopython ] && ! "$py" -c 'import Bio' >/dev/null 2>&1; then continue; fi
    exec "$py" "$source/tests/formats/check_formats.py" "$mode" "$kofa" "$source"
done
need=python3
[ "$mode" = biopython ] && need="python3 with Biopython (Debian package python3-biopython)"
echo "SKIPPED: $need not found, the $mode checks do not run"
exit 77
