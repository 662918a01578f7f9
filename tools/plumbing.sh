# shellcheck shell=bash
# All of the plumbing at once, for the scripts that use most of it (the
# end-to-end tests through tests/e2e/lib.sh, ./run): each file of it says
# what it holds and what it needs before it; a script that uses only a part
# sources those files alone, in this order.
# Sourced; defines functions and variables only. A script starts with
# script_begin.
_plumbing=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$_plumbing/script.sh"
source "$_plumbing/builds.sh"
source "$_plumbing/wine/prefix.sh"
source "$_plumbing/wine/session.sh"
source "$_plumbing/wine/ports.sh"
source "$_plumbing/wine/driver.sh"
source "$_plumbing/screen/xvfb.sh"
source "$_plumbing/screen/probe.sh"
source "$_plumbing/app.sh"
source "$_plumbing/sim.sh"
source "$_plumbing/busy.sh"
unset _plumbing
