#!/bin/bash
# One shard of a corvane-render batch per array task: every task renders the jobs of its own
# shard, so together they render the manifest once and no two write the same file.
#
#   sbatch --array=1-8 examples/slurm/render-array.sbatch jobs.jsonl [batch options...]
#
# The manifest, its inputs and its outputs must be on a folder every node sees (NFS or a
# cluster file system); relative paths in the manifest are taken from the manifest's folder.
# Each task writes its own report beside the manifest (jobs.jsonl.shard-I-of-N.report.jsonl);
# rerunning the array skips the jobs that are done. CORVANE_RENDER names the tool when it is
# not on the PATH of the nodes.
#SBATCH --job-name=corvane-batch
#SBATCH --array=1-4
#SBATCH --cpus-per-task=4
#SBATCH --output=corvane-batch-%A_%a.log
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: sbatch --array=1-N $0 MANIFEST [batch options...]" >&2
    exit 2
fi
if [ -z "${SLURM_ARRAY_TASK_ID:-}" ] || [ -z "${SLURM_ARRAY_TASK_COUNT:-}" ]; then
    echo "$0: not an array task; submit it with sbatch --array=1-N" >&2
    exit 2
fi
# Shards count from 1; the array may start anywhere (--array=0-7 works too), but its indexes
# must be consecutive.
min=${SLURM_ARRAY_TASK_MIN:-1}
shard=$((SLURM_ARRAY_TASK_ID - min + 1))
manifest=$1
shift
exec "${CORVANE_RENDER:-corvane-render}" batch --jobs "${SLURM_CPUS_PER_TASK:-1}" \
    --shard "$shard/$SLURM_ARRAY_TASK_COUNT" "$manifest" "$@"
