#!/usr/bin/env bash
# Runs examples/slurm/render-array.sbatch on a one-node Slurm cluster started here (munged,
# slurmctld and slurmd on loopback, private configuration, state and ports) and checks that
# its shards together write every output of the manifest exactly once, with the bytes of one
# local batch. Stops every daemon it started, by their pid files, whatever happens.
# Usage: scripts/check-slurm-batch.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
render="$build/bin/corvane-render"
plugin="$build/bin/Corvane.so"
[ -x "$render" ] && [ -f "$plugin" ] || { echo "error: build $build first" >&2; exit 1; }
for tool in munged slurmctld slurmd sbatch sinfo python3; do
    command -v "$tool" >/dev/null || { echo "error: $tool is not installed" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/corvane-slurm.XXXXXX)
stop_daemons() {
    local pidfile pid
    for pidfile in "$tmp/slurmd.pid" "$tmp/slurmctld.pid" "$tmp/munge/munged.pid"; do
        [ -s "$pidfile" ] || continue
        pid=$(cat "$pidfile")
        kill "$pid" 2>/dev/null || continue
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
}
finish() {
    local status=$?
    stop_daemons
    if [ "$status" -ne 0 ]; then
        echo "== slurm test failed; the daemons' logs:" >&2
        tail -n 20 "$tmp"/log/*.log "$tmp"/munge/munged.log "$tmp"/cluster/*.log 2>/dev/null >&2 || true
    fi
    rm -rf "$tmp"
    exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The manifest: twelve jobs, each its own patch, so every output has its own hash.
mkdir -p "$tmp/local/out" "$tmp/cluster/out" "$tmp/munge" "$tmp/state" "$tmp/spool" "$tmp/log"
song="$PWD/examples/demo.mid"
for i in $(seq 1 12); do
    printf '{"input": "%s", "output": "out/job-%02d.wav", "params": {"Cutoff": %s, "Wave 1": 0.7}}\n' \
        "$song" "$i" "$(awk "BEGIN { print $i / 13 }")"
done > "$tmp/local/jobs.jsonl"
cp "$tmp/local/jobs.jsonl" "$tmp/cluster/jobs.jsonl"

echo "== the batch on this machine"
# A new instance for every job (the default) gives a single render's bytes whichever worker,
# task or machine renders a job (a kept Corvane keeps its output filter's residue).
"$render" batch --quiet --jobs 4 --tail 1 --plugin "$plugin" "$tmp/local/jobs.jsonl"

echo "== a one-node Slurm cluster"
host=$(hostname -s)
head -c 1024 /dev/urandom > "$tmp/munge/munge.key"
chmod 700 "$tmp/munge"
chmod 400 "$tmp/munge/munge.key"
munged --force --key-file="$tmp/munge/munge.key" --socket="$tmp/munge/socket" \
    --pid-file="$tmp/munge/munged.pid" --log-file="$tmp/munge/munged.log" \
    --seed-file="$tmp/munge/seed"
cat > "$tmp/slurm.conf" <<CONF
ClusterName=corvanetest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$tmp/munge/socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
NodeName=$host NodeAddr=127.0.0.1 NodeHostname=$host CPUs=4 State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=10 State=UP
CONF
export SLURM_CONF="$tmp/slurm.conf"
slurmctld -i
slurmd
for _ in $(seq 100); do
    [ "$(sinfo -h -o %t 2>/dev/null)" = idle ] && break
    sleep 0.2
done
[ "$(sinfo -h -o %t)" = idle ] || { echo "error: the node did not come up" >&2; exit 1; }

echo "== the array script, three shards"
CORVANE_RENDER="$render" timeout 180 sbatch --wait --quiet --array=1-3 --cpus-per-task=2 \
    --chdir="$tmp/cluster" --output="$tmp/cluster/task-%a.log" \
    examples/slurm/render-array.sbatch "$tmp/cluster/jobs.jsonl" --tail 1 --plugin "$plugin"

echo "== every output once, with the local batch's bytes"
python3 - "$tmp" <<'PY'
import glob, hashlib, json, os, sys
tmp = sys.argv[1]
def records(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]
local = {r["line"]: r for r in records(f"{tmp}/local/jobs.jsonl.report.jsonl")}
reports = sorted(glob.glob(f"{tmp}/cluster/jobs.jsonl.shard-*-of-3.report.jsonl"))
assert len(reports) == 3, f"shard reports: {reports}"
seen = {}
for report in reports:
    for r in records(report):
        assert r["line"] not in seen, f"line {r['line']} in two shards"
        seen[r["line"]] = r
assert sorted(seen) == sorted(local) == list(range(1, 13)), f"lines: {sorted(seen)}"
for line, r in seen.items():
    assert r["status"] == "done" and local[line]["status"] == "done", (r, local[line])
    assert r["sha256"] == local[line]["sha256"], f"line {line}: not the local bytes"
    with open(os.path.join(tmp, "cluster", r["output"]), "rb") as f:
        assert hashlib.sha256(f.read()).hexdigest() == r["sha256"], f"line {line}: file changed"
files = sorted(os.listdir(f"{tmp}/cluster/out"))
assert files == [f"job-{i:02d}.wav" for i in range(1, 13)], f"files: {files}"
print(f"12 outputs from 3 shards, each once, equal to the local batch")
PY
