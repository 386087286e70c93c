#!/usr/bin/env bash
# jotta_bench without a command prints its usage and fails, and starts nothing: no store is
# generated. The suite is there when asked for by name.
# Usage: usage.sh <jotta_bench binary>
set -euo pipefail
bench=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir "$root/stores"
export JOTTA_BENCH_STORE_DIR=$root/stores

status=0
timeout 60 "$bench" >"$root/out" 2>"$root/err" || status=$?
[ "$status" -eq 2 ] || { echo "status $status without a command, expected 2"; exit 1; }
grep -q '^usage: jotta_bench run' "$root/err" || { echo "no usage on stderr:"; cat "$root/err"; exit 1; }
[ ! -s "$root/out" ] || { echo "output on stdout:"; cat "$root/out"; exit 1; }

timeout 60 "$bench" --help >"$root/out"
grep -q 'jotta_bench search <store.sqlite> <text>' "$root/out" || { echo "--help: no usage"; exit 1; }

# The suite answers by name; listing it runs nothing.
timeout 60 "$bench" run --benchmark_list_tests >"$root/out"
grep -q '^BM_' "$root/out" || { echo "run --benchmark_list_tests listed nothing"; exit 1; }

[ -z "$(ls -A "$root/stores")" ] || { echo "stores were written:"; ls -A "$root/stores"; exit 1; }
echo "usage shown, nothing generated"
