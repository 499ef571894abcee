#!/usr/bin/env bash
# What stays costs no more than the work it asks for: names that stay, a big
# directory, a huge image and a huge list keep the log small, the window
# answering and the first pass on time.
. "$(dirname "$0")/lib.sh"

# probe_within PROBE MAXMS: fails when a probe went unanswered (past its
# timeout) or the longest wait for an answer was above MAXMS.
probe_within() {
    local longest=${1#*longest_ms=} unanswered=${1#*unanswered=}
    longest=${longest%% *}
    unanswered=${unanswered%% *}
    [ -n "$longest" ] && [ -n "$unanswered" ] || fail "no probe: $1"
    [ "$unanswered" = 0 ] && [ "$longest" -le "$2" ] || fail "the window did not answer in time: $1"
}

# 400 files deleted while another program holds each with delete sharing:
# their names stay (Wine has no POSIX deletion) for eight passes. Each is
# deleted once and logged once, however many passes watch it go.
names_that_stay_are_deleted_and_logged_once() {
    local dir="$work/App" log=$work/run.log i deleted stays
    mkdir -p "$dir"
    for i in $(seq 1 400); do printf 'data\r\n' > "$dir/n$i.dll"; done
    write_list "$work/list/u.lst" $(for i in $(seq 1 400); do printf '%s ' "$dir/n$i.dll"; done)
    hold "$dir" shared-dir
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$work/list/u.lst")\""
    wait_log "$log" "pass 8 done" 60000
    [ -e "$dir/n400.dll" ] || fail "the names went: the case shows nothing"
    release
    wait_run
    gone "$dir"
    deleted=$(grep -ac '^[0-9-]* [0-9:.]*   deleted: ' "$log")
    stays=$(grep -ac 'deleted, but its name stays' "$log")
    note "$(stat -c %s "$log") bytes of log; $deleted deleted lines, $stays name-stays lines; $(grep -a 'pass [0-9]* done' "$log" | tail -1)"
    [ "$deleted" = 401 ] || fail "$deleted deleted: lines for 400 files and the list"
    [ "$stays" = 400 ] || fail "$stays lines that a name stays for 400 files"
    ! grep -aq '^[0-9-]* [0-9:.]* left: ' "$log" || fail "names that went are told as left"
    for i in 1 200 400; do
        [ "$(tr -d '\r' < "$log" | grep -aF -e "deleted: $(winpath "$dir")\\n$i.dll" | grep -c "n$i.dll\$")" = 1 ] ||
            fail "n$i.dll is not deleted once in the log"
    done
}

# A directory of 100,000 names, one of them listed and held with delete
# sharing: its name stays, the directory's removal fails at every pass, and
# the read that finds the name goes on across slices. The window answers
# within 250 ms throughout, and the name's going ends the run.
a_name_that_stays_in_a_big_directory_keeps_the_window_answering() {
    local dir="$work/Big" log=$work/run.log probe
    mkdir -p "$dir"
    (cd "$dir" && seq 1 100000 | sed 's/$/.dat/' | xargs touch)
    make_file "$dir/held.dll"
    make_file "$dir/free.dll"
    write_list "$work/list/u.lst" "$dir/held.dll" "$dir/free.dll"
    hold "$dir/held.dll" shared
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$work/list/u.lst")\""
    sender probe 100 250 > "$ctl/probe" &
    local prober=$!
    wait_log "$log" "pass 3 done" 90000
    there "$dir/held.dll"
    gone "$dir/free.dll"
    release
    wait_run
    wait "$prober" || true
    probe=$(cat "$ctl/probe")
    note "$probe; $(grep -a 'pass [0-9]* done' "$log" | tail -1)"
    probe_within "$probe" 250
    gone "$dir/held.dll"
    [ "$(grep -ac 'deleted, but its name stays' "$log")" = 1 ] || fail "the name that stays is not told once"
}

#        case                                            check
e2e_case --cost 40 names_that_stay_are_deleted_and_logged_once names_that_stay_are_deleted_and_logged_once
e2e_case --cost 60 a_name_that_stays_in_a_big_directory_keeps_the_window_answering a_name_that_stays_in_a_big_directory_keeps_the_window_answering
e2e_main "$@"
