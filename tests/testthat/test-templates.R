# The templates under inst/templates, filled in by one helper: the Slurm
# job script (which batchtools fills in the same way), nginx's
# configuration of serve_app() and the guard in front of each process.

skip_if_not_installed("brew")

test_that("a template is filled in with its values, and nothing else", {
  script <- plumtide:::fill_template("slurm.tmpl", list(
    job.name = "plumtide-1", log.file = "/jobs/1.log", uri = "/jobs/1.rds",
    resources = list(walltime = 5L, partition = "short",
                     modules = c("R", "gcc"))))
  expect_identical(script[1], "#!/bin/bash")
  expect_identical(
    grep("^#SBATCH", script, value = TRUE),
    c("#SBATCH --job-name=plumtide-1", "#SBATCH --output=/jobs/1.log",
      "#SBATCH --error=/jobs/1.log", "#SBATCH --time=5",
      "#SBATCH --ntasks=1", "#SBATCH --cpus-per-task=1",
      "#SBATCH --mem-per-cpu=1024", "#SBATCH --partition=short"))
  expect_true("module load R gcc" %in% script)
  expect_identical(script[length(script)],
                   "Rscript -e 'batchtools::doJobCollection(\"/jobs/1.rds\")'")
  # a value is written in as it is, never run
  script <- plumtide:::fill_template("slurm.tmpl", list(
    job.name = "<%= stop('run') %>", log.file = "x", uri = "y",
    resources = list()))
  expect_true("#SBATCH --job-name=<%= stop('run') %>" %in% script)
  expect_error(plumtide:::fill_template("absent.tmpl", list()),
               'plumtide has no template "absent.tmpl".', fixed = TRUE)
})

test_that("nginx's configuration holds the set's ports, secret and limits", {
  conf <- plumtide:::nginx_conf("/srv/set", "127.0.0.1", 8080L,
                                c(30001L, 30002L), c(30011L, 30012L),
                                "5ec7e7", "f00d", modules = character(0))
  expect_false(any(grepl("<%", conf, fixed = TRUE)))
  trimmed <- trimws(conf)
  wanted <- c(
    "server_tokens off;", "listen 127.0.0.1:8080;",
    "listen 127.0.0.1:30011;", "proxy_pass 127.0.0.1:30001;",
    "listen 127.0.0.1:30012;", "proxy_pass 127.0.0.1:30002;",
    "server 127.0.0.1:30011;", "server 127.0.0.1:30012;",
    "js_import guard from \"/srv/set/guard.js\";",
    "proxy_set_header Shiny-Shared-Secret \"5ec7e7\";",
    "return 200 \"f00d\";", "limit_conn plumtide_connections 32;",
    sprintf("events { worker_connections %d; }",
            plumtide:::front_connections(2)),
    "default $remote_addr;", "hash $plumtide_route consistent;")
  for (line in wanted) expect_true(line %in% trimmed, info = line)
  # per address, a class's worth of players
  class <- plumtide:::nginx_conf("/srv/set", "127.0.0.1", 8080L, 30001L,
                                 30011L, "s", "f", modules = character(0),
                                 per_address = 30)
  expect_true("limit_conn plumtide_connections 960;" %in% trimws(class))
  expect_true(any(grepl("zone=plumtide_tabs:4m rate=60r/s;", class,
                        fixed = TRUE)))
})

test_that("the guard's script holds its limits", {
  guard <- plumtide:::guard_script()
  expect_false(any(grepl("<%", guard, fixed = TRUE)))
  limits <- plumtide:::guard_limits
  for (name in names(limits)) {
    expect_true(sprintf("var %s = %d;", name, limits[[name]]) %in% guard,
                info = name)
  }
})

test_that("nginx reads the configuration written for a set", {
  skip_unless_full_run()
  skip_if(!nzchar(plumtide:::nginx_path()), "nginx is not installed")
  modules <- tryCatch(plumtide:::nginx_modules(),
                      plumtide_error = function(e) skip(conditionMessage(e)))
  dir <- withr::local_tempdir("plumtide-conf-")
  conf <- plumtide:::write_front(dir, "127.0.0.1", 8080L, c(30001L, 30002L),
                                 c(30011L, 30012L), "secret", "front")
  if (.Platform$OS.type == "unix") {
    expect_identical(format(file.mode(conf)), "600")
  }
  out <- suppressWarnings(system2(plumtide:::nginx_path(),
                                  c("-t", "-p", dir, "-c", conf, "-e",
                                    file.path(dir, "error.log")),
                                  stdout = TRUE, stderr = TRUE))
  expect_null(attr(out, "status"))
  expect_true(any(grepl("test is successful", out)))
})
