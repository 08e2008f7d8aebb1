#!/usr/bin/env bash
# Whole-run figures of existing-mnemonic, run as a user would (non-interactive, every option on
# the command line) for 1, 10 and 100 validators, each into its own temporary folder:
#   - seconds per validator and for the whole run;
#   - the whole run over the pure key-derivation time, 2 x n x the cost of one keystore scrypt
#     at the machine's full throughput (measured first with many derivations in one engine call);
#   - the peak resident memory of the run;
#   - one validator end to end against the same run with plain OpenSSL scrypt.
#
#   bench/run_bench.sh [BUILD_DIR]        BENCH_SIZES="1 10" overrides the numbers of validators
set -euo pipefail

build_dir=${1:-build}
sizes=${BENCH_SIZES:-"1 10 100"}
tool="$build_dir/bin/quelvar"
bench="$build_dir/bin/quelvar_bench"
timer=/usr/bin/time

for program in "$tool" "$bench"; do
    if [ ! -x "$program" ]; then
        echo "run_bench: $program is missing: run make build BUILD_DIR=$build_dir first" >&2
        exit 1
    fi
done
if [ ! -x "$timer" ]; then
    echo "run_bench: $timer is missing (Debian package 'time'; make bootstrap installs it)" >&2
    exit 1
fi
for n in $sizes; do
    if ! [[ "$n" =~ ^[1-9][0-9]*$ ]]; then
        echo "run_bench: BENCH_SIZES should hold whole numbers from 1 on. Got '$n'." >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The value of counter $2 of the benchmark whose name matches $1, run alone in a fresh process.
counter() {
    local filter=$1 name=$2 value
    value=$("$bench" --benchmark_filter="$filter" --benchmark_format=json 2>/dev/null |
        sed -n "s/^ *\"$name\": *\([0-9.eE+-]*\),\{0,1\}$/\1/p" | head -n 1)
    if [ -z "$value" ]; then
        echo "run_bench: no counter $name from the benchmark $filter" >&2
        exit 1
    fi
    echo "$value"
}

# Arithmetic on decimal numbers.
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }

# The published BIP-39 test vector mnemonic: never used for real funds.
MNEMONIC="abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"
KEYSTORE_PASSWORD="bench keystore password"

# One run of n validators into a fresh folder; sets run_seconds and run_peak_kib.
run_tool() {
    local n=$1 folder="$work/run-$1"
    rm -rf "$folder"
    mkdir -p "$folder"
    local start end
    start=$(date +%s.%N)
    if ! "$timer" -f %M -o "$folder.rss" "$tool" --language en --non_interactive existing-mnemonic \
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
    run_seconds=$(calc "$end - $start")
    run_peak_kib=$(tail -n 1 "$folder.rss")
}

# Other load only ever slows a measurement down, so the faster of two (one before the runs, one
# after) is the machine's throughput.
echo "Measuring one keystore scrypt (n=262144, r=8, p=1) at full throughput: 16 in one engine call ..."
per_key=$(counter '^BM_BatchScryptThroughput/16/' seconds_per_key)
echo "  $(calc "$per_key") s per derivation (measured again after the runs; the faster counts)"
echo

one_seconds=""
results=()
for n in $sizes; do
    run_tool "$n"
    [ "$n" -eq 1 ] && one_seconds=$run_seconds
    results+=("$n $run_seconds $run_peak_kib")
done
if [ -z "$one_seconds" ]; then
    run_tool 1
    one_seconds=$run_seconds
fi
again=$(counter '^BM_BatchScryptThroughput/16/' seconds_per_key)
per_key=$(awk "BEGIN { print ($again < $per_key) ? $again : $per_key }")
echo "One keystore scrypt at full throughput: $(calc "$per_key") s (after the runs: $(calc "$again") s)"
echo
printf '%-11s %12s %14s %12s %11s %14s\n' validators whole_s s_per_validator pure_kdf_s whole/kdf peak_rss_MiB
for result in "${results[@]}"; do
    read -r n seconds peak_kib <<<"$result"
    kdf=$(calc "2 * $n * $per_key")
    printf '%-11s %12s %14s %12s %11s %14s\n' "$n" "$seconds" "$(calc "$seconds / $n")" "$kdf" \
        "$(calc "$seconds / $kdf")" "$(calc "$peak_kib / 1024")"
done

echo
engine_two=$(counter '^BM_EngineOneKeyTwice/' seconds)
plain_two=$(counter '^BM_PlainScryptTwice/' seconds)
non_kdf=$(calc "$one_seconds - $engine_two")
plain_run=$(calc "$non_kdf + $plain_two")
echo "One validator end to end vs plain OpenSSL scrypt: $(calc "$one_seconds / $plain_run")"
echo "  whole 1-validator run                           $one_seconds s"
echo "  its two derivations through the engine          $(calc "$engine_two") s (two calls, fresh process)"
echo "  so its work besides key derivation              $non_kdf s"
echo "  two plain OpenSSL scrypt derivations            $(calc "$plain_two") s (fresh process)"
echo "  the same run with plain scrypt would take       $plain_run s"
echo "  ratio = whole run / (work besides key derivation + two plain derivations); below 1 is faster"
