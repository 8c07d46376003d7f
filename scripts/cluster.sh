#!/usr/bin/env bash
# A local cluster for distributed decoding: nats-server with JetStream and a private PostgreSQL
# cluster under one folder, then the store and N workers of the built tool. An edge is started by
# the user (bft8 skim --publish URL ...). Everything runs until Ctrl-C, which stops it all.
#   scripts/cluster.sh [--workers N] [--dir DIR] [--tool PATH]
# Prints the NATS URL and the PostgreSQL connection string to use with skim --publish and spots.
set -euo pipefail
cd "$(dirname "$0")/.."

workers=4
dir=""
tool=build/release/cli/bft8
while [ $# -gt 0 ]; do
  case "$1" in
    --workers) workers=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --tool) tool=$2; shift 2 ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    *) echo "cluster.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[ -x "$tool" ] || { echo "cluster.sh: no tool at $tool (build it with scripts/test.sh or cmake)" >&2; exit 2; }
command -v nats-server >/dev/null || { echo "cluster.sh: nats-server is missing (scripts/deps.sh tools)" >&2; exit 2; }
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -n "$pg_bin" ] || { echo "cluster.sh: PostgreSQL is missing (scripts/deps.sh tools)" >&2; exit 2; }

[ -n "$dir" ] || dir=$(mktemp -d /tmp/bft8-local-cluster-XXXXXX)
mkdir -p "$dir/pg"
chmod 755 "$dir"
# PostgreSQL refuses to run as root: as root its cluster belongs to the postgres user.
as_pg=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres "$dir/pg"
  as_pg=(runuser -u postgres --)
fi

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
nats_port=$(free_port)
pg_port=$(free_port)
url="nats://127.0.0.1:$nats_port"
dsn="host=$dir/pg port=$pg_port user=bft8 dbname=postgres"

pids=()
cleanup() {
  trap - EXIT INT TERM
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$dir/pg/data" -m fast -w stop >/dev/null 2>&1 || true
  echo "stopped; logs and data stay in $dir"
}
trap cleanup EXIT INT TERM

[ -d "$dir/pg/data" ] || "${as_pg[@]}" "$pg_bin/initdb" -D "$dir/pg/data" -A trust -U bft8 >"$dir/initdb.log"
"${as_pg[@]}" "$pg_bin/pg_ctl" -D "$dir/pg/data" -l "$dir/pg/server.log" -w \
  -o "-k $dir/pg -p $pg_port -c listen_addresses=" start >/dev/null
nats-server -js -a 127.0.0.1 -p "$nats_port" -sd "$dir/nats" >"$dir/nats.log" 2>&1 &
pids+=($!)
sleep 1
"$tool" store --nats "$url" --postgres "$dsn" >"$dir/store.log" 2>&1 &
pids+=($!)
for i in $(seq 1 "$workers"); do
  "$tool" worker --nats "$url" >"$dir/worker-$i.log" 2>&1 &
  pids+=($!)
done

cat <<TEXT
cluster in $dir: nats-server, PostgreSQL, the store and $workers workers
  NATS        $url
  PostgreSQL  $dsn
an edge:   $tool skim --publish $url RECORDING.sigmf-meta
the spots: $tool spots --postgres "$dsn"
Ctrl-C stops the cluster.
TEXT
wait
