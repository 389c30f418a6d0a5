#!/bin/sh
# Runs a test program inside a session bus of its own with the accessibility
# bus started on it, so the user's desktop is never involved. When the buses
# cannot be started, the program runs without the marker variable and its
# accessibility tests skip.
set -u
program="$1"
shift
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS QUILLO_PRIVATE_ACCESSIBILITY_BUS

launcher=/usr/libexec/at-spi-bus-launcher
registry=/usr/libexec/at-spi2-registryd
if ! command -v dbus-run-session >/dev/null 2>&1 || [ ! -x "$launcher" ] || [ ! -x "$registry" ]; then
    echo "with-accessibility-bus: dbus-run-session or at-spi2-core is missing" >&2
    DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" "$program" "$@"
    exit $?
fi
# The launcher and the registry run under this script, so they end with the
# run instead of outliving the private bus.
dbus-run-session -- sh -c '
    launcher="$1"; registry="$2"; program="$3"; shift 3
    # Without a display the launcher does not publish its address on the X
    # root window, where every other program on this display (other tests
    # running beside this one) would find it and lose it when this run ends.
    env -u DISPLAY -u WAYLAND_DISPLAY "$launcher" --launch-immediately >/dev/null 2>&1 &
    bus=$!
    address=""
    for attempt in $(seq 1 100); do
        address=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
            org.a11y.Bus.GetAddress 2>/dev/null | tr -d " ")
        [ -n "$address" ] && break
        sleep 0.1
    done
    if [ -z "$address" ]; then
        echo "with-accessibility-bus: the accessibility bus did not start" >&2
        "$program" "$@"
        rc=$?
    else
        "$registry" >/dev/null 2>&1 &
        registryd=$!
        QUILLO_PRIVATE_ACCESSIBILITY_BUS=1 "$program" "$@"
        rc=$?
        kill "$registryd" 2>/dev/null
        wait "$registryd" 2>/dev/null
    fi
    kill "$bus" 2>/dev/null
    wait "$bus" 2>/dev/null
    exit "$rc"' sh "$launcher" "$registry" "$program" "$@"
