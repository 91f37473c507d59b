#!/usr/bin/env bash
# The cluster study example end to end on a real scheduler: starts a one-node
# Slurm cluster on this machine (munged, slurmctld and slurmd on localhost,
# all state in a scratch folder), submits examples/cluster_study's job array,
# and checks that the merged tasks and the parcellfun run equal the
# single-process run bit for bit. Needs root (the daemons run as root and
# munge). Every wait is bounded, and the daemons stop on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh cluster
if [ "$(id -u)" -ne 0 ]; then
  echo "test-cluster: must run as root, to start munged and the Slurm daemons" >&2
  exit 1
fi

started=$(date +%s)
repo=$PWD
tasks=4
node=$(hostname -s)
octave=(octave-cli --no-gui --norc --no-history --quiet)
scratch=$(mktemp -d /tmp/mixdraw-cluster.XXXXXX)
chmod 0755 "$scratch"   # munged, as user munge, reaches its folder inside
export SLURM_CONF=$scratch/slurm.conf

daemons=()
job=
passed=false

# Gives a process up to 10 s to end after SIGTERM, then kills it.
stop_process() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

stop_cluster() {
  trap - EXIT INT TERM
  set +e
  $passed || [ -z "$job" ] || timeout 5 scancel "$job" 2>/dev/null
  local i
  for (( i = ${#daemons[@]} - 1; i >= 0; i-- )); do stop_process "${daemons[i]}"; done
  if $passed; then
    rm -rf "$scratch"
  else
    for log in "$scratch"/log/* "$scratch"/munge/munged.log; do
      [ -f "$log" ] && { echo "== $log"; tail -n 30 "$log"; }
    done
    echo "test-cluster: failed; the cluster's files are in $scratch" >&2
  fi
}
trap stop_cluster EXIT
trap 'exit 1' INT TERM

# Waits up to $1 seconds (by the clock: each try may itself take seconds) for
# the command after it to succeed.
wait_for() {
  local seconds=$1 deadline=$(( SECONDS + $1 ))
  shift
  while (( SECONDS < deadline )); do
    "$@" && return 0
    sleep 0.2
  done
  echo "test-cluster: gave up after $seconds s waiting for: $*" >&2
  return 1
}

node_idle() { [ "$(timeout 5 sinfo -h -n "$node" -o %T 2>/dev/null)" = idle ]; }
job_gone() { [ -z "$(timeout 5 squeue -h -j "$job" 2>/dev/null)" ]; }

mkdir -p "$scratch"/munge "$scratch"/state "$scratch"/spool "$scratch"/log "$scratch"/results
# The controller and the node on the loopback address, whatever the host name
# resolves to; accounting off, so jobs are followed with squeue and scontrol.
cat > "$SLURM_CONF" <<EOF
ClusterName=mixdraw-test
SlurmctldHost=$node(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$scratch/munge/munge.socket.2
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/log/slurmctld.log
SlurmdLogFile=$scratch/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
SchedulerParameters=batch_sched_delay=0
NodeName=$node NodeAddr=127.0.0.1 CPUs=2 Sockets=1 CoresPerSocket=2 ThreadsPerCore=1 RealMemory=1000 State=UNKNOWN
PartitionName=debug Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF

# munged runs as user munge with a key of its own; setpriv execs it, so the
# process started here is munged itself.
mungekey --create --keyfile="$scratch/munge/munge.key"
chown -R munge:munge "$scratch/munge"
chmod 0755 "$scratch/munge"
setpriv --reuid=munge --regid=munge --init-groups -- munged --foreground \
  --key-file="$scratch/munge/munge.key" --socket="$scratch/munge/munge.socket.2" \
  --pid-file="$scratch/munge/munged.pid" --log-file="$scratch/munge/munged.log" \
  --seed-file="$scratch/munge/munged.seed" 2>"$scratch/log/munged.stderr" &
daemons+=($!)
wait_for 10 test -S "$scratch/munge/munge.socket.2"
# In the foreground the daemons also log to stderr; their log files hold it.
slurmctld -D -c -f "$SLURM_CONF" 2>"$scratch/log/slurmctld.stderr" &
daemons+=($!)
slurmd -D -f "$SLURM_CONF" 2>"$scratch/log/slurmd.stderr" &
daemons+=($!)
wait_for 30 node_idle
echo "test-cluster: node $node idle after $(( $(date +%s) - started )) s"

export MIXDRAW_MODULES=$repo/build/mex STUDY_DIR=$repo/examples/cluster_study STUDY_RESULTS=$scratch/results
job=$(sbatch --parsable --array=0-$(( tasks - 1 )) --output="$scratch/log/task_%a.out" \
        --chdir="$scratch" "$STUDY_DIR/study_array.sbatch")
wait_for 120 job_gone
for (( t = 0; t < tasks; t++ )); do
  info=$(timeout 5 scontrol -o show job "${job}_$t")
  state="$(grep -o 'JobState=[^ ]*' <<<"$info")$(grep -o ' ExitCode=[^ ]*' <<<"$info")"
  echo "test-cluster: array task $t: $state"
  [ "$state" = "JobState=COMPLETED ExitCode=0:0" ]
done

# The single-process run, the merge of the tasks' files and parcellfun on
# two workers, bit for bit.
timeout 120 "${octave[@]}" --eval "addpath('$MIXDRAW_MODULES', '$STUDY_DIR'); study_check('$STUDY_RESULTS', 2)"
passed=true
echo "test-cluster: passed in $(( $(date +%s) - started )) s"
