#!/usr/bin/env bash
# The set-up refuses a BLS library tarball whose integrity does not match, and builds nothing.
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'not the pinned tarball' | gzip >"$work/tampered.tgz"
out=$(QUELVAR_BLST_TARBALL="$work/tampered.tgz" "$src/scripts/bootstrap" "$work/build" 2>&1)
status=$?
if [ $status -eq 0 ]; then echo "bootstrap accepted a tampered tarball"; exit 1; fi
case "$out" in
    *"integrity check FAILED"*) ;;
    *) echo "no integrity message in: $out"; exit 1 ;;
esac
if [ -e "$work/build/_deps/blst/lib/libblst.a" ]; then echo "a library was built"; exit 1; fi
echo "refused with: $(printf '%s' "$out" | head -1)"
