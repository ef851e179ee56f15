#!/usr/bin/env bash
# main-job.sh refuses what it does not run, before it builds or boots
# anything: an unknown argument (a typo of --fresh among them), --fresh
# or --stock without --shell, and --shell with --secure-boot, each with its reason and
# exit status 2.
set -uo pipefail
job=$(dirname "$0")/../../scripts/main-job.sh
failed=0
expect_refusal() {
  local says=$1
  shift
  local out rc
  out=$(timeout 20 bash "$job" "$@" 2>&1)
  rc=$?
  if [ "$rc" = 2 ] && grep -q -- "$says" <<<"$out"; then
    echo "PASS main-job.sh $* is refused: $says"
  else
    echo "FAIL main-job.sh $* (exit $rc): $out"
    failed=1
  fi
}
expect_refusal 'unknown argument: --frsh' --shell --frsh
expect_refusal 'unknown argument: --frsh' --frsh
expect_refusal 'usage:' --bogus
expect_refusal '--fresh goes with --shell' --fresh
expect_refusal '--stock goes with --shell' --stock
expect_refusal '--stock goes with --shell' --secure-boot --stock
expect_refusal 'cannot be combined with --secure-boot' --shell --secure-boot
expect_refusal 'cannot be combined with --secure-boot' --secure-boot --shell --fresh
exit $failed
