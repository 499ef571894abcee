#!/usr/bin/env bash
# e2e.sh CASE DISPLAY: one end-to-end case of the real UnloadRX.exe under Wine,
# in a copy of the base prefix of its own (so that finding the window by its
# class can only reach this run) and on an X display of its own.
# Environment: UNLOADRX_EXE, E2E_HELPERS, E2E_BASE_PREFIX, E2E_WORK.
set -euo pipefail

case_name=$1
display=$2
if [ -z "${E2E_UNDER_X:-}" ]; then
    export E2E_UNDER_X=1
    exec xvfb-run -a -n "$display" -s "-screen 0 1024x768x24" "$0" "$@"
fi

work=$E2E_WORK/$case_name
rm -rf "$work"
mkdir -p "$work/ctl"
# Hard links make the copy cheap (the prefix is about 600 MB). Files that Wine
# writes get copies of their own; the registry it saves by a new file anyway.
cp -al "$E2E_BASE_PREFIX" "$work/prefix"
for f in system.reg user.reg userdef.reg .update-timestamp; do
    if [ -e "$work/prefix/$f" ]; then
        rm "$work/prefix/$f"
        cp -p "$E2E_BASE_PREFIX/$f" "$work/prefix/$f"
    fi
done
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
ctl=$work/ctl
pids=()

finish() {
    local p
    touch "$ctl/release"
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    wineserver -w 2>/dev/null || true
    rm -rf "$work/prefix"
}
trap finish EXIT

fail() { echo "FAIL [$case_name]: $*" >&2; exit 1; }
note() { echo "[$case_name] $*"; }
winpath() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
gone() { [ ! -e "$1" ] || fail "still there: $1"; }
there() { [ -e "$1" ] || fail "gone: $1"; }
make_file() { mkdir -p "$(dirname "$1")"; printf 'data\r\n' > "$1"; }

# write_list LIST PATH...: the list an installer writes, CR LF line ends.
write_list() {
    local list=$1 p
    shift
    mkdir -p "$(dirname "$list")"
    : > "$list"
    for p in "$@"; do printf '%s\r\n' "$(winpath "$p")" >> "$list"; done
}

# write_list_as ENCODING LIST PATH...: the list in UTF-8 or UTF-16 LE with
# the byte order mark installers write, CR LF line ends.
write_list_as() {
    local encoding=$1 list=$2 p
    shift 2
    mkdir -p "$(dirname "$list")"
    {
        for p in "$@"; do printf '%s\r\n' "$(winpath "$p")"; done
    } > "$list.utf8"
    case $encoding in
    utf8) { printf '\xEF\xBB\xBF'; cat "$list.utf8"; } > "$list" ;;
    utf16le) { printf '\xFF\xFE'; iconv -f UTF-8 -t UTF-16LE "$list.utf8"; } > "$list" ;;
    esac
    rm "$list.utf8"
}

# hold FILE SHARE: a running program keeps FILE open until release or 400 s.
hold() {
    rm -f "$ctl/ready" "$ctl/release"
    wine "$E2E_HELPERS/holder.exe" "$(winpath "$1")" "$2" "$(winpath "$ctl/ready")" \
        "$(winpath "$ctl/release")" 400000 &
    pids+=($!)
    local i
    for i in $(seq 200); do [ -e "$ctl/ready" ] && return 0; sleep 0.05; done
    fail "the holder did not take $1"
}
release() { touch "$ctl/release"; }

# start_run ARGTEXT [DIR]: starts UnloadRX with exactly ARGTEXT as its argument
# text, from DIR as current directory; wait_run collects exit code and time.
start_run() {
    printf '%s' "$1" > "$ctl/args"
    run_start=$(now_ms)
    (
        cd "${2:-$work}"
        rc=0
        wine "$E2E_HELPERS/launch.exe" "$(winpath "$UNLOADRX_EXE")" "$(winpath "$ctl/args")" || rc=$?
        echo "$rc" > "$ctl/rc"
    ) &
    run_pid=$!
}
wait_run() {
    wait "$run_pid"
    run_ms=$(( $(now_ms) - run_start ))
    run_rc=$(cat "$ctl/rc")
    note "exit code $run_rc after $run_ms ms"
    [ "$run_rc" = 0 ] || fail "exit code $run_rc"
}
between() { [ "$1" -ge "$2" ] && [ "$1" -le "$3" ] || fail "$4: $1 ms, expected $2..$3 ms"; }

# wait_gone FILE MAXMS: prints the ms since the run started when FILE went.
wait_gone() {
    local deadline=$(( $(now_ms) + $2 ))
    while [ -e "$1" ]; do
        [ "$(now_ms)" -lt "$deadline" ] || fail "not deleted in time: $1"
        sleep 0.05
    done
    echo $(( $(now_ms) - run_start ))
}

sender() { wine "$E2E_HELPERS/sender.exe" "$@" | tr -d '\r'; }

# post_and_wait MSG WPARAM WHAT: posts from outside; the window must go at once.
post_and_wait() {
    local out
    out=$(sender postwait "$1" "$2")
    note "$out"
    between "${out#gone_after_ms=}" 0 1500 "window gone after $3"
}

case $case_name in
typical_held_without_delete_sharing | typical_held_without_any_sharing)
    # The list lies in the directory it cleans and names a program that is
    # still running and a text file; the program ends after the first pass.
    share=rw
    [ "$case_name" = typical_held_without_any_sharing ] && share=none
    dir="$work/Program Files/App"
    make_file "$dir/app.exe"
    make_file "$dir/readme.txt"
    write_list "$dir/uninstall.lst" "$dir/app.exe" "$dir/readme.txt"
    hold "$dir/app.exe" $share
    start_run "\"$(winpath "$dir/uninstall.lst")\""
    first=$(wait_gone "$dir/readme.txt" 15000)
    note "pass 1 deleted the text file at $first ms"
    there "$dir/app.exe"
    between "$first" 2500 8000 "first pass"
    release
    wait_run
    between "$run_ms" 5500 14000 "whole run"
    gone "$dir"
    there "$work/Program Files"
    ;;

held_for_the_whole_run)
    dir="$work/app"
    make_file "$dir/locked.dll"
    make_file "$dir/other.txt"
    write_list "$dir/list.txt" "$dir/locked.dll" "$dir/other.txt"
    hold "$dir/locked.dll" rw
    start_run "\"$(winpath "$dir/list.txt")\""
    wait_run
    # 51 intervals of 3 s (153 s), plus 50 short passes and the start of Wine.
    # The lower bound leaves a second for timers that fire early, and still
    # tells a run that ended at the 50th tick (150 s).
    between "$run_ms" 152000 175000 "whole run"
    there "$dir/locked.dll"
    gone "$dir/other.txt"
    gone "$dir/list.txt"
    ;;

command_from_outside_runs_a_pass_at_once)
    dir="$work/app"
    make_file "$dir/a.txt"
    write_list "$dir/list.txt" "$dir/a.txt"
    start_run "$(winpath "$dir/list.txt")"
    post_and_wait 0x111 100 "the command"
    wait_run
    gone "$dir"
    ;;

close_from_outside_ends_the_run_and_deletes_the_list)
    dir="$work/app"
    make_file "$dir/locked.exe"
    write_list "$dir/list.txt" "$dir/locked.exe"
    hold "$dir/locked.exe" rw
    start_run "$(winpath "$dir/list.txt")"
    post_and_wait 0x10 0 "WM_CLOSE"
    wait_run
    there "$dir/locked.exe"
    gone "$dir/list.txt"
    ;;

hidden_window_ignores_messages_not_its_own)
    dir="$work/app"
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
    ;;

start_up_failures_delete_nothing)
    dir="$work/keep"
    make_file "$dir/a.txt"
    write_list "$dir/list.txt" "$dir/a.txt"
    for text in "" '"' "$(winpath "$dir/missing.lst")" \
        "\"$(winpath "$dir/list.txt")\" /extra"; do
        start_run "$text"
        wait_run
        # Ends without waiting for a tick; what proves it is that nothing went.
        between "$run_ms" 0 8000 "start-up failure with argument text [$text]"
        there "$dir/a.txt"
        there "$dir/list.txt"
    done
    ;;

read_only_file_is_deleted)
    dir="$work/app"
    make_file "$dir/ro.txt"
    chmod a-w "$dir/ro.txt" # Wine shows it as FILE_ATTRIBUTE_READONLY
    write_list "$dir/list.txt" "$dir/ro.txt"
    start_run "$(winpath "$dir/list.txt")"
    wait_run
    gone "$dir"
    ;;

list_path_over_128_bytes)
    dir="$work/$(printf 'd%.0s' $(seq 60))/$(printf 'e%.0s' $(seq 60))"
    make_file "$dir/a.txt"
    list="$dir/uninstall-list-with-a-long-name.txt"
    write_list "$list" "$dir/a.txt"
    len=$(winpath "$list" | wc -c)
    [ "$len" -gt 128 ] || fail "list path only $len bytes"
    note "list path of $len bytes"
    start_run "\"$(winpath "$list")\""
    wait_run
    gone "$dir"
    ;;

relative_list_path_from_another_directory)
    # The passes leave the current directory in tree\a; shut-down must delete
    # the list it opened, not the namesake sub\list.txt there.
    make_file "$work/tree/a/b/x.txt"
    make_file "$work/tree/a/sub/list.txt"
    write_list "$work/start/sub/list.txt" "$work/tree/a/b/x.txt"
    start_run 'sub\list.txt' "$work/start"
    wait_run
    gone "$work/tree/a/b"
    gone "$work/start/sub"
    there "$work/tree/a/sub/list.txt"
    ;;

long_quoted_list_path_is_taken_whole)
    # A quoted list path of 259 units. Cut to 257 it named "...\user.cfg." and
    # so the user's own user.cfg: that must stay, and the real list must go.
    base="$work/cfg"
    pad=$(( 259 - $(winpath "$base/x/user.cfg.ul" | wc -c) ))
    dir="$base/x$(printf 'p%.0s' $(seq "$pad"))"
    list="$dir/user.cfg.ul"
    [ "$(winpath "$list" | wc -c)" -eq 259 ] || fail "list path not 259 units"
    make_file "$dir/user.cfg"
    make_file "$dir/app.dll"
    write_list "$list" "$dir/app.dll"
    start_run "\"$(winpath "$list")\""
    wait_run
    there "$dir/user.cfg"
    gone "$dir/app.dll"
    gone "$list"
    ;;

unicode_lists_delete_names_outside_the_code_page)
    # Names no ANSI code page holds, in lists of both Unicode encodings whose
    # own paths hold them too; each directory goes with its last file.
    for encoding in utf8 utf16le; do
        dir="$work/$encoding/表示テスト Ωμέγα"
        make_file "$dir/デモ.exe"
        make_file "$dir/файл 😀.txt"
        list="$work/$encoding/リスト/アンインストール.lst"
        write_list_as "$encoding" "$list" "$dir/デモ.exe" "$dir/файл 😀.txt"
        start_run "\"$(winpath "$list")\""
        wait_run
        between "$run_ms" 2500 30000 "one pass, not 50"
        gone "$dir"
        gone "$(dirname "$list")"
        there "$work/$encoding"
    done
    ;;

path_over_260_units_is_deleted_with_its_directory)
    top="$work/long"
    dir="$top/$(printf 'a%.0s' $(seq 150))/$(printf 'b%.0s' $(seq 150))"
    file="$dir/$(printf 'c%.0s' $(seq 60)).dll"
    make_file "$file"
    make_file "$top/keep.txt"
    len=$(winpath "$file" | wc -c)
    [ "$len" -gt 260 ] || fail "path only $len units"
    note "path of $len units"
    # The list lies beside it, so its own path is long too.
    write_list_as utf8 "$dir/list.txt" "$file"
    start_run "\"$(winpath "$dir/list.txt")\""
    wait_run
    gone "$file"
    gone "$dir/list.txt"
    gone "$dir"
    there "$(dirname "$dir")"
    there "$top/keep.txt"
    ;;

forward_slash_entries_remove_their_directories)
    make_file "$work/fwd/a/one.txt"
    make_file "$work/fwd/b/sub/two.txt"
    make_file "$work/fwd/keep.txt"
    list="$work/fwd/list.txt"
    printf '%s\r\n' "$(winpath "$work/fwd/a/one.txt" | tr '\\' /)" \
        "$(winpath "$work/fwd/b")/sub/two.txt" > "$list"
    start_run "\"$(winpath "$list" | tr '\\' /)\""
    wait_run
    gone "$work/fwd/a"
    gone "$work/fwd/b/sub"
    gone "$list"
    there "$work/fwd/keep.txt"
    ;;

relative_entries_resolve_against_the_start_up_directory)
    # Pass 1 is refused on sub\lock.dll and leaves the current directory in
    # sub; the bare name must still be the one beside the start-up directory.
    s9="$work/s9"
    make_file "$s9/sub/lock.dll"
    make_file "$s9/sub/notes.txt"
    make_file "$s9/notes.txt"
    write_list "$s9/list.txt" "$s9/sub/lock.dll"
    printf 'notes.txt\r\n' >> "$s9/list.txt"
    hold "$s9/sub/lock.dll" rw
    start_run 'list.txt' "$s9"
    first=$(wait_gone "$s9/notes.txt" 15000)
    note "pass 1 deleted notes.txt at $first ms"
    release
    wait_run
    gone "$s9/sub/lock.dll"
    there "$s9/sub/notes.txt"
    gone "$s9/list.txt"
    ;;

list_naming_itself_ends_at_pass_1)
    # The list and the exe cannot go while the run lasts; naming them must not
    # cost the 50 passes.
    dir="$work/self"
    make_file "$dir/a.txt"
    cp "$UNLOADRX_EXE" "$dir/UnloadRX.exe"
    write_list "$dir/list.txt" "$dir/LIST.TXT" "$dir/unloadrx.exe" "$dir/a.txt"
    UNLOADRX_EXE=$dir/UnloadRX.exe start_run "\"$(winpath "$dir/list.txt")\""
    wait_run
    between "$run_ms" 2500 30000 "one pass, not 50"
    gone "$dir/a.txt"
    gone "$dir/list.txt"
    there "$dir/UnloadRX.exe"
    ;;

held_list_is_read_once_the_installer_closes_it)
    dir="$work/app"
    make_file "$dir/a.txt"
    write_list "$dir/list.txt" "$dir/a.txt"
    hold "$dir/list.txt" none
    start_run "\"$(winpath "$dir/list.txt")\""
    # Past the first tick or two, whatever Wine's start takes: none read the list.
    sleep 8
    there "$dir/a.txt"
    release
    wait_run
    gone "$dir"
    between "$run_ms" 8000 30000 "first pass after the release"
    ;;

double_byte_code_page_keeps_an_unlisted_directory)
    # Code page 932: the trail byte of 表 is 0x5C. Cut there, the directory
    # part named the unrelated empty directory ab.
    locales=$work/locale
    mkdir -p "$locales"
    localedef -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8" 2>/dev/null || true
    [ -d "$locales/ja_JP.UTF-8" ] || fail "no ja_JP locale could be compiled"
    export LOCPATH=$locales LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
    j3="$work/j3"
    mkdir -p "$j3/ab" "$j3/表"
    make_file "$j3/ab表.txt"
    make_file "$j3/表/x.txt"
    list="$j3/list.txt"
    # The list in code page 932, as an ANSI installer on such a system writes it.
    printf '%s\r\n' "$(winpath "$j3/ab表.txt")" "$(winpath "$j3/表/x.txt")" |
        iconv -f UTF-8 -t CP932 > "$list"
    od -An -tx1 "$list" | tr -d ' \n' | grep -q 955c || fail "the list holds no 0x5C trail byte"
    start_run "\"$(winpath "$list")\""
    wait_run
    gone "$j3/ab表.txt"
    gone "$j3/表"
    there "$j3/ab"
    gone "$list"
    ;;

commands_from_outside_every_second_still_end_after_50_passes)
    # Each command runs a pass at once and re-arms the timer, so no tick ever
    # comes; the passes they run still count, and the 51st ends the run.
    dir="$work/app"
    make_file "$dir/locked.dll"
    write_list "$dir/list.txt" "$dir/locked.dll"
    hold "$dir/locked.dll" rw
    start_run "\"$(winpath "$dir/list.txt")\""
    out=$(sender repeat 0x111 100 1000)
    note "$out"
    wait_run
    # 50 passes a second apart, from the first post on; without the count the
    # run never ends (the sender would give up at 400 s).
    between "$run_ms" 45000 90000 "whole run"
    there "$dir/locked.dll"
    gone "$dir/list.txt"
    ;;

planted_dlls_beside_the_exe_are_not_loaded)
    # A download folder with UnloadRX.exe and DLLs planted under the names
    # loaded late (from the exe's strings and Wine's load trace). Windows
    # takes a DLL beside the exe first; the override makes Wine do the same.
    dl="$work/Downloads"
    mkdir -p "$dl"
    cp "$UNLOADRX_EXE" "$E2E_HELPERS/window.exe" "$dl/"
    planted=(uxtheme dwmapi msctf libgcc_s_dw2-1)
    for name in "${planted[@]}"; do cp "$E2E_HELPERS/plant.dll" "$dl/$name.dll"; done
    export WINEDLLOVERRIDES="mscoree,mshtml=;$(IFS=,; echo "${planted[*]}")=n,b"
    # The control: a program with a window of its own and no protection.
    wine "$dl/window.exe"
    ls "$dl"/*.loaded > /dev/null 2>&1 || fail "the control loaded no planted DLL: nothing is shown"
    note "the control loaded: $(cd "$dl" && ls -- *.loaded | tr '\n' ' ')"
    rm -f "$dl"/*.loaded
    make_file "$work/app/a.txt"
    write_list "$work/app/list.txt" "$work/app/a.txt"
    UNLOADRX_EXE=$dl/UnloadRX.exe start_run "\"$(winpath "$work/app/list.txt")\""
    wait_run
    gone "$work/app"
    ! ls "$dl"/*.loaded > /dev/null 2>&1 || fail "loaded: $(cd "$dl" && ls -- *.loaded)"
    ;;

signed_exe_verifies_and_runs)
    # Signed as an installer author signs it, with a throwaway certificate.
    keys="$work/keys"
    mkdir -p "$keys"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=UnloadRX test signer" \
        -addext "extendedKeyUsage=codeSigning" \
        -keyout "$keys/key.pem" -out "$keys/cert.pem" 2>/dev/null
    osslsigncode sign -certs "$keys/cert.pem" -key "$keys/key.pem" -n "UnloadRX" -h sha256 \
        -in "$UNLOADRX_EXE" -out "$work/UnloadRX.exe" > /dev/null
    osslsigncode verify -CAfile "$keys/cert.pem" -in "$work/UnloadRX.exe" > "$keys/verify.txt" 2>&1 ||
        fail "the signature does not verify: $(tail -3 "$keys/verify.txt")"
    grep -q "Signature verification: ok" "$keys/verify.txt" || fail "no verified signature"
    note "signature verifies"
    make_file "$work/app/a.txt"
    write_list "$work/app/list.txt" "$work/app/a.txt"
    UNLOADRX_EXE=$work/UnloadRX.exe start_run "\"$(winpath "$work/app/list.txt")\""
    wait_run
    gone "$work/app"
    ;;

nsis_uninstaller_utf16le | nsis_uninstaller_utf8)
    # A real installer: built with makensis, installed, the demo application
    # started, then uninstalled while it runs. UnloadRX must finish the job.
    define=()
    [ "$case_name" = nsis_uninstaller_utf8 ] && define=(-DLIST_UTF8)
    makensis -V2 "${define[@]}" -DUNLOADRX_EXE="$UNLOADRX_EXE" -DDEMO_EXE="$E2E_HELPERS/demo.exe" \
        -DOUTFILE="$work/demo-setup.exe" "$(dirname "$0")/../../examples/nsis/demo.nsi"
    user="$WINEPREFIX/drive_c/users/$(id -un)"
    programs="$user/AppData/Local/Programs"
    inst="$programs/Démo Ω 表示"
    make_file "$programs/Démo Ω 表示 data/keep.txt" # a namesake beside it
    make_file "$programs/Other/keep.dll"
    snapshot() {
        (cd "$user" && find . -path ./Temp -prune -o -printf '%p %y %s\n' | sort)
    }
    snapshot > "$ctl/before"
    wine "$work/demo-setup.exe" /S
    [ -e "$inst/demo.exe" ] && [ -e "$inst/uninstall.exe" ] || fail "not installed"
    wine "$inst/demo.exe" 6 "$(winpath "$ctl/demo-ready")" &
    pids+=($!)
    for i in $(seq 200); do [ -e "$ctl/demo-ready" ] && break; sleep 0.05; done
    [ -e "$ctl/demo-ready" ] || fail "the demo application did not start"
    run_start=$(now_ms)
    wine "$inst/uninstall.exe" /S # it runs on from a copy of itself
    gone_at=$(wait_gone "$inst" 40000)
    note "install directory gone $gone_at ms after the uninstaller started"
    # demo.exe was held until about 6 s from here: only UnloadRX can have taken it.
    between "$gone_at" 4000 40000 "install directory gone"
    there "$user/Temp/UnloadRX-Demo/UnloadRX.exe"
    snapshot > "$ctl/after"
    diff "$ctl/before" "$ctl/after" || fail "something outside the install directory changed"
    ;;

*)
    fail "no such case"
    ;;
esac
note "passed"
