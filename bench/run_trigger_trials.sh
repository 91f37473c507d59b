#!/usr/bin/env bash
# Runs bench/trigger_trials.m with two busy processes beside it: once as this
# user (root: real-time workers) and once as nobody (no rtprio limit: normal
# workers and the not-real-time warning), each against the simulated port
# space with a trace. TRIALS sets the number of trials (default 300). Not
# part of CI: it takes about TRIALS / 7 s per run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-$PWD/build}
work=$(mktemp -d)
chmod 777 "$work"
busy=()
for _ in 1 2; do
  sh -c 'while :; do :; done' &
  busy+=($!)
done
trap 'kill "${busy[@]}"; rm -rf "$work"' EXIT

run() {  # run USER-LABEL COMMAND-PREFIX...
  local label=$1
  shift
  mkdir -p "$work/$label" && chmod 777 "$work/$label"
  echo "== $label"
  "$@" env BUILD_DIR="$build" TRIAL_DIR="$work/$label" TRIALS="${TRIALS:-300}" \
    octave-cli --no-gui --norc --no-history --quiet bench/trigger_trials.m
}
run "$(id -un)"
if [ "$(id -u)" = 0 ]; then
  run nobody runuser -u nobody --
fi
