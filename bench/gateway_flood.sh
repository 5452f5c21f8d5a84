#!/bin/sh
# The gateway's memory under a flood of commands: `veltra gateway` on
# btvirt's air against a mosquitto of its own, fed by mosquitto_pub -l as
# fast as the broker takes it, for SECONDS (default 60). Prints the
# gateway's peak resident set (VmHWM) every 10 s and at the end, and the
# outcomes counted at the broker. Run as root (it mounts a private /tmp):
#   unshare -m --propagation private bench/gateway_flood.sh BUILD_DIR [SECONDS] [nosub]
# With "nosub" nothing reads the outcomes.
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-60}
subscribe=${3:-sub}
mount -t tmpfs tmpfs /tmp
work=$(mktemp -d)
port=18831
printf 'listener %s 127.0.0.1\nallow_anonymous true\nmax_queued_messages 1000\nset_tcp_nodelay true\n' \
  "$port" > "$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" 2>/dev/null &
broker=$!
LD_PRELOAD="$build/support/air/libradio_af_alg_shim.so" btvirt -s >/dev/null 2>&1 &
air=$!
sleep 1
"$build/tools/veltra/veltra" gateway --hci unix:/tmp/bt-server-le --legacy \
  --mqtt "mqtt://127.0.0.1:$port" --id flood --key 11223344 2> "$work/gateway.err" &
gateway=$!
sleep 1
counter=
if [ "$subscribe" = sub ]; then
  mosquitto_sub -p "$port" -t 'veltra/flood/sent' -t 'veltra/flood/error' -q 1 > "$work/outcomes" &
  counter=$!
fi
yes '{"command":"device_control","addr":2,"duration_ms":1,"id":"f"}' |
  mosquitto_pub -p "$port" -t veltra/flood/send -q 0 -l &
flood=$!
elapsed=0
while [ "$elapsed" -lt "$seconds" ]; do
  sleep 10
  elapsed=$((elapsed + 10))
  echo "$elapsed s: $(grep VmHWM /proc/$gateway/status | tr -s ' ')"
done
kill "$flood" 2>/dev/null || true
kill -TERM "$gateway"; wait "$gateway" || echo "gateway exit status $?"
sleep 1
[ -n "$counter" ] && { kill "$counter"; echo "outcomes at the broker: $(wc -l < "$work/outcomes")"; }
tail -n 5 "$work/gateway.err"
kill "$air" "$broker"
wait 2>/dev/null || true
