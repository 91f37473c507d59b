#!/usr/bin/env bash
# Runs bench/trigger_trials.m with two busy processes beside it: as this
# user (root: real-time workers), pausing between triggers, then polling
# lptSense between them (a host thread that keeps the lock the workers need
# busy: the priority-inversion case; the goal as root is reset p99 at most
# 0.5 ms and max at most 2 ms), then spinning as long without a port call
# (the control: what a busy host thread costs by itself), and once as
# nobody (no rtprio limit: normal workers and the not-real-time warning), each against the simulated port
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

run() {  # run LABEL WAIT COMMAND-PREFIX...
  local label=$1 wait=$2
  shift 2
  mkdir -p "$work/$label" && chmod 777 "$work/$label"
  echo "== $label"
  "$@" env BUILD_DIR="$build" TRIAL_DIR="$work/$label" TRIALS="${TRIALS:-300}" TRIAL_WAIT="$wait" \
    octave-cli --no-gui --norc --no-history --quiet bench/trigger_trials.m
}
run "$(id -un)" pause
run "$(id -un)-polling" poll
run "$(id -un)-spinning" spin
if [ "$(id -u)" = 0 ]; then
  run nobody pause runuser -u nobody --
fi
