#!/bin/sh
# Runs a test program inside a session bus of its own, with a new unlocked
# keyring in a temporary home, so the user's keyring is never touched. When no
# private Secret Service can be started, the program runs without the marker
# variable and its Secret Service tests skip.
set -u
program="$1"
shift
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS QUILLO_PRIVATE_SECRET_SERVICE

if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" "$program" "$@"
    exit $?
fi
# The daemon runs in the foreground under this script, so it ends with the
# run instead of outliving the private bus.
dbus-run-session -- sh -c '
    program="$1"; shift
    printf "test-keyring" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    daemon=$!
    ready=0
    for attempt in $(seq 1 50); do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
            ready=1
            break
        fi
        sleep 0.1
    done
    if [ "$ready" = 1 ]; then
        QUILLO_PRIVATE_SECRET_SERVICE=1 "$program" "$@"
    else
        "$program" "$@"
    fi
    rc=$?
    kill "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
    exit "$rc"' sh "$program" "$@"
