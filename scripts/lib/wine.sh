# Wine, one server per script.
# shellcheck shell=bash

# wine_start LOADER PREFIX [ARCH]: the Wine of LOADER (wine64, or the i386
# loader with ARCH win32) in the prefix PREFIX, for the rest of the script.
# It exports WINEPREFIX and the settings every program needs (no debug
# output; no Mono or Gecko, whose setup is slow and which nothing here uses),
# makes the prefix if it is not there yet, then starts one Wine server and
# Wine's services for the script. Each program then starts in hundredths of a
# second; a server that ends with its last program would make each program
# start Wine's services afresh (seconds), and those services would hold its
# output open, keeping CTest waiting. At the script's exit the server is
# stopped and waited for, so nothing is left running.
wine_start() {
    local loader="$1" start
    export WINEPREFIX="$2" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    if [ -n "${3:-}" ]; then export WINEARCH="$3"; else unset WINEARCH; fi
    WINESERVER="$(dirname "$loader")/wineserver"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        start=$SECONDS
        if ! timeout 600 "$loader" wineboot --init </dev/null; then
            echo "$loader could not make a Wine prefix in $WINEPREFIX" >&2
            return 1
        fi
        timeout 60 "$WINESERVER" -w || true
        echo "== Wine prefix $WINEPREFIX made in $((SECONDS - start)) s"
    fi
    local server
    server="$(printf '%q' "$WINESERVER")"
    at_exit "$server -k 2>/dev/null; timeout 60 $server -w"
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    if ! timeout 120 "$loader" wineboot </dev/null >/dev/null 2>&1; then
        echo "$loader could not start Wine in $WINEPREFIX" >&2
        return 1
    fi
}
