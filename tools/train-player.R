# Trains the learned player shipped in inst/extdata/ (the default
# configuration's network) and writes it there. Every setting that
# decides the network is here: its seed, its games and its schedule; the
# result does not depend on the number of workers, so any machine makes
# the same file, digest included.
#
#   Rscript tools/train-player.R [checkpoint folder] [workers]
#
# The checkpoint folder (default: training-checkpoint beside this
# repository's folder) keeps the training as it goes: run the same command
# again after an interrupt and it goes on where it stopped. Each worker
# plays one batch of a round at a time, so more workers than `batches`
# do not help. The training's time, the learning curve and the digest are
# printed at the end and kept in the file (see ?train_player).

args <- commandArgs(trailingOnly = TRUE)
here <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "",
                                                  file_arg[1])))
  else normalizePath("tools")
})
root <- dirname(here)
checkpoint <- if (length(args) >= 1L) args[[1L]] else
  file.path(dirname(root), "training-checkpoint")
workers <- if (length(args) >= 2L) as.integer(args[[2L]]) else 3L

library(plumtide)

# The shipped network's training.
settings <- list(config = game_config(), games = 24000, seed = 48L,
                 learning_rate = c(0.1, 0.02), batch_size = 24L,
                 batches = 3L)

future::plan(future::multisession, workers = workers)
started <- Sys.time()
player <- do.call(train_player, c(settings, list(backend = "future",
                                                 checkpoint = checkpoint)))
future::plan(future::sequential)

out <- file.path(root, "inst", "extdata", "default.player")
save_player(player, out)
print(player)
cat(sprintf("This session: %.1f h; the whole training: %.1f h\n",
            as.numeric(difftime(Sys.time(), started, units = "hours")),
            player$training$seconds / 3600))
cat(sprintf("File: %s (%s bytes)\n", out,
            format(file.size(out), big.mark = ",")))
