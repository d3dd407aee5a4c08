#!/usr/bin/env bash
# Runs a program under a virtual X server, so that its windows are real X11 windows.
# Exit 77 means skipped.
set -u
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb
harness_xvfb 840 "$@"
