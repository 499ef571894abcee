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

#        case                                                    check
e2e_case held_file_and_a_cjk_list_path_give_the_expected_log     held_file_and_a_cjk_list_path_give_the_expected_log
e2e_case no_switch_writes_no_file                                no_switch_writes_no_file
e2e_main "$@"
