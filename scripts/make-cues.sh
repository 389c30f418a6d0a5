#!/usr/bin/env bash
# Generates Quillo's three sound cues (our own synthesised tones) into
# src/Quillo/App/Resources/Cues: sox synthesises each one as WAV, lame encodes it
# as MP3. Run it again only to change the sounds; the MP3 files are committed.
#   cue-01  ready       a short rising blip
#   cue-02  cancel      a short falling blip
#   cue-03  completion  a soft two-note chime
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/src/Quillo/App/Resources/Cues"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

synth() { # name, then sox synth arguments
    local name="$1"
    shift
    sox -n -r 44100 -c 1 -b 16 "$work/$name.wav" "$@"
    lame --quiet --noreplaygain -b 96 "$work/$name.wav" "$out/$name.mp3"
}

synth cue-01 synth 0.12 sine 660:990 fade h 0.008 0.12 0.05 gain -9
synth cue-02 synth 0.16 sine 620:360 fade h 0.008 0.16 0.08 gain -10
sox -n -r 44100 -c 1 -b 16 "$work/a.wav" synth 0.09 sine 784 fade h 0.005 0.09 0.04 gain -11
sox -n -r 44100 -c 1 -b 16 "$work/b.wav" synth 0.22 sine 1175 fade h 0.005 0.22 0.16 gain -12
sox "$work/a.wav" "$work/b.wav" "$work/cue-03.wav"
lame --quiet --noreplaygain -b 96 "$work/cue-03.wav" "$out/cue-03.mp3"
ls -l "$out"
