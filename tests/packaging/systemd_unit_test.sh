#!/usr/bin/env bash
# The installed systemd unit: systemd-analyze verify finds nothing to say, the program and
# configuration it names are the installed ones, and its sandbox keeps the exposure that
# systemd-analyze security rates "OK".
#   systemd_unit_test.sh PREFIX
set -euo pipefail
prefix=$1
unit=$prefix/lib/systemd/system/tovra-umserver.service
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# verify exits 0 on some complaints, so its output must be empty as well.
if ! out=$(systemd-analyze verify "$unit" 2>&1) || [[ -n $out ]]; then
  fail "systemd-analyze verify: $out"
fi

exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[[ $exec_start == "$prefix/bin/tovra-umserver --config $prefix/etc/tovra-umserver/umserver.conf" ]] ||
  fail "ExecStart names other files: $exec_start"

# Exposure from 0 (fully shut in) to 10; systemd rates up to 2.0 "OK", and 1.x "SAFE"...
report=$(systemd-analyze security --offline=true "$unit" 2>&1 || true)
exposure=$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p' <<<"$report")
if [[ -z $exposure ]]; then
  fail "systemd-analyze security gave no exposure level: $report"
elif ! awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }'; then
  fail "exposure level $exposure is above 2.0:"$'\n'"$report"
fi
echo "exposure level: $exposure"

for setting in User=tovra-umserver StateDirectory=tovra-umserver ProtectSystem=strict \
  ProtectHome=yes NoNewPrivileges=yes PrivateTmp=yes; do
  grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
exit $failed
