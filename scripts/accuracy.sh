#!/usr/bin/env bash
# Accuracy of the full chain (extract, pack, unpack, verify) on a generated
# database, with the FVC protocol. Writes into the output folder:
#   db/                      the impressions and their ground truth
#   report.txt, plot.png     the library's extraction
#   report_truth.txt, plot_truth.png   the matcher alone, on ground-truth minutiae
#
#   accuracy.sh [--bin DIR] [--out DIR] [--seed S] [--fingers N] [--impressions M]
#               [--hard] [--max-eer PERCENT]
# --hard generates the impressions under hard conditions (dry and wet skin,
# uneven pressure, creases, streaked background, partial touches), whose
# EER is of the order of real prints'.
# --max-eer makes the run fail when the library's EER is above the given
# percentage (the regression guard run by the tests).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin="$here/build/native/bin"
out="$here/build/accuracy"
seed=1 fingers=100 impressions=8 max_eer="" hard=""
while [ $# -gt 0 ]; do
    case "$1" in
        --bin) bin=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        --fingers) fingers=$2; shift 2 ;;
        --impressions) impressions=$2; shift 2 ;;
        --max-eer) max_eer=$2; shift 2 ;;
        --hard) hard=--hard; shift ;;
        *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ ! -x "$bin/fpgen" ]; then
    cmake --preset native >/dev/null
    cmake --build "$here/build/native" -j"$(nproc)" --target fpgen fpaccuracy
fi
threads=$(nproc)
rm -rf "$out/db"
mkdir -p "$out"
"$bin/fpgen" --out "$out/db" --seed "$seed" --fingers "$fingers" --impressions "$impressions" $hard \
    --threads "$threads" --sheet "$out/contact_sheet.png" --sheet-fingers 4 >/dev/null
"$bin/fpaccuracy" "$out/db" --extract truth --threads "$threads" \
    --report "$out/report_truth.txt" --plot "$out/plot_truth.png" >/dev/null
"$bin/fpaccuracy" "$out/db" --threads "$threads" --report "$out/report.txt" --plot "$out/plot.png" >/dev/null
grep -E '^(accuracy|fingers|failed|EER|FMR100|genuine|impostor|minutiae)' "$out/report.txt"

if [ -n "$max_eer" ]; then
    eer=$(sed -nE 's/^EER ([0-9.]+)%.*/\1/p' "$out/report.txt")
    if [ -z "$eer" ] || ! awk -v e="$eer" -v m="$max_eer" 'BEGIN { exit !(e <= m) }'; then
        echo "EER ${eer:-?}% is above the guard of ${max_eer}%" >&2
        exit 1
    fi
fi
