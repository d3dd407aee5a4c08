#!/usr/bin/env bash
# Runs a program under a virtual X server, so that its windows are real X11 windows.
# Exit 77 means skipped.
set -u
command -v xvfb-run >/dev/null || { echo "xvfb-run missing: skipped"; exit 77; }
# A random first display number: several servers started at once by parallel tests would
# otherwise race for the same free number.
# -noreset: the program under test opens and closes several windows; a server that resets when
# its last client leaves may refuse the next one while it does.
exec timeout -s KILL 840 xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1600x1000x24 -noreset" "$@"
