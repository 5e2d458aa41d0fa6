#!/usr/bin/env bash
# The demonstration: writes the inputs, registers the control in the
# project's Wine prefix (regsvr32) and runs demo.vbs under Wine's script
# host, under a timeout. Fails when any step fails, when the script's exit
# code is not 0, or when its output lacks the closing END (the script host
# reports no script errors of its own). The control stays registered.
#
#   run_demo.sh <XQFPEngX.dll> <inputs folder> <demo_inputs program>
#
# A demo_inputs.exe runs under Wine as well. The Wine server of the prefix
# should be running (scripts/wine-env.sh start), as for every Wine test.
set -euo pipefail
demo_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ $# -ne 3 ]; then
    echo "usage: $0 <XQFPEngX.dll> <inputs folder> <demo_inputs program>" >&2
    exit 2
fi
dll=$1
inputs=$2
tool=$3
. "$demo_dir/../wine-env.sh"
wine_create
# The stand-in readers' defaults: one simulated reader of the first family.
unset XQ_STANDIN_CONFIG XQ_STANDIN_IMAGES

mkdir -p "$inputs"
case "$tool" in
*.exe) wine "$tool" --out "$(winepath -w "$inputs")" </dev/null ;;
*) "$tool" --out "$inputs" ;;
esac

if ! wine regsvr32 /s "$(winepath -w "$dll")" </dev/null; then
    echo "== regsvr32 could not register $dll" >&2
    exit 1
fi
echo "== registered $(winepath -w "$dll")"

log="$inputs/demo.log"
status=0
timeout 300 wine cscript //nologo "$(winepath -w "$demo_dir/demo.vbs")" "$(winepath -w "$inputs")" </dev/null \
    | tr -d '\r' | tee "$log" || status=$?
if [ "$status" -ne 0 ]; then
    echo "== the demonstration failed (exit code $status)" >&2
    exit 1
fi
if [ "$(tail -n 1 "$log")" != "END" ]; then
    echo "== the demonstration stopped before its end" >&2
    exit 1
fi
