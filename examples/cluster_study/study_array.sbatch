#!/bin/bash
# The replicate study as a Slurm job array: each array task computes its share
# of the replicates in its own Octave and saves them; study_merge then puts
# them together. Submit from this folder:
#   MIXDRAW_MODULES=/shared/mixlpt/mex sbatch study_array.sbatch
# Task ids must run contiguously (--array=0-3, 1-8, ...; no step): the task's
# place in the array chooses its replicates.
#SBATCH --job-name=mixdraw-study
#SBATCH --array=0-3
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --time=00:10:00
#SBATCH --output=study_%A_%a.out
set -euo pipefail

# Where mixdraw.mex is (shared storage every node reads), where the study's .m
# files are, and where the tasks save their replicates.
modules=${MIXDRAW_MODULES:?set MIXDRAW_MODULES to the folder holding mixdraw.mex}
study=${STUDY_DIR:-$SLURM_SUBMIT_DIR}
results=${STUDY_RESULTS:-$SLURM_SUBMIT_DIR/results}
mkdir -p "$results"

task=$(( SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN ))
exec octave-cli --no-gui --norc --no-history --quiet --eval \
  "addpath('$modules', '$study'); study_task($task, $SLURM_ARRAY_TASK_COUNT, '$results')"
