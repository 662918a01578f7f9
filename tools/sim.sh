# shellcheck shell=bash
# Its variables are for the scripts that source it:
# shellcheck disable=SC2034
# vk2200-sim, the virtual display, in the background: start_sim,
# start_sim_link, end_sim.
# Sourced; needs tools/script.sh (track, wait_until) and tools/builds.sh
# (SIM) before it; defines functions and variables only.

# start_sim LOG OPTION...: the virtual display in the background, its output
# in LOG (-: left as it is); its PID in sim_pid.
sim_pid=""
start_sim() {
    local log=$1
    shift
    if [ "$log" = - ]; then "$SIM" "$@" & else "$SIM" "$@" >"$log" 2>&1 & fi
    sim_pid=$!
    track "$sim_pid"
}
# start_sim_link LINK LOG OPTION...: the display on a pseudo-terminal whose
# name it links at LINK; false if the link never came.
start_sim_link() {
    local link=$1 log=$2
    shift 2
    start_sim "$log" --link "$link" "$@"
    wait_until 10 test -L "$link"
}
# end_sim SECONDS: waits for the display to end by itself (else ends it); its status in sim_status.
end_sim() {
    wait_until "$1" ended "$sim_pid" || kill "$sim_pid" 2>/dev/null
    wait "$sim_pid"
    sim_status=$?
    sim_pid=""
}
