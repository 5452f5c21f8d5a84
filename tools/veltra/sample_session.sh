#!/usr/bin/env bash
# The tool's main job on a sample: a device control command for the device
# 0x0123 (control byte 01) under the sample network key 11223344, scrambled
# as encode does by default; its body frame and both driver packets; then the Android
# packet, as a phone hands it over, decoded back into its report. Each
# command is shown before its output.
# Usage: sample_session.sh [PATH-TO-VELTRA]
set -euo pipefail
veltra=${1:-build/release/tools/veltra/veltra}
export VELTRA_KEY=11223344
command=(encode device_control --addr 0x0123 --data 01)

echo "\$ export VELTRA_KEY=11223344"
echo "\$ veltra ${command[*]}"
"$veltra" "${command[@]}"
echo "\$ veltra ${command[*]} --carrier android --format hex"
android=$("$veltra" "${command[@]}" --carrier android --format hex)
echo "$android"
echo "\$ veltra decode --company 0xFFF0 $android"
"$veltra" decode --company 0xFFF0 "$android"
