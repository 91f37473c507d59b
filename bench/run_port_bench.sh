#!/usr/bin/env bash
# Runs the port pulse benchmark on a built tree (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-$PWD/build} octave-cli --no-gui --norc --no-history --quiet bench/port_bench.m
