#!/bin/bash
# One shard of an Ombrix search per task of a Slurm job array, one GPU per task. Submit it from
# the folder that should hold the results, with as many tasks as shards, numbered from 0:
#
#   sbatch --array=0-99 ombrix-scan.sbatch job.json parts
#
# The first task to start fixes the job's shard count, the array's task count, in
# parts/shards.json. Task I searches shard I of that count into parts/part-I.json and keeps its
# restore point in parts/task-I/, so a task that is preempted, requeued or restarted takes up
# its search where it stood. Any of the tasks can be run again by itself in the same way, at
# once or one by one; each takes up its own restore point:
#
#   sbatch --array=7 ombrix-scan.sbatch job.json parts        (or --array=3,7-9)
#
# Then: ombrix-scan merge parts/part-*.json --out merged.json
#
# Arguments after the output folder go to `ombrix-scan scan` (e.g. --threads 8). A job whose
# tasks are first submitted as several arrays gives its shard count to the first of them:
# --shards 100. ombrix-scan is taken from the PATH unless OMBRIX_SCAN names it.
#SBATCH --job-name=ombrix-scan
#SBATCH --gres=gpu:1
#SBATCH --requeue
#SBATCH --open-mode=append
#SBATCH --output=ombrix-scan-%A_%a.log
set -euo pipefail

job=${1:?usage: sbatch --array=0-<shards - 1> ombrix-scan.sbatch JOB.json [OUTPUT-FOLDER]}
out=${2:-parts}
: "${SLURM_ARRAY_TASK_ID:?submit this script as a job array: sbatch --array=0-<shards - 1> ...}"

task_folder="$out/task-$SLURM_ARRAY_TASK_ID"
mkdir -p "$task_folder"
echo "ombrix-scan task $SLURM_ARRAY_TASK_ID, run $((${SLURM_RESTART_COUNT:-0} + 1)) on $(hostname)" >&2

# exec: the scan itself receives the SIGTERM Slurm sends on preemption, saves its restore point
# and stops; the requeued task then resumes from it.
exec "${OMBRIX_SCAN:-ombrix-scan}" scan --job "$job" --shard auto --shards-file "$out/shards.json" \
    --out "$out/part-$SLURM_ARRAY_TASK_ID.json" --checkpoint "$task_folder/restore-point" "${@:3}"
