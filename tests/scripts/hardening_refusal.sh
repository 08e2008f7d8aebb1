#!/usr/bin/env bash
# scripts/check_hardening refuses a program built without the hardening, and names every
# property that is missing.
#
#   tests/scripts/hardening_refusal.sh SOURCE_DIR C_COMPILER
set -u
src=$1
cc=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#include <stdio.h>\n#include <string.h>\nint main(int argc, char** argv) {\n    char name[16];\n    strcpy(name, argv[0]);\n    puts(name);\n    return argc - 1;\n}\n' >"$work/unhardened.c"
# Each weakness asked for explicitly, whatever the compiler's and the linker's defaults.
if ! "$cc" -O2 -U_FORTIFY_SOURCE -fno-stack-protector -fno-pie -no-pie -Wl,-z,lazy,-z,norelro,-z,execstack \
    "$work/unhardened.c" -o "$work/unhardened" 2>"$work/cc.log"; then
    cat "$work/cc.log"
    echo "cannot build the unhardened program"
    exit 1
fi
out=$(bash "$src/scripts/check_hardening" --static --symbols --fortified "$work/unhardened" 2>&1)
status=$?
if [ $status -ne 1 ]; then echo "check_hardening ended with status $status on an unhardened program: $out"; exit 1; fi
failed=0
for missing in "not position-independent (ELF type is not DYN)" "not flagged PIE (no PIE in FLAGS_1)" \
    "no BIND_NOW (neither FLAGS BIND_NOW nor FLAGS_1 NOW)" "no GNU_RELRO segment" \
    "executable stack (GNU_STACK has the E flag)" "not static: it names a program interpreter" \
    "no stack protector (neither __stack_chk_fail nor __stack_chk_guard)" "no fortified call (no __*_chk symbol)"; do
    case "$out" in
        *"MISSING: $missing"*) ;;
        *) echo "not reported: $missing"; failed=1 ;;
    esac
done
if [ $failed -ne 0 ]; then echo "check_hardening said: $out"; exit 1; fi
echo "refused with: $(grep -c 'MISSING:' <<<"$out") properties missing"
