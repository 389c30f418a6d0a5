#!/bin/sh
# A stand-in for pactl: keeps one sink's state in $FAKE_PACTL_DIR and records
# every call's arguments there, one call per line.
#   sink, mute (yes|no), volume (raw values): the state
#   fail-<command>: that command exits 1 (a set command still applies first)
#   garbage-<command>: that get command prints something unreadable
#   hold-<command>: that command creates held-<command> and waits until the
#     hold file is gone (a slow sound server), then removes held-<command>
#   finished: every call's arguments again, once that call is done
set -eu
dir="$FAKE_PACTL_DIR"
printf '%s\n' "$*" >> "$dir/calls"
arguments="$*"
trap 'printf "%s\n" "$arguments" >> "$dir/finished"' EXIT
[ "${1:-}" = "--" ] && shift
command="$1"
shift
if [ -e "$dir/hold-$command" ]; then
    : > "$dir/held-$command"
    while [ -e "$dir/hold-$command" ]; do sleep 0.02; done
    rm -f "$dir/held-$command"
fi
case "$command" in
get-default-sink)
    [ -e "$dir/fail-$command" ] && exit 1
    cat "$dir/sink" ;;
get-sink-mute)
    [ -e "$dir/fail-$command" ] && exit 1
    if [ -e "$dir/garbage-$command" ]; then echo "Stummschaltung: nein"; exit 0; fi
    echo "Mute: $(cat "$dir/mute")" ;;
get-sink-volume)
    [ -e "$dir/fail-$command" ] && exit 1
    if [ -e "$dir/garbage-$command" ]; then echo "Volume: n/a"; exit 0; fi
    line="Volume:"
    sep=""
    n=0
    for v in $(cat "$dir/volume"); do
        n=$((n + 1))
        line="$line$sep channel-$n: $v / 100% / 0.00 dB"
        sep=","
    done
    echo "$line"
    echo "        balance 0.00" ;;
set-sink-mute)
    [ "$1" = "$(cat "$dir/sink")" ] || exit 1
    case "$2" in 1) echo yes > "$dir/mute" ;; 0) echo no > "$dir/mute" ;; *) exit 1 ;; esac
    [ -e "$dir/fail-$command" ] && exit 1
    exit 0 ;;
set-sink-volume)
    [ "$1" = "$(cat "$dir/sink")" ] || exit 1
    shift
    echo "$*" > "$dir/volume"
    [ -e "$dir/fail-$command" ] && exit 1
    exit 0 ;;
*)
    exit 1 ;;
esac
