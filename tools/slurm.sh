#!/usr/bin/env bash
# A single-node Slurm on 127.0.0.1 for the tests, from Debian's packages
# (munge, slurmctld, slurmd, slurm-client): munged with a key of its own,
# then slurmctld and slurmd, every file (key, sockets, configuration,
# state, logs) in one folder, the daemons in the foreground of background
# jobs so that each is stopped by the process id recorded here.
#
#   bash tools/slurm.sh start DIR   # prints SLURM_CONF=DIR/slurm.conf
#   bash tools/slurm.sh stop DIR    # stops the three daemons by their ids
#
# Commands such as sbatch and squeue find this cluster through SLURM_CONF.
# It needs root (slurmd runs the jobs as their user). Waits at most 60 s
# for the node to take jobs; on failure the daemons are stopped and the
# logs' tails shown.
set -euo pipefail

action=${1:-}
dir=${2:-}
if [ -z "$action" ] || [ -z "$dir" ]; then
  echo "usage: bash tools/slurm.sh start|stop DIR" >&2
  exit 2
fi

# Stops the daemons whose ids are recorded in DIR, slurmd first, each given
# ten seconds to end before it is killed.
stop_all() {
  for name in slurmd slurmctld munged; do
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

# A TCP port on 127.0.0.1 that nothing listens on, from 20000 up.
free_port() {
  local port=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    port=$((port + 1))
  done
  echo "$port"
}

fail() {
  echo "slurm.sh: $1" >&2
  for log in munged.log slurmctld.log slurmd.log; do
    [ -f "$dir/$log" ] && { echo "--- $log" >&2; tail -n 15 "$dir/$log" >&2; }
  done
  stop_all
  exit 1
}

if [ "$action" = stop ]; then
  stop_all
  exit 0
fi
[ "$action" = start ] || { echo "slurm.sh: unknown action $action" >&2; exit 2; }

for cmd in munged mungekey slurmctld slurmd sbatch sinfo; do
  command -v "$cmd" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin"
  command -v "$cmd" >/dev/null 2>&1 || { echo "slurm.sh: $cmd not found" >&2; exit 1; }
done

mkdir -p "$dir/munge" "$dir/state" "$dir/spool"
chmod 700 "$dir/munge"
dir=$(cd "$dir" && pwd)
mungekey --create --force --keyfile="$dir/munge/munge.key"
chmod 600 "$dir/munge/munge.key"

munged --foreground --force --key-file="$dir/munge/munge.key" \
  --socket="$dir/munge/munge.socket" --pid-file="$dir/munge/munged.pid" \
  --seed-file="$dir/munge/munged.seed" --log-file="$dir/munged.log" \
  >/dev/null 2>&1 &
echo $! > "$dir/munged.run-pid"
for _ in $(seq 1 50); do
  [ -S "$dir/munge/munge.socket" ] && break
  sleep 0.1
done
[ -S "$dir/munge/munge.socket" ] || fail "munged did not start"

ctld_port=$(free_port 20000)
slurmd_port=$(free_port $((ctld_port + 1)))
cpus=$(nproc)
memory=$(awk '/^MemTotal/ { print int($2 / 1024 * 0.9) }' /proc/meminfo)
cat > "$dir/slurm.conf" <<EOF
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
AccountingStorageType=accounting_storage/none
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
EOF
export SLURM_CONF="$dir/slurm.conf"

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
