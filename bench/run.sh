#!/usr/bin/env bash
# Runs the benchmarks of a build folder and prints their ratios.
set -euo pipefail
BUILD=${1:?usage: run.sh BUILD-DIR}
"$BUILD/bench/sign_bench" --benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_report_aggregates_only=false
echo
"$BUILD/bench/reader_bench" --benchmark_min_time=0.5
echo
"$BUILD/bench/context_bench" --benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_report_aggregates_only=false
echo
"$BUILD/bench/capi_bench" --benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_report_aggregates_only=false
echo
"$BUILD/bench/compose_bench" --benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_report_aggregates_only=false
echo
"$BUILD/bench/sign_memory" 100
echo
"$BUILD/bench/verify_memory" 100
echo
"$BUILD/bench/ws_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=false
echo
"$BUILD/bench/sobre_bench" --benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_report_aggregates_only=false
echo
"$BUILD/bench/keepalive_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=false
echo
"$BUILD/bench/store_bench"
echo
"$BUILD/bench/verify_bench" 100
echo
"$BUILD/bench/intake_bench" 1000
echo
"$BUILD/bench/validate_bench" 1000
echo
"$BUILD/bench/rules_bench"
echo
"$BUILD/bench/threads_bench" 0.4
echo
# The full figures: outbox_bench 100000 100 1000000 (tens of minutes).
"$BUILD/bench/outbox_bench" 5000 10 200000
echo
bash "$(dirname "$0")/sign_batch.sh" "$BUILD/xcrypto"
