#!/usr/bin/env bash
# A PostgreSQL server for the tests and benchmarks of the shared best
# scores, from Debian's postgresql package: its own data folder, port,
# socket folder, password and log, all in one folder, the server in the
# foreground of a background job so that it is stopped by the process id
# recorded here, never by name.
#
#   bash tools/postgres.sh start DIR [ADDRESS...]
#       prints PLUMTIDE_PG_URI=postgresql://plumtide@127.0.0.1:PORT/plumtide
#       and PGPASSFILE=DIR/pgpass (the password, readable by its owner only)
#   bash tools/postgres.sh stop DIR    # a fast shutdown, by the id recorded
#
# The server listens on 127.0.0.1 and on any further ADDRESS given (those
# of a test's network namespaces, say), on a free port chosen at the first
# start and kept: starting the same DIR again brings the same server (its
# data, port and password) back. Clients log in as "plumtide" with the
# password (scram-sha-256); no other role or database is made. As root,
# the server runs as Debian's "postgres" user (PostgreSQL refuses root),
# which then owns DIR/data. Waits at most 60 s for the server to take
# connections; on failure it is stopped and the log's tail shown.
set -euo pipefail

action=${1:-}
dir=${2:-}
if [ -z "$action" ] || [ -z "$dir" ]; then
  echo "usage: bash tools/postgres.sh start|stop DIR [ADDRESS...]" >&2
  exit 2
fi
shift 2

# Stops the server whose id is recorded in DIR: a fast shutdown (clients
# are disconnected, the data is written out), ten seconds to end, then
# killed.
stop_server() {
  local file="$dir/postgres.run-pid"
  [ -f "$file" ] || return 0
  local pid
  pid=$(cat "$file")
  if kill -0 "$pid" 2>/dev/null; then
    kill -INT "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$file"
}

fail() {
  echo "postgres.sh: $1" >&2
  [ -f "$dir/postgres.log" ] && { echo "--- postgres.log" >&2; tail -n 20 "$dir/postgres.log" >&2; }
  stop_server
  exit 1
}

if [ "$action" = stop ]; then
  stop_server
  exit 0
fi
[ "$action" = start ] || { echo "postgres.sh: unknown action $action" >&2; exit 2; }

bin=""
for candidate in /usr/lib/postgresql/*/bin; do
  [ -x "$candidate/postgres" ] && bin=$candidate
done
[ -n "$bin" ] || { echo "postgres.sh: PostgreSQL not found (Debian's postgresql package)" >&2; exit 1; }

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# The commands that touch the server's files run as its user.
if [ "$(id -u)" = 0 ]; then
  as_server=(setpriv --reuid=postgres --regid=postgres --init-groups --)
  owner=postgres
else
  as_server=()
  owner=$(id -un)
fi

# A TCP port on 127.0.0.1 that nothing listens on, from a random start.
free_port() {
  local port=$((20000 + RANDOM % 20000))
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    port=$((port + 1))
  done
  echo "$port"
}

if [ -f "$dir/postgres.run-pid" ] && kill -0 "$(cat "$dir/postgres.run-pid")" 2>/dev/null; then
  echo "postgres.sh: a server of $dir is running already (pid $(cat "$dir/postgres.run-pid"))" >&2
  exit 1
fi

if [ ! -f "$dir/data/PG_VERSION" ]; then
  mkdir -p "$dir/data" "$dir/socket"
  chown "$owner" "$dir/data" "$dir/socket"
  chmod 700 "$dir/data"
  "${as_server[@]}" test -w "$dir/data" ||
    fail "the user $owner cannot reach $dir (make it under a folder $owner can enter)"
  umask 077
  head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$dir/password"
  chown "$owner" "$dir/password"
  "${as_server[@]}" "$bin/initdb" -D "$dir/data" -U plumtide --auth=scram-sha-256 \
    --pwfile="$dir/password" -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; fail "initdb failed"; }
  free_port 2>/dev/null > "$dir/port"
  umask 022
fi
port=$(cat "$dir/port")
password=$(cat "$dir/password")
listen="127.0.0.1"
for address in "$@"; do listen="$listen,$address"; done
# Connections from any listened-on address log in with the password.
cat > "$dir/hba.conf" <<EOF
local all all scram-sha-256
host all all 0.0.0.0/0 scram-sha-256
EOF
chown "$owner" "$dir/hba.conf"

# exec, so that the id recorded is the server's own
(exec "${as_server[@]}" "$bin/postgres" -D "$dir/data" -p "$port" -c "listen_addresses=$listen" \
  -c "unix_socket_directories=$dir/socket" -c "hba_file=$dir/hba.conf" \
  -c max_connections=200 -c fsync=on -c logging_collector=off \
  >>"$dir/postgres.log" 2>&1) &
echo $! > "$dir/postgres.run-pid"

ready=""
for _ in $(seq 1 120); do
  if "$bin/pg_isready" -q -h 127.0.0.1 -p "$port" 2>/dev/null; then
    ready=yes
    break
  fi
  kill -0 "$(cat "$dir/postgres.run-pid")" 2>/dev/null || fail "the server stopped"
  sleep 0.5
done
[ -n "$ready" ] || fail "the server did not take connections"

# The password file of libpq: the address, port, database, role, password.
umask 077
: > "$dir/pgpass"
for address in $(echo "$listen" | tr ',' ' '); do
  echo "$address:$port:*:plumtide:$password" >> "$dir/pgpass"
done
umask 022
# The database the package uses, made once.
PGPASSFILE="$dir/pgpass" "$bin/psql" -h 127.0.0.1 -p "$port" -U plumtide -d postgres -tAq \
  -c "SELECT 1 FROM pg_database WHERE datname = 'plumtide'" | grep -q 1 ||
  PGPASSFILE="$dir/pgpass" "$bin/createdb" -h 127.0.0.1 -p "$port" -U plumtide plumtide ||
  fail "the database could not be made"
echo "PLUMTIDE_PG_URI=postgresql://plumtide@127.0.0.1:$port/plumtide"
echo "PGPASSFILE=$dir/pgpass"
