# Saved games and best scores of the whole run go to a temporary folder,
# never to the user's own data folder; tests that look at these files
# point the option at a folder of their own.
withr::local_options(
  plumtide.data_dir = withr::local_tempdir("plumtide-data-",
                                           .local_envir = teardown_env()),
  .local_envir = teardown_env()
)
