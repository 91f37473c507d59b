#!/usr/bin/env bash
# Installs the Debian packages a target needs (as root), or prints the exact
# apt-get line to run (otherwise), then configures and builds with CMake.
# Usage: scripts/setup.sh demo|test|vm|cluster
#        scripts/setup.sh packages TARGET...   the packages of every TARGET, in
#                                              one apt-get call, and no build
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: scripts/setup.sh demo|test|vm|cluster, or packages TARGET...}
packages=(cmake make g++ octave liboctave-dev gnuplot-nox)
# Debian's Python with what the Python package builds with.
python_package=(python3 python3-pybind11 pybind11-dev python3-numpy python3-setuptools python3-venv python3-dev)
add_packages_of() {
  case "$1" in
    # Octave's plots need a font (only recommended by octave-common) and
    # Ghostscript to print PNG through gnuplot.
    demo) packages+=(fonts-freefont-otf ghostscript) ;;
    # GoogleTest and Google Benchmark; mingw-w64 and Wine for the Windows build
    # of the tests; clang and its sanitizer runtimes for the fuzz targets;
    # the Python package, pytest, and matplotlib for the timing picture.
    test) packages+=(libgtest-dev googletest libbenchmark-dev g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
                     wine wine64 clang-14 libclang-rt-14-dev "${python_package[@]}" python3-pytest python3-matplotlib) ;;
    # The emulated test PC: QEMU, Debian's kernel and its modules, busybox for
    # the guest's first process, Python for the runner, the port holder and the
    # Python package's scenarios, util-linux's runuser and the kernel's modinfo.
    vm) packages+=(qemu-system-x86 linux-image-amd64 busybox-static util-linux kmod "${python_package[@]}") ;;
    # A one-node Slurm cluster and Octave's parallel package for the cluster
    # study example.
    cluster) packages+=(slurm-wlm munge octave-parallel) ;;
    *) echo "unknown target: $1" >&2; exit 2 ;;
  esac
}
if [ "$target" = packages ]; then
  shift
  for t in "$@"; do add_packages_of "$t"; done
else
  add_packages_of "$target"
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing packages. Run:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi
[ "$target" = packages ] && exit 0

build_type=${BUILD_TYPE:-Release}
# The demo leaves an earlier choice of tests in place; tests are off by default.
tests=()
[ "$target" = test ] && tests=(-DBUILD_TESTS=ON)
cmake -S . -B build -DCMAKE_BUILD_TYPE="$build_type" "${tests[@]}" >/dev/null
cmake --build build -j "$(nproc)"
