#!/usr/bin/env bash
# Writes the Octave package DIR/NAME-VERSION.tar.gz (DIR: build/dist unless
# given) from the source tree: its module sources, help files and the
# package's own files. Source folders are copied whole, so files added to
# them later are packaged without a list to keep up to date.
set -euo pipefail
cd "$(dirname "$0")/.."
out_dir=$(realpath -m "${1:-build/dist}")

name=$(sed -n 's/^Name: //p' packaging/DESCRIPTION.in)
version=$(head -n 1 VERSION)
grep -q "^Summary of changes in $name $version\$" packaging/NEWS ||
  { echo "packaging/NEWS has no entry for $name $version" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
package="$stage/$name-$version"
mkdir -p "$package/inst" "$package/src"

sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -u +%F)/" packaging/DESCRIPTION.in > "$package/DESCRIPTION"
cp LICENSE "$package/COPYING"
cp packaging/INDEX packaging/NEWS "$package/"
cp -r packaging/inst/. "$package/inst/"
# The guides; pkg install puts them in the package's doc folder.
mkdir -p "$package/doc"
cp docs/*.md "$package/doc/"
cp packaging/src/Makefile cmake/mex_exports.map "$package/src/"
# Sources keep their folders: they include each other by path from the root.
# Module help files travel with their sources; the Makefile installs them.
for folder in sampler port port/driver host; do
  mkdir -p "$package/src/$folder"
  find "$folder" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.m' \) -exec cp {} "$package/src/$folder/" \;
done

mkdir -p "$out_dir"
tar -C "$stage" -czf "$out_dir/$name-$version.tar.gz" "$name-$version"
echo "$out_dir/$name-$version.tar.gz"
