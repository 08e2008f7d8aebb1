#!/usr/bin/env bash
# Whole-run figures of the tool, run as a user would (non-interactive, every option on the
# command line), each beside its target, as min-max over REPEATS runs (3 by default), every run
# on the same two CPUs (BENCH_CPUS, by default the first two this process may use), as the
# targets are set for a machine of two cores:
#   - existing-mnemonic of 1, 16 and 100 validators: the whole run over as many plain OpenSSL
#     scrypt derivations (2 per validator), one plain derivation measured in a fresh `openssl kdf`
#     process right before and right after each run (their mean): the speed of a shared machine
#     drifts by a tenth or more within minutes, and the pair sees the same drift as the run;
#   - the share of system CPU time in those runs;
#   - thousands of validators (THOUSANDS, 10000 by default): generate-exit of that many exits,
#     generate-top-up-deposit of that many deposits, and check-deposit-data of that top-up file,
#     without and with --mnemonic, in seconds;
#   - on a terminal (through script(1), which keeps the time of every write): the longest wait
#     between two redraws of the progress display during a 20-validator run and during each run
#     of thousands, and whether they show an estimate of the time left;
#   - the peak resident memory of each.
#
#   bench/run_bench.sh [BUILD_DIR]     BENCH_SIZES="1 16", REPEATS=1, THOUSANDS=2000, BENCH_CPUS=0,1
#                                      override the defaults
set -euo pipefail
shopt -s inherit_errexit

build_dir=${1:-build}
sizes=${BENCH_SIZES:-"1 16 100"}
repeats=${REPEATS:-3}
thousands=${THOUSANDS:-10000}
tool="$build_dir/bin/quelvar"
timer=/usr/bin/time
if [ -z "${BENCH_CPUS:-}" ]; then
    BENCH_CPUS=$(taskset -pc $$ | sed 's/.*: //' | awk -F, '{ split($1, r, "-"); if (r[2] != "" && r[2] > r[1])
        print r[1] "," r[1] + 1; else if ($2 != "") { split($2, s, "-"); print r[1] "," s[1] } else print r[1] }')
fi
pin=(taskset -c "$BENCH_CPUS")

if [ ! -x "$tool" ]; then
    echo "run_bench: $tool is missing: run make build BUILD_DIR=$build_dir first" >&2
    exit 1
fi
tool=$(realpath "$tool")
for program in "$timer" "$(command -v openssl || true)" "$(command -v script || true)"; do
    if [ -z "$program" ] || [ ! -x "$program" ]; then
        echo "run_bench: needs /usr/bin/time (Debian 'time'), openssl and script (Debian 'bsdutils')" >&2
        exit 1
    fi
done
for n in $sizes $repeats $thousands; do
    if ! [[ "$n" =~ ^[1-9][0-9]*$ ]]; then
        echo "run_bench: BENCH_SIZES, REPEATS and THOUSANDS should hold whole numbers from 1 on. Got '$n'." >&2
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
    "${pin[@]}" openssl kdf -keylen 32 -kdfopt pass:"$KEYSTORE_PASSWORD" -kdfopt hexsalt:00112233445566778899aabbccddeeff \
        -kdfopt n:262144 -kdfopt r:8 -kdfopt p:1 -kdfopt maxmem_bytes:300000000 SCRYPT >/dev/null
    end=$(date +%s.%N)
    calc "$end - $start"
}

# One timed run of the tool with these arguments, in a fresh folder of its own where the
# command writes; prints the wall seconds and then /usr/bin/time's figures of `format`. Fails
# the bench unless the run succeeds: callers take its output in an assignment, whose failure
# stops the script (a here-string of a failed command substitution would not).
run_timed() {
    local name=$1 format=$2
    shift 2
    local folder="$work/$name"
    rm -rf "$folder"
    mkdir -p "$folder"
    local start end
    start=$(date +%s.%N)
    if ! (cd "$folder" && "${pin[@]}" "$timer" -f "$format" -o "$folder.time" "$tool" --language en \
        --non_interactive "$@" </dev/null >"$folder.out" 2>&1); then
        echo "run_bench: the run $name failed:" >&2
        tail -n 20 "$folder.out" >&2
        exit 1
    fi
    end=$(date +%s.%N)
    echo "$(calc "$end - $start") $(tail -n 1 "$folder.time")"
}

# One run of n validators into a fresh folder; prints "wall user sys peak_kib".
run_tool() {
    local n=$1 figures keystores
    figures=$(run_timed "run-$n" '%U %S %M' existing-mnemonic --mnemonic "$MNEMONIC" --validator_start_index 0 \
        --num_validators "$n" --chain mainnet --keystore_password "$KEYSTORE_PASSWORD" --folder .)
    keystores=$(find "$work/run-$n/validator_keys" -name 'keystore-*.json' | wc -l)
    if [ "$keystores" -ne "$n" ]; then
        echo "run_bench: the run of $n validators wrote $keystores keystores" >&2
        exit 1
    fi
    echo "$figures"
}

# The longest wait between two writes of a run on a terminal, and whether it showed an estimate
# of the time left: "seconds yes|no".
on_terminal() {
    local name=$1
    shift
    local folder="$work/tty-$name"
    rm -rf "$folder"
    mkdir -p "$folder"
    (cd "$folder" && script -q -T "$folder.timing" -c "$(printf '%q ' "${pin[@]}" "$tool" --language en \
        --non_interactive "$@")" "$folder.log" </dev/null >/dev/null 2>&1)
    local longest eta=no
    longest=$(awk '{ if (NR > 1 && $1 > max) max = $1 } END { printf "%.2f", max }' "$folder.timing")
    if grep -aq '<[0-9][0-9]:[0-9][0-9]\]' "$folder.log"; then eta=yes; fi
    echo "$longest $eta"
}

echo "Every run on CPUs $BENCH_CPUS. One plain OpenSSL scrypt (n=262144, r=8, p=1) in a fresh process," \
    "before and after every key-making run."
echo
declare -A ratios peaks
shares=()
for n in $sizes; do
    echo "Running $n validators, $repeats times ..."
    for ((i = 0; i < repeats; ++i)); do
        before=$(plain_scrypt)
        figures=$(run_tool "$n")
        read -r wall user sys peak <<<"$figures"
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

# Thousands of validators: their exits, a top-up deposit each, and the check of that file.
indices=$(seq -s, 0 $((thousands - 1)))
exit_args=(generate-exit --mnemonic "$MNEMONIC" --chain mainnet --validator_start_index 0
    --validator_indices "$indices" --epoch 0 --output_folder .)
top_up_args=(generate-top-up-deposit --mnemonic "$MNEMONIC" --validator_start_index 0
    --num_validators "$thousands" --amount 1 --chain mainnet --folder .)
declare -A seconds memory
echo "Running $thousands exits, top-ups and checks of the top-up file, $repeats times ..."
for ((i = 0; i < repeats; ++i)); do
    figures=$(run_timed exits %M "${exit_args[@]}")
    read -r wall peak <<<"$figures"
    seconds[exits]+="$wall "
    memory[exits]+="$(calc "$peak / 1024") "
    figures=$(run_timed top-ups %M "${top_up_args[@]}")
    read -r wall peak <<<"$figures"
    seconds[top-ups]+="$wall "
    memory[top-ups]+="$(calc "$peak / 1024") "
    deposits=$(echo "$work"/top-ups/top_up_deposits/deposit_data-*.json)
    cp "$deposits" "$work/deposits.json"
    figures=$(run_timed check %M check-deposit-data --file "$work/deposits.json" --chain mainnet)
    read -r wall peak <<<"$figures"
    seconds[check]+="$wall "
    memory[check]+="$(calc "$peak / 1024") "
    figures=$(run_timed check-mnemonic %M check-deposit-data --file "$work/deposits.json" --chain mainnet \
        --mnemonic "$MNEMONIC" --validator_start_index 0)
    read -r wall peak <<<"$figures"
    seconds[check-mnemonic]+="$wall "
    memory[check-mnemonic]+="$(calc "$peak / 1024") "
    echo "  exits $(awk '{ print $NF }' <<<"${seconds[exits]}") s, top-ups $(awk '{ print $NF }' <<<"${seconds[top-ups]}") s," \
        "check $(awk '{ print $NF }' <<<"${seconds[check]}") s, with mnemonic $(awk '{ print $NF }' <<<"${seconds[check-mnemonic]}") s"
done
echo

# The progress display on a terminal: script(1) keeps the delay before every write.
echo "Running 20 validators and the runs of thousands on a terminal ..."
declare -A waits etas
read -r "waits[keys]" "etas[keys]" <<<"$(on_terminal keys existing-mnemonic --mnemonic "$MNEMONIC" \
    --validator_start_index 0 --num_validators 20 --chain mainnet --keystore_password "$KEYSTORE_PASSWORD" --folder .)"
read -r "waits[exits]" "etas[exits]" <<<"$(on_terminal exits "${exit_args[@]}")"
read -r "waits[top-ups]" "etas[top-ups]" <<<"$(on_terminal top-ups "${top_up_args[@]}")"
read -r "waits[check]" "etas[check]" <<<"$(on_terminal check check-deposit-data --file "$work/deposits.json" --chain mainnet)"
read -r "waits[check-mnemonic]" "etas[check-mnemonic]" <<<"$(on_terminal check-mnemonic check-deposit-data \
    --file "$work/deposits.json" --chain mainnet --mnemonic "$MNEMONIC" --validator_start_index 0)"

printf '\n%-58s %-22s %s\n' figure "min-max" target
for n in $sizes; do
    printf '%-58s %-22s %s\n' "$n validators: run / ($((2 * n)) x one plain scrypt)" \
        "$(tr ' ' '\n' <<<"${ratios[$n]}" | grep . | span)" \
        "$(case $n in 1) echo '<= 0.45' ;; 16) echo '<= 0.07' ;; 100) echo '<= 0.05' ;; *) echo '-' ;; esac)"
done
printf '%-58s %-22s %s\n' "system CPU share of the runs (%)" "$(printf '%s\n' "${shares[@]}" | span)" "<= 10"
row() { printf '%-58s %-22s %s\n' "$1" "$(tr ' ' '\n' <<<"$2" | grep . | span)" "$3"; }
# The targets are set for 10,000 validators; for another count they scale with it.
scaled() { calc "$1 * $thousands / 10000"; }
row "$thousands exits, generate-exit (s)" "${seconds[exits]}" "<= $(scaled 10)"
row "$thousands top-up deposits, generate-top-up-deposit (s)" "${seconds[top-ups]}" "<= $(scaled 10)"
row "check-deposit-data of $thousands entries (s)" "${seconds[check]}" "<= $(scaled 3)"
row "check-deposit-data of $thousands entries, --mnemonic (s)" "${seconds[check-mnemonic]}" "<= $(scaled 6)"
printf '%-58s %-22s %s\n' "longest wait between progress redraws, 20 validators (s)" "${waits[keys]}" "<= 1"
for run in exits top-ups check check-mnemonic; do
    printf '%-58s %-22s %s\n' "longest wait between progress redraws, $run (s)" "${waits[$run]}" "<= 1"
done
for run in keys exits top-ups check check-mnemonic; do
    printf '%-58s %-22s %s\n' "estimate of the time left shown, $run" "${etas[$run]}" "yes"
done
for n in $sizes; do
    printf '%-58s %-22s %s\n' "peak resident memory, $n validators (MiB)" \
        "$(tr ' ' '\n' <<<"${peaks[$n]}" | grep . | span)" "-"
done
for run in exits top-ups check check-mnemonic; do row "peak resident memory, $run (MiB)" "${memory[$run]}" "-"; done
