#!/usr/bin/env bash
# The port modules on the kernel's real drivers: builds the modules, the
# driver library and the Python package, then boots the host's kernel in QEMU and runs the
# scenarios of tests/vm there. Fails, never skips, when no kernel or QEMU is
# installed (scripts/setup.sh vm installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh vm
# The Python scenarios run the package from the build tree's venv (make
# test's, unless the sources changed since).
scripts/python_venv.sh --if-stale
started=$(date +%s)
python3 tests/vm/run_vm_tests.py "$PWD" "$PWD/build"
echo "test-vm: $(( $(date +%s) - started )) s in all"
