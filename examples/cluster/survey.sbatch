#!/bin/bash
# A survey across the nodes of a Slurm allocation, one rank a node, resumable.
#
#   sbatch [--nodes=N] examples/cluster/survey.sbatch SURVEY_OPTIONS...
#   e.g. sbatch --nodes=3 examples/cluster/survey.sbatch --niter 32,256 --n 32..2048 --journal survey.journal --csv survey.csv
#
# Slurm starts the ranks itself (srun --mpi=pmix: Debian's Slurm 22.05 and
# Open MPI 4.1 share PMIx 4), one a node with all the node's CPUs as threads.
# Give --journal on a file system every node sees (rank 0 writes it): the job
# is requeued (--requeue) if a node fails, and a requeued or resubmitted job
# resumes from the journal and prints the same table.
# RUVIDEZ_BIN_DIR names the programs' folder (default: build/bin of the
# folder sbatch was called from).
#SBATCH --job-name=ruvidez-survey
#SBATCH --ntasks-per-node=1
#SBATCH --requeue
#SBATCH --open-mode=append
set -euo pipefail
bin=${RUVIDEZ_BIN_DIR:-$SLURM_SUBMIT_DIR/build/bin}
# Every rank's threads: the CPUs Slurm gave its task.
export RUVIDEZ_HOST_THREADS=${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-1}}
# Open MPI over TCP only, on the nodes' cluster interface (RUVIDEZ_MPI_IF,
# default eth0): no probing of InfiniBand, UCX or other interfaces, which can
# stall start-up or pick a route the other nodes cannot reach.
export OMPI_MCA_pml=ob1 OMPI_MCA_btl=self,vader,tcp OMPI_MCA_btl_tcp_if_include=${RUVIDEZ_MPI_IF:-eth0}
export OMPI_MCA_oob_tcp_if_include=${RUVIDEZ_MPI_IF:-eth0}
exec srun --mpi=pmix --kill-on-bad-exit=1 "$bin/ruvidez_survey" "$@"
