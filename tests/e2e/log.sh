#!/usr/bin/env bash
# The log /LOG= asks for: what it says of a real run, that it can be read
# while the run goes on, and that without the switch nothing is written.
. "$(dirname "$0")/lib.sh"

# The log's lines without their times.
log_text() { sed -e '1s/^\xEF\xBB\xBF//' -e 's/^[0-9-]* [0-9:.]* //' -e 's/\r$//' "$1"; }

# A list in a directory named in Japanese, UTF-16 with its mark; app.exe held
# until the first pass was refused it. Read by another program while the run goes on
# (as Notepad opens it: read access, sharing read and write), and compared
# line for line once it ends.
held_file_and_a_cjk_list_path_give_the_expected_log() {
    local dir="$work/App" listdir="$work/アンインストール" log="$work/logs/run.log" logtext
    make_file "$dir/app.exe"
    make_file "$dir/readme.txt"
    mkdir -p "$work/logs"
    write_list_as utf16le "$listdir/uninstall.lst" "$dir/app.exe" "$dir/readme.txt"
    hold "$dir/app.exe" rw
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$listdir/uninstall.lst")\""
    wait_until 30000 "the log" test -e "$log"
    hold "$log" rw # another program reads it: the open must not be refused
    note "the log opened for reading while the run went on"
    # Written as it happens: the refusal is there before the run ends.
    wait_log "$log" "refused: $(winpath "$dir")" 30000
    release
    wait_run
    local w=$(winpath "$work")
    logtext=$(log_text "$log")
    note "$(printf '%s\n' "$logtext")"
    # The header: the system's facts vary, their lines do not.
    printf '%s\n' "$logtext" | sed -n 1p | grep -qx 'UnloadRX [0-9.]* started' || fail "no first line"
    printf '%s\n' "$logtext" | sed -n 2p | grep -qF "/LOG=\"$w\\logs\\run.log\" \"$w\\アンインストール\\uninstall.lst\"" ||
        fail "the command line is not the log's second line"
    printf '%s\n' "$logtext" | sed -n 3p | grep -qx 'Windows [0-9]*\.[0-9]*\.[0-9]*' || fail "no Windows version"
    printf '%s\n' "$logtext" | sed -n 4p | grep -qx 'elevated: \(yes\|no\)' || fail "no elevation"
    printf '%s\n' "$logtext" | sed -n 5p | grep -qx 'administrator: \(yes\|no\)' || fail "no administrator line"
    printf '%s\n' "$logtext" | sed -n 6p | grep -qx "current directory: $(printf '%s' "$w" | sed 's/\\/\\\\/g')" ||
        fail "no current directory"
    # Wine's Restart Manager names no program that holds a file.
    diff <(printf '%s\n' "$logtext" | sed -n '7,$p') - <<EOF || fail "the log is not the expected one"
list: $w\\アンインストール\\uninstall.lst
the list is open
recording: what is there now is the old install
list encoding: UTF-16 LE; 2 usable lines, 0 skipped
recorded: the window's title is the list's path
the record's walk is done
pass 1 (timer)
  refused: $w\\App\\app.exe: 32 ERROR_SHARING_VIOLATION; no program holding it was found
  deleted: $w\\App\\readme.txt
  directory kept: $w\\App: 145 ERROR_DIR_NOT_EMPTY
pass 1 done: 1 deleted, 1 refused, 0 unchanged; retried at the next pass
pass 2 (timer)
  deleted: $w\\App\\app.exe
  directory removed: $w\\App
pass 2 done: 1 deleted, 0 refused, 0 unchanged; nothing to retry
run ended: every entry is done
0 outcomes were the same as at the pass before and not written again
  deleted: $w\\アンインストール\\uninstall.lst
  directory removed: $w\\アンインストール
the run ends; exit code 0
EOF
    [ "$(head -c 3 "$log" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "the log has no UTF-8 mark"
    gone "$dir"
    gone "$listdir"
}

# Without /LOG= the run writes no file: nothing in the work directory or on
# the prefix's drive C is newer than the run's start.
no_switch_writes_no_file() {
    local dir="$work/App"
    make_file "$dir/app.exe"
    write_list "$dir/uninstall.lst" "$dir/app.exe"
    sleep 1.1
    touch "$ctl/before-the-run"
    start_run "\"$(winpath "$dir/uninstall.lst")\""
    wait_run
    gone "$dir"
    local written
    written=$(find "$work" "$WINEPREFIX/drive_c" -newer "$ctl/before-the-run" -type f \
        ! -path "$ctl/*" ! -name notes.txt 2>/dev/null || true)
    [ -z "$written" ] || fail "files written without /LOG=: $written"
}

# Two runs started at once on one new log (each with a list of its own):
# exactly one byte order mark, at its start, and both runs' lines after it.
two_runs_on_one_new_log_mark_it_once() {
    local round log marks
    for round in 1 2 3 4 5 6 7 8; do
        log="$work/logs/shared-$round.log"
        mkdir -p "$work/logs"
        make_file "$work/A$round/a.dll"
        make_file "$work/B$round/b.dll"
        write_list "$work/A$round/uninstall.lst" "$work/A$round/a.dll"
        write_list "$work/B$round/uninstall.lst" "$work/B$round/b.dll"
        printf '%s' "/LOG=\"$(winpath "$log")\" \"$(winpath "$work/A$round/uninstall.lst")\"" > "$ctl/args-a"
        printf '%s' "/LOG=\"$(winpath "$log")\" \"$(winpath "$work/B$round/uninstall.lst")\"" > "$ctl/args-b"
        wine "$E2E_HELPERS/launch.exe" "$(cpath "$UNLOADRX_EXE")" "$(winpath "$ctl/args-a")" \
            "$(winpath "$ctl/args-b")" > "$ctl/launch.out" || fail "round $round: a run failed"
        note "round $round: $(tr -d '\r' < "$ctl/launch.out" | tr '\n' ' ')"
        marks=$(od -An -tx1 -v -w1 "$log" | tr -d ' ' | tr '\n' ' ' | grep -o 'ef bb bf' | wc -l)
        [ "$marks" = 1 ] || fail "round $round: $marks byte order marks in one log"
        [ "$(head -c 3 "$log" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "round $round: the mark is not first"
        [ "$(grep -c 'the run ends; exit code 0' "$log")" = 2 ] || fail "round $round: not both runs' ends"
        gone "$work/A$round"
        gone "$work/B$round"
    done
}

#        case                                                    check
e2e_case held_file_and_a_cjk_list_path_give_the_expected_log     held_file_and_a_cjk_list_path_give_the_expected_log
e2e_case no_switch_writes_no_file                                no_switch_writes_no_file
e2e_case two_runs_on_one_new_log_mark_it_once                    two_runs_on_one_new_log_mark_it_once
e2e_main "$@"
