#!/usr/bin/env bash
# A network test bed of namespaces only: two parties, a and b, joined through
# a middle namespace that holds the impairment, and with --third a third
# party, c, on b's side of it. Nothing is attached to the host's own namespace
# and no namespace has a default route, so what is sent on the bed stays on it.
#
#   scripts/netbed.sh up DIR [--delay MS] [--jitter MS] [--loss-every N] [--reorder] [--port P]
#                            [--third]
#   scripts/netbed.sh down DIR
#
# Layout (SFX is derived from DIR, so beds in different folders do not clash):
#
#   tonvel-a-SFX            tonvel-m-SFX                                   tonvel-b-SFX
#   eth0 10.77.0.1/24 --- veth-a [bra] tapa = vde_switch DIR/sw-a             eth0 10.77.0.2/24
#   fd77::1/64                          |  wirefilter (delay, jitter)         fd77::2/64
#                                       vde_switch DIR/sw-b = tapb [brb] veth-b --- eth0
#                                                                     [brb] veth-c --- eth0 tonvel-c-SFX
#                                                                                      10.77.0.3/24
#                                                                                      fd77::3/64
#
# The third party shares b's bridge: it reaches b directly, with no
# impairment between them, and a only through the filter, as b does. It is
# where a hostile sender stands, next to its target. The loss rule, when
# asked for, counts its datagrams to the media port with b's own.
# The kernel has no netem, so delay and jitter come from wirefilter between two
# hubs, one per side, each bound to a tap on that side's bridge. Loss is an
# nftables rule in each party's input hook, on the media port only: every Nth
# datagram is dropped, starting with the first, so the rate is exact rather than
# a draw. DIR keeps the state: the namespace names, the ids of the processes
# started, their logs and the switches' sockets. `down` stops those processes by
# id and deletes the namespaces; it is safe to run twice. Prints the parties'
# names and addresses on `up`. Exit 2 on a usage error, 77 when the tools or
# the rights to make namespaces are missing.
set -euo pipefail

usage() {
  echo "usage: $0 up DIR [--delay MS] [--jitter MS] [--loss-every N] [--reorder] [--port P] [--third]" >&2
  echo "       $0 down DIR" >&2
  exit 2
}

command="${1:-}"
dir="${2:-}"
{ [ -z "$command" ] || [ -z "$dir" ]; } && usage
shift 2

number() { [[ "$2" =~ ^[0-9]+$ ]] || { echo "$1 wants a whole number, not '$2'" >&2; usage; }; }

delay=0 jitter=0 loss_every=0 reorder=0 port=0 third=0
while [ $# -gt 0 ]; do
  case "$1" in
    --delay | --jitter | --loss-every | --port)
      [ $# -ge 2 ] || usage
      number "$1" "$2"
      case "$1" in
        --delay) delay=$2 ;;
        --jitter) jitter=$2 ;;
        --loss-every) loss_every=$2 ;;
        --port) port=$2 ;;
      esac
      shift 2
      ;;
    --reorder)
      reorder=1
      shift
      ;;
    --third)
      third=1
      shift
      ;;
    *) usage ;;
  esac
done

# Whether process $1 still runs program $2: a reused id is left alone, and a
# zombie waiting for its parent to reap it has already stopped.
running() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "$2" ] || return 1
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}

# Stops what DIR/pids names, then deletes the namespaces DIR/namespaces names.
teardown() {
  local d="$1"
  if [ -f "$d/pids" ]; then
    local pid name tries alive
    while read -r pid name; do
      if [ -n "$pid" ] && running "$pid" "$name"; then kill "$pid" 2>/dev/null || true; fi
    done <"$d/pids"
    # Up to a second for them to go, then no more asking.
    for tries in $(seq 20); do
      alive=0
      while read -r pid name; do
        if [ -n "$pid" ] && running "$pid" "$name"; then alive=1; fi
      done <"$d/pids"
      [ $alive -eq 0 ] && break
      sleep 0.05
    done
    while read -r pid name; do
      if [ -n "$pid" ] && running "$pid" "$name"; then kill -KILL "$pid" 2>/dev/null || true; fi
    done <"$d/pids"
    rm -f "$d/pids"
  fi
  if [ -f "$d/namespaces" ]; then
    local ns
    while read -r ns; do
      [ -n "$ns" ] || continue
      if ip netns list | awk '{print $1}' | grep -qx "$ns"; then ip netns delete "$ns"; fi
    done <"$d/namespaces"
    rm -f "$d/namespaces"
  fi
  rm -rf "$d/sw-a" "$d/sw-b" "$d/wirefilter.in"
}

case "$command" in
  down)
    [ -d "$dir" ] || exit 0
    teardown "$(cd "$dir" && pwd)"
    exit 0
    ;;
  up) ;;
  *) usage ;;
esac

for tool in ip nft vde_switch wirefilter ping; do
  command -v "$tool" >/dev/null || {
    echo "$tool is not installed" >&2
    exit 77
  }
done
[ -e /dev/net/tun ] || {
  echo "no /dev/net/tun" >&2
  exit 77
}

mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
if [ -f "$dir/namespaces" ] || [ -f "$dir/pids" ]; then
  echo "a bed is already up in $dir" >&2
  exit 1
fi
sfx="$(printf '%s' "$dir" | cksum | awk '{printf "%08x", $1}')"
ns_a="tonvel-a-$sfx" ns_b="tonvel-b-$sfx" ns_m="tonvel-m-$sfx" ns_c="tonvel-c-$sfx"

# From here on a failure leaves nothing behind.
trap 'teardown "$dir"' ERR
: >"$dir/pids"
: >"$dir/namespaces"
namespaces=("$ns_a" "$ns_b" "$ns_m")
[ "$third" -eq 1 ] && namespaces+=("$ns_c")
for ns in "${namespaces[@]}"; do
  if ! ip netns add "$ns" 2>"$dir/netns.err"; then
    cat "$dir/netns.err" >&2
    teardown "$dir"
    trap - ERR
    # Not root, or no CAP_NET_ADMIN / CAP_SYS_ADMIN: this machine cannot host a bed.
    echo "cannot make network namespaces here" >&2
    exit 77
  fi
  echo "$ns" >>"$dir/namespaces"
  ip -n "$ns" link set lo up
done

# One veth pair per party, made inside the middle namespace and one end moved
# straight to the party: no interface ever exists in the host's namespace.
for side in a b; do
  party="tonvel-$side-$sfx"
  ip -n "$ns_m" link add "veth-$side" type veth peer eth0 netns "$party"
  ip -n "$ns_m" link add "br$side" type bridge stp_state 0 forward_delay 0
  ip -n "$ns_m" tuntap add dev "tap$side" mode tap
  ip -n "$ns_m" link set "veth-$side" master "br$side"
  ip -n "$ns_m" link set "tap$side" master "br$side"
  for link in "veth-$side" "tap$side" "br$side"; do ip -n "$ns_m" link set "$link" up; done
done
# The third party's pair joins b's bridge, on this side of the filter.
if [ "$third" -eq 1 ]; then
  ip -n "$ns_m" link add veth-c type veth peer eth0 netns "$ns_c"
  ip -n "$ns_m" link set veth-c master brb
  ip -n "$ns_m" link set veth-c up
fi
# The middle only forwards frames; it has no addresses of its own.
ip netns exec "$ns_m" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 >/dev/null 2>&1 || true

ip -n "$ns_a" addr add 10.77.0.1/24 dev eth0
ip -n "$ns_b" addr add 10.77.0.2/24 dev eth0
ip -n "$ns_a" addr add fd77::1/64 dev eth0 nodad
ip -n "$ns_b" addr add fd77::2/64 dev eth0 nodad
ip -n "$ns_a" link set eth0 up
ip -n "$ns_b" link set eth0 up
if [ "$third" -eq 1 ]; then
  ip -n "$ns_c" addr add 10.77.0.3/24 dev eth0
  ip -n "$ns_c" addr add fd77::3/64 dev eth0 nodad
  ip -n "$ns_c" link set eth0 up
fi

# Records a started process by id and program name, for `down`.
remember() { echo "$1 $2" >>"$dir/pids"; }

for side in a b; do
  ip netns exec "$ns_m" vde_switch --hub --daemon --tap "tap$side" --sock "$dir/sw-$side" \
    --pidfile "$dir/sw-$side.pid" </dev/null >"$dir/sw-$side.log" 2>&1
  for _ in $(seq 100); do
    [ -s "$dir/sw-$side.pid" ] && [ -S "$dir/sw-$side/ctl" ] && break
    sleep 0.02
  done
  remember "$(cat "$dir/sw-$side.pid")" vde_switch
done

# wirefilter reads its console on stdin and stops at end of file: a sleep that
# never writes keeps it open without a terminal.
filter=(wirefilter -v "$dir/sw-a:$dir/sw-b")
if [ "$delay" -gt 0 ] || [ "$jitter" -gt 0 ]; then filter+=(-d "$delay+$jitter"); fi
[ "$reorder" -eq 1 ] && filter+=(-N)
mkfifo "$dir/wirefilter.in"
ip netns exec "$ns_m" "${filter[@]}" <"$dir/wirefilter.in" >"$dir/wirefilter.log" 2>&1 &
remember $! wirefilter
sleep infinity >"$dir/wirefilter.in" </dev/null 2>/dev/null &
remember $! sleep
rm -f "$dir/wirefilter.in"

if [ "$loss_every" -gt 0 ]; then
  [ "$port" -gt 0 ] || {
    echo "--loss-every needs --port" >&2
    teardown "$dir"
    trap - ERR
    exit 2
  }
  for ns in "$ns_a" "$ns_b"; do
    ip netns exec "$ns" nft -f - <<NFT
table inet tonvel_bed {
  chain input {
    type filter hook input priority 0; policy accept;
    udp dport $port numgen inc mod $loss_every == 0 counter drop
  }
}
NFT
  done
fi

# The bed is up once a ping crosses it both ways in each family; that also
# leaves the parties knowing each other's link addresses, so the first
# datagram of a stream does not wait for a neighbour lookup.
ok=0
for _ in $(seq 50); do
  if ip netns exec "$ns_a" ping -c 1 -W 1 10.77.0.2 >/dev/null 2>&1 &&
    ip netns exec "$ns_a" ping -6 -c 1 -W 1 fd77::2 >/dev/null 2>&1 &&
    { [ "$third" -eq 0 ] ||
      { ip netns exec "$ns_c" ping -c 1 -W 1 10.77.0.2 >/dev/null 2>&1 &&
        ip netns exec "$ns_c" ping -6 -c 1 -W 1 fd77::2 >/dev/null 2>&1; }; }; then
    ok=1
    break
  fi
  sleep 0.1
done
if [ $ok -ne 1 ]; then
  echo "the bed did not carry a ping from a (or c) to b; see $dir/*.log" >&2
  teardown "$dir"
  trap - ERR
  exit 1
fi
trap - ERR

cat >"$dir/bed.env" <<ENV
NETBED_A=$ns_a
NETBED_B=$ns_b
NETBED_MIDDLE=$ns_m
NETBED_A_ADDR=10.77.0.1
NETBED_B_ADDR=10.77.0.2
NETBED_A_ADDR6=fd77::1
NETBED_B_ADDR6=fd77::2
ENV
if [ "$third" -eq 1 ]; then
  cat >>"$dir/bed.env" <<ENV
NETBED_C=$ns_c
NETBED_C_ADDR=10.77.0.3
NETBED_C_ADDR6=fd77::3
ENV
fi
cat "$dir/bed.env"
