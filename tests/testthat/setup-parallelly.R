# parallelly, counting the cores R may use, reads the CPU list of
# /proc/self/status and expands it with Slurm's `scontrol` when that is
# installed; on a machine with Slurm's client but no slurm.conf (as here:
# the Slurm tests start a cluster of their own) scontrol fails, and
# parallelly warns and prints scontrol's errors, in this process and in
# every background session. The other ways of counting (nproc, cgroups)
# give the same here. Set in the environment, so that the sessions
# started by the tests inherit it.
withr::local_envvar(
  R_PARALLELLY_AVAILABLECORES_METHODS_EXCLUDES = "/proc/self/status",
  .local_envir = teardown_env()
)
