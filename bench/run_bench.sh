#!/usr/bin/env bash
# Whole-run figures of existing-mnemonic, run as a user would (non-interactive, every option on
# the command line), each beside its target, as min-max over REPEATS runs (3 by default):
#   - 1, 16 and 100 validators: the whole run over as many plain OpenSSL scrypt derivations
#     (2 per validator), one plain derivation measured in a fresh `openssl kdf` process right
#     before and right after each run (their mean): the speed of a shared machine drifts by a
#     tenth or more within minutes, and the pair sees the same drift as the run;
#   - the share of system CPU time in the runs;
#   - on a terminal (through script(1), which keeps the time of every write): the longest wait
#     between two redraws of the progress display during a 20-validator run, and whether it
#     shows an estimate of the time left;
#   - the peak resident memory of each size.
#
#   bench/run_bench.sh [BUILD_DIR]     BENCH_SIZES="1 16" and REPEATS=1 override the defaults
set -euo pipefail

build_dir=${1:-build}
sizes=${BENCH_SIZES:-"1 16 100"}
repeats=${REPEATS:-3}
tool="$build_dir/bin/quelvar"
timer=/usr/bin/time

if [ ! -x "$tool" ]; then
    echo "run_bench: $tool is missing: run make build BUILD_DIR=$build_dir first" >&2
    exit 1
fi
for program in "$timer" "$(command -v openssl || true)" "$(command -v script || true)"; do
    if [ -z "$program" ] || [ ! -x "$program" ]; then
        echo "run_bench: needs /usr/bin/time (Debian 'time'), openssl and script (Debian 'bsdutils')" >&2
        exit 1
    fi
done
for n in $sizes $repeats; do
    if ! [[ "$n" =~ ^[1-9][0-9]*$ ]]; then
        echo "run_bench: BENCH_SIZES and REPEATS should hold whole numbers from 1 on. Got '$n'." >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
# min-max of the numbers on standard input.
span() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f-%.3f", lo, hi }'; }

# The published BIP-39 test vector mnemonic: never used for real funds.
MNEMONIC="abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"
KEYSTORE_PASSWORD="bench keystore password"

# One plain OpenSSL scrypt of the keystore's parameters in a fresh process; prints its seconds.
plain_scrypt() {
    local start end
    start=$(date +%s.%N)
    openssl kdf -keylen 32 -kdfopt pass:"$KEYSTORE_PASSWORD" -kdfopt hexsalt:00112233445566778899aabbccddeeff \
        -kdfopt n:262144 -kdfopt r:8 -kdfopt p:1 -kdfopt maxmem_bytes:300000000 SCRYPT >/dev/null
    end=$(date +%s.%N)
    calc "$end - $start"
}

# One run of n validators into a fresh folder; prints "wall user sys peak_kib".
run_tool() {
    local n=$1 folder="$work/run-$1"
    rm -rf "$folder"
    mkdir -p "$folder"
    local start end
    start=$(date +%s.%N)
    if ! "$timer" -f '%U %S %M' -o "$folder.time" "$tool" --language en --non_interactive existing-mnemonic \
        --mnemonic "$MNEMONIC" --validator_start_index 0 --num_validators "$n" --chain mainnet \
        --keystore_password "$KEYSTORE_PASSWORD" --folder "$folder" </dev/null >"$folder.out" 2>&1; then
        echo "run_bench: the run of $n validators failed:" >&2
        tail -n 20 "$folder.out" >&2
        exit 1
    fi
    end=$(date +%s.%N)
    local keystores
    keystores=$(find "$folder/validator_keys" -name 'keystore-*.json' | wc -l)
    if [ "$keystores" -ne "$n" ]; then
        echo "run_bench: the run of $n validators wrote $keystores keystores" >&2
        exit 1
    fi
    echo "$(calc "$end - $start") $(tail -n 1 "$folder.time")"
}

echo "One plain OpenSSL scrypt (n=262144, r=8, p=1) in a fresh process, before and after every run."
echo
declare -A ratios peaks
shares=()
for n in $sizes; do
    echo "Running $n validators, $repeats times ..."
    for ((i = 0; i < repeats; ++i)); do
        before=$(plain_scrypt)
        read -r wall user sys peak <<<"$(run_tool "$n")"
        after=$(plain_scrypt)
        plain=$(calc "($before + $after) / 2")
        echo "  wall $wall s, user $user s, system $sys s, peak $(calc "$peak / 1024") MiB;" \
            "plain scrypt $before s before, $after s after"
        ratios[$n]+="$(calc "$wall / (2 * $n * $plain)") "
        peaks[$n]+="$(calc "$peak / 1024") "
        shares+=("$(calc "100 * $sys / ($user + $sys)")")
    done
done
echo

# The progress display on a terminal during a 20-validator run: script(1) keeps the delay
# before every write of the program.
echo "Running 20 validators on a terminal ..."
folder="$work/tty"
mkdir -p "$folder"
script -q -T "$work/tty.timing" -c "$(printf '%q ' "$tool" --language en --non_interactive existing-mnemonic \
    --mnemonic "$MNEMONIC" --validator_start_index 0 --num_validators 20 --chain mainnet \
    --keystore_password "$KEYSTORE_PASSWORD" --folder "$folder")" "$work/tty.log" </dev/null >/dev/null 2>&1
# The longest wait between two writes from the first progress line to the last one.
longest=$(awk '{ if (NR > 1 && $1 > max) max = $1 } END { printf "%.2f", max }' "$work/tty.timing")
if grep -aq '<[0-9][0-9]:[0-9][0-9]\]' "$work/tty.log"; then eta=yes; else eta=no; fi

printf '\n%-58s %-22s %s\n' figure "min-max" target
for n in $sizes; do
    printf '%-58s %-22s %s\n' "$n validators: run / ($((2 * n)) x one plain scrypt)" \
        "$(tr ' ' '\n' <<<"${ratios[$n]}" | grep . | span)" \
        "$(case $n in 1) echo '<= 0.45' ;; 16) echo '<= 0.07' ;; 100) echo '<= 0.05' ;; *) echo '-' ;; esac)"
done
printf '%-58s %-22s %s\n' "system CPU share of the runs (%)" "$(printf '%s\n' "${shares[@]}" | span)" "<= 10"
printf '%-58s %-22s %s\n' "longest wait between progress redraws, 20 validators (s)" "$longest" "<= 1"
printf '%-58s %-22s %s\n' "estimate of the time left shown" "$eta" "yes"
for n in $sizes; do
    printf '%-58s %-22s %s\n' "peak resident memory, $n validators (MiB)" \
        "$(tr ' ' '\n' <<<"${peaks[$n]}" | grep . | span)" "-"
done
