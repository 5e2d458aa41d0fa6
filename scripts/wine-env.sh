#!/usr/bin/env bash
# The project's own 32-bit Wine prefix, headless.
#   wine-env.sh create   make the prefix if it is missing
#   wine-env.sh start    start a persistent wineserver and the Wine services
#   wine-env.sh stop     stop this prefix's server (and only this one)
# Source-able too: `. scripts/wine-env.sh` just exports the environment.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$here/build/wineprefix}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="

wine_create() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "== creating the Wine prefix $WINEPREFIX"
        mkdir -p "$(dirname "$WINEPREFIX")"
        wineboot -i </dev/null >/dev/null 2>&1
        # Top-level windows need a driver when there is no display.
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
        wineserver -k >/dev/null 2>&1 || true
    fi
}

# Services started under ctest would inherit its pipes and make every test
# wait for them to exit, so they are started here with stdio on /dev/null.
wine_start() {
    wine_create
    if ! wineserver -p </dev/null >/dev/null 2>&1; then
        echo "wine-env.sh: no wineserver could be started for $WINEPREFIX (one may be running already; 'wine-env.sh stop' ends it)" >&2
        return 1
    fi
    wine wineboot </dev/null >/dev/null 2>&1
}

wine_stop() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    case "${1:-}" in
        create) wine_create ;;
        start) wine_start ;;
        stop) wine_stop ;;
        *) echo "usage: $0 create|start|stop" >&2; exit 2 ;;
    esac
fi
