#!/usr/bin/env bash
# Outside control: what other programs can do to a run through its window.
. "$(dirname "$0")/lib.sh"

command_runs_a_pass_at_once() {
    local dir="$work/app"
    make_file "$dir/a.txt"
    write_list "$dir/list.txt" "$dir/a.txt"
    start_run "$(winpath "$dir/list.txt")"
    post_and_wait 0x111 100 "the command"
    wait_run
    gone "$dir"
}

# Once a pass has read the list, a close deletes it; before, the list is the
# only record of what is left, and stays.
close_ends_the_run() {
    local when=$1 dir="$work/app" first
    make_file "$dir/locked.exe"
    make_file "$dir/a.txt"
    write_list "$dir/list.txt" "$dir/locked.exe" "$dir/a.txt"
    hold "$dir/locked.exe" rw
    start_run "$(winpath "$dir/list.txt")"
    if [ "$when" = after_a_pass ]; then
        first=$(wait_gone "$dir/a.txt" 15000)
        note "pass 1 at $first ms"
    fi
    post_and_wait 0x10 0 "WM_CLOSE"
    wait_run
    there "$dir/locked.exe"
    case $when in
    after_a_pass) gone "$dir/list.txt" ;;
    before_any_pass) there "$dir/list.txt"; there "$dir/a.txt" ;;
    esac
}

hidden_window_ignores_messages_not_its_own() {
    local dir="$work/app" out posted deleted
    make_file "$dir/a.txt"
    write_list "$dir/list.txt" "$dir/a.txt"
    start_run "$(winpath "$dir/list.txt")"
    # Found within moments of its creation; then a WM_TIMER of another
    # identifier and WM_COMMAND 100 with a notification code. Taken for ours,
    # either would run a pass at once instead of at the first tick.
    out=$(sender find post 0x113 2 post 0x111 0x10064)
    posted=$(now_ms)
    note "$out"
    # WS_POPUP | WS_DLGFRAME, and WS_CLIPSIBLINGS that the system adds to
    # every top-level window; centred on the 1024x768 screen.
    [ "$out" = "class=UnloadRXClass visible=0 style=0x84400000 rect=312,344,400,80" ] ||
        fail "window: $out"
    deleted=$(( run_start + $(wait_gone "$dir/a.txt" 10000) ))
    between $(( deleted - posted )) 1000 10000 "deletion after the messages"
    wait_run
    gone "$dir"
}

# Commands every EVERY ms while a file stays held: each brings a pass
# forward, none ends the run before its time (a count of passes did, at 50)
# or keeps it going after (the sender would go on to 400 s).
commands_neither_shorten_nor_prolong_the_run() {
    local every=$1 dir="$work/app" out
    make_file "$dir/locked.dll"
    write_list "$dir/list.txt" "$dir/locked.dll"
    hold "$dir/locked.dll" rw
    start_run "\"$(winpath "$dir/list.txt")\""
    out=$(sender repeat 0x111 100 "$every")
    note "$out"
    wait_run
    between "$run_ms" 152000 160000 "whole run"
    there "$dir/locked.dll"
    gone "$dir/list.txt"
}

# A file held until 6 s; at 1 s another program posts MSG WPARAM 60 times
# (an installer that posts one command per file it frees, or forged ticks).
# The run must go on, take the file once it is free, and end then.
burst_does_not_end_the_run_early() {
    local msg=$1 wparam=$2 dir="$work/app" out gone_at
    make_file "$dir/app.exe"
    write_list "$dir/list.txt" "$dir/app.exe"
    hold "$dir/app.exe" rw
    start_run "\"$(winpath "$dir/list.txt")\""
    sleep 1
    out=$(sender burst "$msg" "$wparam" 60 sleep 1000 burst "$msg" "$wparam" 60)
    note "$out"
    sleep 4
    there "$dir/list.txt"
    release
    gone_at=$(wait_gone "$dir/app.exe" 15000)
    note "the file went at $gone_at ms"
    wait_run
    between "$run_ms" 6000 14000 "whole run"
    gone "$dir"
}

# Four programs flood the window with MSG 1 while a file stays held until
# 25 s. WM_TIMER 1 that came while a pass was due counted as passes (50
# spent after one); WM_NULL without pause held back every tick and the
# quit message (no pass, the run at 443 s). The file must go once it is
# free, and the run must end on time whatever is posted.
flood_neither_ends_nor_keeps_the_run() {
    local msg=$1 dir="$work/app" i gone_at
    make_file "$dir/app.exe"
    make_file "$dir/a.txt"
    write_list "$dir/list.txt" "$dir/app.exe" "$dir/a.txt"
    hold "$dir/app.exe" rw
    start_run "\"$(winpath "$dir/list.txt")\""
    for i in 1 2 3 4; do
        sender sleep 2000 repeat "$msg" 1 0 > "$work/sender$i.txt" &
    done
    sleep 25
    there "$dir/list.txt"
    release
    gone_at=$(wait_gone "$dir/app.exe" 15000)
    note "the file went at $gone_at ms"
    wait_run
    between "$run_ms" 25000 31000 "whole run"
    wait
    note "posted: $(cat "$work"/sender*.txt | tr '\n' ' ')"
    gone "$dir/a.txt"
    gone "$dir/list.txt"
}

# Four programs send the window WM_NULL, WM_TIMER 1 and WM_COMMAND 100
# without pause (SendNotifyMessage) from 1 s to 41 s, while a file stays held
# until 6 s. Sent messages are handled inside GetMessage, which does not
# return while they come: pass 1 came at 52 s, and a flood to 175 s let no
# pass run at all. The file must go within a pass of its release, and the
# run end then, the flood going on.
sent_flood_starves_no_pass() {
    local dir="$work/app" gone_at msg n=0
    make_file "$dir/app.exe"
    make_file "$dir/a.txt"
    write_list "$dir/list.txt" "$dir/app.exe" "$dir/a.txt"
    hold "$dir/app.exe" rw
    start_run "\"$(winpath "$dir/list.txt")\""
    for msg in "0 0" "0x113 1" "0x111 100" "0 0"; do
        # shellcheck disable=SC2086
        sender sleep 1000 sendflood $msg 40000 > "$work/sender-$((n += 1)).txt" &
    done
    sleep 6
    release
    gone_at=$(wait_gone "$dir/app.exe" 9000)
    note "the file went at $gone_at ms"
    wait_run
    between "$run_ms" 6000 14000 "whole run, the flood going on"
    wait
    note "sent: $(cat "$work"/sender-*.txt | tr '\n' ' ')"
    gone "$dir/a.txt"
    gone "$dir/list.txt"
}

#        case                                             check
e2e_case command_from_outside_runs_a_pass_at_once         command_runs_a_pass_at_once
e2e_case close_from_outside_ends_the_run_and_deletes_the_list close_ends_the_run after_a_pass
e2e_case close_before_the_first_pass_keeps_the_unread_list close_ends_the_run before_any_pass
e2e_case hidden_window_ignores_messages_not_its_own       hidden_window_ignores_messages_not_its_own
e2e_case --cost 160 commands_every_second_neither_shorten_nor_prolong_the_run \
                                                          commands_neither_shorten_nor_prolong_the_run 1000
e2e_case --cost 160 commands_every_2_s_neither_shorten_nor_prolong_the_run \
                                                          commands_neither_shorten_nor_prolong_the_run 2000
e2e_case burst_of_commands_does_not_end_the_run_early     burst_does_not_end_the_run_early 0x111 100
e2e_case burst_of_timer_messages_does_not_end_the_run_early burst_does_not_end_the_run_early 0x113 1
e2e_case --cost 35 flood_of_timer_messages_counts_no_pass flood_neither_ends_nor_keeps_the_run 0x113
e2e_case --cost 35 flood_of_null_messages_starves_no_pass flood_neither_ends_nor_keeps_the_run 0
e2e_case --cost 45 sent_flood_starves_no_pass                sent_flood_starves_no_pass
e2e_main "$@"
