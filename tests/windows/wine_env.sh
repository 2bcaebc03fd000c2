# Sourced by the Windows test scripts: a private, headless wine. Usage:
#   . wine_env.sh BUILD_DIR
# Sets WINE (the loader command) and WINEPREFIX: VORK_WINEPREFIX when set,
# else wineprefix beside BUILD_DIR (build/wineprefix for the presets: the
# 32- and 64-bit builds share it, as a prefix takes over 1 GB). wine_ready
# checks that wine can start and fails with the reason when it cannot.
wine_build_dir=$(cd "$1" && pwd)
export WINEPREFIX="${VORK_WINEPREFIX:-$(dirname "$wine_build_dir")/wineprefix}"
export WINEDEBUG=-all
export DISPLAY=
unset WAYLAND_DISPLAY
# No Mono or Gecko: console programs need neither, and their installers
# would ask for a display.
export WINEDLLOVERRIDES="mscoree=;mshtml="
WINE=${WINE:-wine}

# Creates the prefix on first use; 0 when wine runs programs, else 1 with
# a message on standard error.
wine_ready() {
    if ! command -v "$WINE" >/dev/null 2>&1; then
        echo "wine is not installed ($WINE not found): the Windows tests cannot run" >&2
        echo "install it with: bash scripts/deps_windows.sh" >&2
        return 1
    fi
    mkdir -p "$(dirname "$WINEPREFIX")"
    # One creation of the prefix at a time, when both builds test at once.
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            if ! timeout 300 wineboot --init </dev/null >"$WINEPREFIX.log" 2>&1; then
                echo "wine cannot start: wineboot --init failed for $WINEPREFIX" >&2
                tail -20 "$WINEPREFIX.log" >&2
                exit 1
            fi
        fi
    ) 9>"$WINEPREFIX.lock" || return 1
    return 0
}

# Runs a Windows program under wine: wine_run EXE ARGS... (exit status is the
# program's).
wine_run() {
    "$WINE" "$@" </dev/null
}
