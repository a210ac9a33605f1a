#!/usr/bin/env bash
# A single-node Slurm on 127.0.0.1 for the tests, as clusters run it, from
# Debian's packages (munge, mariadb-server, slurmdbd, slurmctld, slurmd,
# slurm-client): munged with a key of its own; MariaDB with a data folder,
# a socket and a port of its own, holding the accounting database;
# slurmdbd, the accounting daemon, which reaches that database as a user
# with a password made here; then slurmctld and slurmd. Every file (key,
# sockets, configurations, database, state, logs) is in one folder, and
# every daemon runs in the foreground of a background job, so that each is
# stopped by the process id recorded here.
#
#   bash tools/slurm.sh start DIR   # prints SLURM_CONF=DIR/slurm.conf
#   bash tools/slurm.sh stop DIR    # stops the five daemons by their ids
#
# Commands such as sbatch, squeue and sacct find this cluster through
# SLURM_CONF. It needs root (slurmd runs the jobs as their user). Waits at
# most a minute or so for the node to take jobs; on failure the daemons
# are stopped and the logs' tails shown.
set -euo pipefail

action=${1:-}
dir=${2:-}
if [ -z "$action" ] || [ -z "$dir" ]; then
  echo "usage: bash tools/slurm.sh start|stop DIR" >&2
  exit 2
fi

# Stops the daemons whose ids are recorded in DIR, slurmd first and the
# database last, each given ten seconds to end before it is killed.
stop_all() {
  for name in slurmd slurmctld slurmdbd mariadbd munged; do
    file="$dir/$name.run-pid"
    [ -f "$file" ] || continue
    pid=$(cat "$file")
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$file"
  done
}

# A TCP port on 127.0.0.1 that nothing listens on, from $1 up.
free_port() {
  local port=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    port=$((port + 1))
  done
  echo "$port"
}

fail() {
  echo "slurm.sh: $1" >&2
  for log in munged.log mariadb.log slurmdbd.log slurmctld.log slurmd.log; do
    [ -f "$dir/$log" ] && { echo "--- $log" >&2; tail -n 15 "$dir/$log" >&2; }
  done
  stop_all
  exit 1
}

# Waits up to 30 s until `$1` succeeds, failing at once when the daemon
# recorded as $2 has ended.
wait_until() {
  for _ in $(seq 1 150); do
    eval "$1" >/dev/null 2>&1 && return 0
    kill -0 "$(cat "$dir/$2.run-pid")" 2>/dev/null || fail "$2 stopped"
    sleep 0.2
  done
  fail "$2 did not start"
}

if [ "$action" = stop ]; then
  stop_all
  exit 0
fi
[ "$action" = start ] || { echo "slurm.sh: unknown action $action" >&2; exit 2; }

for cmd in munged mungekey mariadb-install-db mariadbd mariadb slurmdbd \
  slurmctld slurmd sbatch sinfo sacctmgr; do
  command -v "$cmd" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin"
  command -v "$cmd" >/dev/null 2>&1 || { echo "slurm.sh: $cmd not found" >&2; exit 1; }
done

mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/mysql"
chmod 700 "$dir/munge" "$dir/mysql"
dir=$(cd "$dir" && pwd)
mungekey --create --force --keyfile="$dir/munge/munge.key"
chmod 600 "$dir/munge/munge.key"

munged --foreground --force --key-file="$dir/munge/munge.key" \
  --socket="$dir/munge/munge.socket" --pid-file="$dir/munge/munged.pid" \
  --seed-file="$dir/munge/munged.seed" --log-file="$dir/munged.log" \
  >/dev/null 2>&1 &
echo $! > "$dir/munged.run-pid"
wait_until "test -S '$dir/munge/munge.socket'" munged

# Ports are looked for from a random start, so that clusters started at
# the same time by other runs on this machine seldom try the same ones.
db_port=$(free_port $((20000 + RANDOM % 20000)))

# The accounting database: MariaDB listening on 127.0.0.1 only, root let
# in through the socket alone, slurmdbd as the user "slurm" with a
# password made here, kept only in slurmdbd.conf (readable by root alone,
# as slurmdbd requires).
mariadb-install-db --no-defaults --datadir="$dir/mysql/data" --user=root \
  --auth-root-authentication-method=socket --skip-test-db \
  > "$dir/mariadb-install.log" 2>&1 || fail "mariadb-install-db failed"
mariadbd --no-defaults --datadir="$dir/mysql/data" --user=root \
  --socket="$dir/mysql/mysql.sock" --port="$db_port" \
  --bind-address=127.0.0.1 --pid-file="$dir/mysql/mariadbd.pid" \
  --log-error="$dir/mariadb.log" --skip-name-resolve --skip-log-bin \
  --innodb-buffer-pool-size=32M >/dev/null 2>&1 &
echo $! > "$dir/mariadbd.run-pid"
wait_until "test -S '$dir/mysql/mysql.sock'" mariadbd
password=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
mariadb --no-defaults --socket="$dir/mysql/mysql.sock" --user=root <<SQL \
  || fail "could not make the accounting database's user"
CREATE USER 'slurm'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL ON slurm_acct_db.* TO 'slurm'@'127.0.0.1';
SQL

dbd_port=$(free_port $((db_port + 1)))
ctld_port=$(free_port $((dbd_port + 1)))
slurmd_port=$(free_port $((ctld_port + 1)))
(
  umask 077
  cat > "$dir/slurmdbd.conf" <<CONF
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
DbdHost=localhost
DbdAddr=127.0.0.1
DbdPort=$dbd_port
SlurmUser=root
PidFile=$dir/slurmdbd.pid
LogFile=$dir/slurmdbd.log
StorageType=accounting_storage/mysql
StorageHost=127.0.0.1
StoragePort=$db_port
StorageUser=slurm
StoragePass=$password
StorageLoc=slurm_acct_db
CONF
)

cpus=$(nproc)
memory=$(awk '/^MemTotal/ { print int($2 / 1024 * 0.9) }' /proc/meminfo)
cat > "$dir/slurm.conf" <<CONF
ClusterName=plumtide
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/slurmdbd
AccountingStorageHost=127.0.0.1
AccountingStoragePort=$dbd_port
AccountingStoragePass=$dir/munge/munge.socket
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
MailProg=/bin/true
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
NodeName=plumtide NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=plumtide Nodes=plumtide Default=YES MaxTime=INFINITE State=UP OverSubscribe=YES
CONF
export SLURM_CONF="$dir/slurm.conf"

# slurmdbd reads the slurmdbd.conf beside SLURM_CONF. Once it answers, the
# cluster is added to the accounting database, before slurmctld starts.
slurmdbd -D >/dev/null 2>&1 &
echo $! > "$dir/slurmdbd.run-pid"
wait_until "timeout 5 sacctmgr -n list cluster" slurmdbd
sacctmgr -i add cluster plumtide >/dev/null 2>&1 ||
  fail "could not add the cluster to the accounting database"

slurmctld -D -i -f "$SLURM_CONF" >/dev/null 2>&1 &
echo $! > "$dir/slurmctld.run-pid"
slurmd -D -N plumtide -f "$SLURM_CONF" >/dev/null 2>&1 &
echo $! > "$dir/slurmd.run-pid"

for _ in $(seq 1 120); do
  state=$(sinfo -h -N -o %T 2>/dev/null || true)
  case "$state" in idle*|mix*|alloc*) break ;; esac
  for name in slurmctld slurmd; do
    kill -0 "$(cat "$dir/$name.run-pid")" 2>/dev/null || fail "$name stopped"
  done
  sleep 0.5
done
case "$state" in
  idle*|mix*|alloc*) ;;
  *) fail "the node did not come up (state: ${state:-none})" ;;
esac
echo "SLURM_CONF=$SLURM_CONF"
