#!/usr/bin/env bash
# Real installers: built from examples/ with the includes of installers/,
# installed and uninstalled under Wine while their application runs.
# UnloadRX must finish the job.
. "$(dirname "$0")/lib.sh"

EXAMPLES=$E2E_SOURCE/../../examples

# installer_system nsis|inno NAME [PROGRAMS]: how the cases build and run the
# demo's installer, whose install directory is NAME in PROGRAMS (default: the
# user's AppData\Local\Programs). Wine runs everything elevated, so the
# includes put their helpers in Common Files, unless the case uninstalls as
# a standard user (standard_user=1, through restricted.exe): then in Temp.
# $helper is the first run's directory, $helper-2 the next one's.
installer_system() {
    system=$1
    case $1 in
    nsis) uninstaller=uninstall.exe; silent=(/S) ;;
    inno)
        [ -e "$E2E_ISCC" ] || fail "no Inno Setup compiler at $E2E_ISCC: run scripts/setup"
        uninstaller=unins000.exe; silent=(/VERYSILENT /SUPPRESSMSGBOXES) ;;
    *) fail "no installer system $1" ;;
    esac
    user="$WINEPREFIX/drive_c/users/$(id -un)"
    programs=${3:-$user/AppData/Local/Programs}
    inst="$programs/$2"
    helpers="$WINEPREFIX/drive_c/Program Files/Common Files"
    [ -z "${standard_user:-}" ] || helpers=$user/Temp
    helper="$helpers/UnloadRX-${helper_name:-$2}"
}

# iscc ARG...: Inno Setup's compiler; a warning (its hints too) fails the case,
# as makensis -WX does.
iscc() {
    wine "$E2E_ISCC" "$@" > "$ctl/iscc.out" 2>&1 || { cat "$ctl/iscc.out"; fail "ISCC failed"; }
    ! grep -a "Warning:" "$ctl/iscc.out" || fail "ISCC warned"
}

# build_demo SETUP APP VERSION [DEFINE...]: the demo's installer, with APP as
# its application, at SETUP. DEFINEs go to the compiler as they are.
build_demo() {
    local setup=$1 app=$2 version=$3 out
    shift 3
    case $system in
    nsis)
        makensis -V2 -WX "$@" -DUNLOADRX_EXE="$UNLOADRX_EXE" -DDEMO_EXE="$app" -DVERSION="$version" \
            -DOUTFILE="$setup" "$EXAMPLES/nsis/demo.nsi" || fail "makensis failed" ;;
    inno)
        out=$(mktemp -d "$work/iscc.XXXX")
        iscc "/DUNLOADRX_EXE=$(winpath "$UNLOADRX_EXE")" "/DDEMO_EXE=$(winpath "$app")" \
            "/DVERSION=$version" "/DOUTDIR=$(winpath "$out")" "$@" \
            "$(winpath "$EXAMPLES/inno/demo.iss")"
        mv "$out/demo-setup.exe" "$setup"
        rmdir "$out" ;;
    esac
}

# plugin_define: the compiler's define that puts plant.dll into plugins\.
plugin_define() {
    case $system in
    nsis) echo "-DPLUGIN_DLL=$E2E_HELPERS/plant.dll" ;;
    inno) echo "/DPLUGIN_DLL=$(winpath "$E2E_HELPERS/plant.dll")" ;;
    esac
}

# vendor_define: the compiler's define that installs below a vendor directory.
vendor_define() {
    case $system in
    nsis) echo "-DVENDOR" ;;
    inno) echo "/DVENDOR" ;;
    esac
}

# uninstall: the installed uninstaller, silent; it must not fail.
uninstall() { as_user "$inst/$uninstaller" "${silent[@]}" || fail "the uninstaller failed"; }
# uninstall_until_gone WHAT: the uninstall, timed; the install directory
# must go within 20 s. Leaves gone_at.
uninstall_until_gone() {
    run_start=$(now_ms)
    uninstall
    gone_at=$(wait_gone "$inst" 20000)
    note "$1: install directory gone $gone_at ms after the uninstaller started"
}
# install SETUP: the installer at SETUP, silent.
install() { as_user "$1" "${silent[@]}" || fail "the installer failed"; }
# as_user PROGRAM ARG...: run as the case's user (a standard user's token
# for standard_user; Inno lets only an administrator uninstall what an
# administrator installed).
as_user() {
    if [ -n "${standard_user:-}" ]; then
        wine "$E2E_HELPERS/restricted.exe" "$(cpath "$1")" "${@:2}"
    else
        wine "$@"
    fi
}

# The user's profile outside Temp, where nothing but the install may change.
profile_listing() {
    (cd "$user" && find . -path ./Temp -prune -o -printf '%p %y %s\n' | sort)
}

# run_on EXE [TAG [DLL]]: EXE as a real running program (running.exe) started
# from elsewhere, with DLL (default: one of the system's) loaded, until
# release_app TAG; waited for until it runs.
run_on() {
    local i tag=${2:-} dll='C:\windows\system32\version.dll'
    [ -z "${3:-}" ] || dll=$(cpath "$3")
    releases+=("$ctl/app-release$tag")
    (cd "${run_dir:-$work}" && wine "$(cpath "$1")" "$dll" \
        "$(winpath "$ctl/app-ready$tag")" "$(winpath "$ctl/app-release$tag")" 400) &
    pids+=($!)
    wait_until 30000 "the application to start" test -e "$ctl/app-ready$tag"
}
release_app() { touch "$ctl/app-release${1:-}"; }

# hold_on EXE: the demo application (it holds its exe without delete
# sharing) until release_demo; waited for until it holds it.
hold_on() {
    releases+=("$ctl/demo-release")
    wine "$1" 400 "$(winpath "$ctl/demo-ready")" "$(winpath "$ctl/demo-release")" &
    pids+=($!)
    wait_until 30000 "the demo application to start" test -e "$ctl/demo-ready"
}
release_demo() { touch "$ctl/demo-release"; }

unloadrx_runs() { sender find > /dev/null; }
unloadrx_ended() { ! unloadrx_runs; }
wait_unloadrx_started() { wait_until 60000 "UnloadRX to start" unloadrx_runs; }
# wait_unloadrx_ended SECONDS: no UnloadRX window is left.
wait_unloadrx_ended() { wait_until $(( $1 * 1000 )) "UnloadRX to end" unloadrx_ended; }

# No holding directory is left in any helper's directory.
nothing_held() {
    local held
    held=$(find "$helpers" -path '*/UnloadRX-*/UnloadRX-held-*' 2>/dev/null)
    [ -z "$held" ] || fail "moved files stay: $held"
}

# The install directory must go while the demo application holds its exe
# until UnloadRX has been refused it, and nothing else in the profile
# (outside Temp) may change; the log says what was refused, then deleted,
# and why the run ended.
uninstall_while_the_application_runs() {
    local name=$2 encoding=$3 gone_at log
    installer_system "$1" "$name"
    shift 3
    build_demo "$work/demo-setup.exe" "$E2E_HELPERS/demo.exe" 1 "$@"
    make_file "$programs/$name data/keep.txt" # a namesake beside it
    make_file "$programs/Other/keep.dll"
    profile_listing > "$ctl/before"
    install "$work/demo-setup.exe"
    [ -e "$inst/demo.exe" ] && [ -e "$inst/$uninstaller" ] || fail "not installed"
    hold_on "$inst/demo.exe"
    log=${log_at:-$helper/UnloadRX.log}
    run_start=$(now_ms)
    uninstall
    # demo.exe is let go once UnloadRX was refused it: only UnloadRX can take it.
    wait_log "$log" "refused: " 60000
    there "$inst/demo.exe"
    release_demo
    gone_at=$(wait_gone "$inst" 40000)
    note "install directory gone $gone_at ms after the uninstaller started"
    there "$helper/UnloadRX.exe"
    [ -z "$(find "$user/Temp" -maxdepth 1 -name 'UnloadRX-*')" ] || fail "an elevated helper in Temp"
    profile_listing > "$ctl/after"
    diff "$ctl/before" "$ctl/after" || fail "something outside the install directory changed"
    wait_unloadrx_ended 30
    cp "$log" "$work/UnloadRX.log" # kept with the notes
    grep -q "list encoding: $encoding" "$log" || fail "the list is not $encoding"
    grep -q "refused: .*demo.exe: 32 ERROR_SHARING_VIOLATION" "$log" || fail "the log has no refusal"
    grep -q "  deleted: .*demo.exe" "$log" || fail "the log has no deletion of demo.exe"
    grep -q "run ended: every entry is done" "$log" || fail "the log does not say why the run ended"
    grep -q "the run ends; exit code 0" "$log" || fail "the log has no end"
    # The helper goes at the next restart: names of its own.
    wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
        /v PendingFileRenameOperations | tr -d '\r' > "$ctl/pending"
    grep -qF 'UnloadRX.exe' "$ctl/pending" || fail "the helper is not deleted at the restart"
}

# The same with the names an author may set: the helper's directory and
# the log's path.
uninstall_with_the_authors_names() {
    helper_name="Démo helper" log_at=$WINEPREFIX/drive_c/users/$(id -un)/Temp/démo-uninstall.log
    case $1 in
    nsis) uninstall_while_the_application_runs nsis "Démo Ω 表示" "UTF-16 LE" \
              "-DUNLOADRX_NAME=$helper_name" '-DUNLOADRX_LOG=$TEMP\démo-uninstall.log' ;;
    inno) uninstall_while_the_application_runs inno "Démo Ω 表示" "UTF-8" \
              "/DUnloadRX_Name=$helper_name" '/DUnloadRX_Log={%TEMP}\démo-uninstall.log' ;;
    esac
    [ ! -e "$helpers/UnloadRX-Démo Ω 表示" ] || fail "a helper under the default name"
    [ ! -e "$helper/UnloadRX.log" ] || fail "a log at the default place"
}

# The application as a real running program (Windows holds its image, which
# can be renamed), started from elsewhere: its uninstall must take the install
# directory within seconds while it runs on, and what was moved must go
# once it ends. It has loaded a DLL of its own, in plugins\: the directory
# is listed as one too. PROGRAMS and DEFINEs, if given, make it a
# per-machine install.
uninstall_while_the_application_runs_on() {
    local gone_at held plugin
    installer_system "$1" "Démo Ω 表示" "${2:+$WINEPREFIX/drive_c/$2}"
    shift $(( $# < 2 ? $# : 2 ))
    plugin=$(plugin_define)
    build_demo "$work/demo-setup.exe" "$E2E_HELPERS/running.exe" 1 "$plugin" "$@"
    install "$work/demo-setup.exe"
    [ -e "$inst/demo.exe" ] && [ -e "$inst/plugins/plugin.dll" ] || fail "not installed"
    run_on "$inst/demo.exe" "" "$inst/plugins/plugin.dll"
    rm "$inst/plugins/plugin.dll.loaded" # plant.dll's marker: no file of the install
    uninstall_until_gone "the application running on"
    kill -0 "${pids[-1]}" || fail "the application ended"
    held=$(find "$helper" -path '*UnloadRX-held-*' -type f -name '*.exe' -o -name '*.dll' | wc -l)
    [ "$held" = 2 ] || fail "not the exe and the DLL in the holding directory: $(find "$helper")"
    grep -q 'a directory, removed once it is empty: .*\\plugins\\$' <(tr -d '\r' < "$helper/UnloadRX.log") ||
        fail "plugins\\ is not listed as a directory"
    release_app
    wait_unloadrx_ended 20
    nothing_held
    cp "$helper/UnloadRX.log" "$work/UnloadRX.log"
}

# The same install and uninstall by a standard user: the helper in Temp,
# nothing in Common Files, nothing for the restart.
uninstall_as_a_standard_user_while_the_application_runs_on() {
    standard_user=1
    uninstall_while_the_application_runs_on "$@"
    [ -z "$(find "$WINEPREFIX/drive_c/Program Files/Common Files" -maxdepth 1 -name 'UnloadRX-*')" ] ||
        fail "a standard user's helper in Common Files"
    there "$helper/UnloadRX.exe"
    ! wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
        /v PendingFileRenameOperations 2>/dev/null | grep -aq UnloadRX ||
        fail "a standard user's uninstall scheduled something for the restart"
}

# uninstall_past_the_run: the demo, with its DLL in plugins\, installed and
# running as a real program; its uninstall, and the run ended from outside
# at once (WM_CLOSE), as its time would end it, the program running on.
uninstall_past_the_run() {
    local -a name=()
    case "$system:${inst##*/}" in
    *:"Démo Ω 表示") ;;
    nsis:*) name=("-DINSTALL_NAME=${inst##*/}") ;;
    inno:*) name=("/DINSTALL_NAME=${inst##*/}") ;;
    esac
    build_demo "$work/demo-setup.exe" "$E2E_HELPERS/running.exe" 1 "$(plugin_define)" "${name[@]}"
    install "$work/demo-setup.exe"
    run_on "$inst/demo.exe" "" "$inst/plugins/plugin.dll"
    rm "$inst/plugins/plugin.dll.loaded"
    uninstall_until_gone "the application running on"
    sender post 0x10 0 > /dev/null
    wait_unloadrx_ended 20
}

# restart_once_the_application_ends: the program ends, then Windows restarts
# (once no program of the prefix runs, Wine carries out the pending
# operations).
restart_once_the_application_ends() {
    release_app
    wait "${pids[-1]}" 2>/dev/null || true
    wineserver -w
    wineboot -r > /dev/null 2>&1 || true
    wineserver -w
}

# A standard user's uninstall while the application runs on past the run
# (the run is ended from outside at once, as its time would): the moved
# files cannot go at a restart, so the next logon deletes them. After the
# run the user's RunOnce names UnloadRX and a list in the holding directory,
# and nothing is scheduled for the restart; after the restart and the logon
# (the test plays the shell's part, which Wine does not) no holding
# directory is left, and of the run only the helper's UnloadRX.exe and log.
standard_user_held_files_go_at_the_next_logon() {
    local runonce left logon_list name=${2:-Démo Ω 表示}
    standard_user=1
    # The includes cut a long name to 32 characters for the helper's directory.
    [ ${#name} -le 32 ] || helper_name=${name:0:32}
    installer_system "$1" "$name"
    uninstall_past_the_run
    tr -d '\r' < "$helper/UnloadRX.log" > "$work/UnloadRX.log"
    grep -q "administrator: no" "$work/UnloadRX.log" || fail "the run took itself for an administrator"
    runonce=$(wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce' 2>/dev/null | tr -d '\r')
    note "RunOnce: $runonce"
    echo "$runonce" | LC_ALL=C grep -q 'UnloadRX\.exe.*UnloadRX-held-[0-9]*\\UnloadRX-logon\.lst' ||
        fail "no RunOnce value runs UnloadRX on the logon list"
    ! wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
        /v PendingFileRenameOperations 2>/dev/null | grep -aq UnloadRX ||
        fail "a standard user's run scheduled something for the restart"
    # Two lines that its run never wrote, added before the logon: kept.
    logon_list=$(find "$helper" -path '*UnloadRX-held-*' -name UnloadRX-logon.lst | head -n 1)
    [ -n "$logon_list" ] || fail "no logon list in the helper's directory"
    make_file "$work/mine/keep.txt"
    mkdir -p "$work/mine/sub"
    printf '%s\r\n%s\\\r\n' "$(winpath "$work/mine/keep.txt")" "$(winpath "$work/mine/sub")" |
        iconv -f UTF-8 -t UTF-16LE >> "$logon_list"
    restart_once_the_application_ends
    wine "$E2E_HELPERS/restricted.exe" /logon || true
    tr -d '\r' < "$helper/UnloadRX.log" > "$work/UnloadRX.log"
    there "$work/mine/keep.txt"
    there "$work/mine/sub"
    grep -q "kept: not a name its run handed over: .*mine.keep.txt" "$work/UnloadRX.log" ||
        fail "the logon's run did not say it kept keep.txt"
    nothing_held
    [ ! -e "$inst" ] || fail "the install directory came back"
    left=$(cd "$helper" && find . -mindepth 1 | sort | tr '\n' ' ')
    [ "$left" = "./UnloadRX.exe ./UnloadRX.log " ] || fail "left in the helper's directory: $left"
    grep -q "run ended: every entry is done" <(sed -n '/the next logon runs/,$p' "$work/UnloadRX.log") ||
        fail "the logon run did not finish"
}

# Nothing is held: the uninstall removes the install directory, the vendor
# directory it named goes with it, and no helper is left.
# The application started with its install directory as its current one
# (a shortcut's "Start in"), running on for 20 s after the uninstall: that
# directory cannot go while it runs, and goes once it ends, with the vendor
# directory above it; no holding directory is left.
application_started_in_its_directory_leaves_nothing() {
    [ "${2:-}" != standard ] || standard_user=1
    helper_name="Démo Ω 表示"
    installer_system "$1" "Démo Vendor/Démo Ω 表示"
    build_demo "$work/demo-setup.exe" "$E2E_HELPERS/running.exe" 1 "$(vendor_define)"
    install "$work/demo-setup.exe"
    run_dir=$inst run_on "$inst/demo.exe"
    run_start=$(now_ms)
    uninstall
    sleep 20
    there "$inst"
    release_app
    wait_gone "$inst" 20000 > /dev/null
    wait_gone "$programs/Démo Vendor" 10000 > /dev/null
    wait_unloadrx_ended 30
    nothing_held
}

vendor_directory_goes_with_nothing_held() {
    helper_name="Démo Ω 表示"
    installer_system "$1" "Démo Vendor/Démo Ω 表示"
    build_demo "$work/demo-setup.exe" "$E2E_HELPERS/demo.exe" 1 "$(vendor_define)"
    install "$work/demo-setup.exe"
    [ -e "$inst/demo.exe" ] || fail "not installed"
    uninstall_until_gone "nothing held"
    wait_gone "$programs/Démo Vendor" 10000 > /dev/null
    # Inno's include starts UnloadRX before the files go, and with nothing
    # left removes its copy once that run has ended.
    wait_until 10000 "no helper with nothing held" no_helper_left
}
no_helper_left() { [ -z "$(find "$helpers" -maxdepth 1 -name 'UnloadRX-Démo*')" ]; }

# Elevated, with the includes' default log, the application running on past
# the run (ended from outside at once): after the restart nothing of the
# install or of UnloadRX is left, the helper's directory and its log neither.
elevated_uninstall_leaves_nothing_after_the_restart() {
    installer_system "$1" "Démo Ω 表示"
    uninstall_past_the_run
    there "$helper/UnloadRX.log"
    cp "$helper/UnloadRX.log" "$work/UnloadRX.log"
    restart_once_the_application_ends
    [ ! -e "$helper" ] || fail "after the restart: $(find "$helper")"
    [ ! -e "$inst" ] || fail "the install directory is back"
}

sys64_log_found() { find "$WINEPREFIX/drive_c" -path '*UnloadRX-Sys64 Demo*' -name UnloadRX.log | grep .; }

# A 64-bit-aware NSIS script under 64-bit Windows: it installs x.dll into
# the native System32 (${DisableX64FSRedirection}) and uninstalls it the same
# way while a program holds it. The include lists it as Sysnative, so that
# UnloadRX deletes that file once let go, and SysWOW64's namesake stays.
nsis_native_system32_file_goes_once_let_go() {
    local src=$work/sys64 native wow64 log
    e2e_prefix64
    installer_system nsis "Sys64 Demo" "$WINEPREFIX/drive_c/Program Files"
    native=$WINEPREFIX/drive_c/windows/system32/unloadrx-sys64.dll
    wow64=$WINEPREFIX/drive_c/windows/syswow64/unloadrx-sys64.dll
    mkdir -p "$src"
    printf 'native' > "$src/x.dll"
    cat > "$src/sys64.nsi" <<'NSI'
Unicode true
!include x64.nsh
!include "UnloadRX.nsh"
Name "Sys64 Demo"
OutFile "sys64-setup.exe"
RequestExecutionLevel admin
InstallDir "$PROGRAMFILES64\Sys64 Demo"
Section
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${DisableX64FSRedirection}
  SetOutPath "$SYSDIR"
  File "/oname=unloadrx-sys64.dll" "x.dll"
  ${EnableX64FSRedirection}
SectionEnd
Section "Uninstall"
  ${DisableX64FSRedirection}
  ${UnloadRX_Delete} "$SYSDIR\unloadrx-sys64.dll"
  ${EnableX64FSRedirection}
  ${UnloadRX_Delete} "$INSTDIR\uninstall.exe"
  ${UnloadRX_Finish}
SectionEnd
NSI
    (cd "$src" && makensis -V2 -WX -DUNLOADRX_EXE="$UNLOADRX_EXE" \
        "-X!addincludedir $E2E_SOURCE/../../installers" sys64.nsi) || fail "makensis failed"
    install "$src/sys64-setup.exe"
    [ "$(cat "$native" 2>/dev/null)" = native ] || fail "not installed into the native System32"
    printf 'wow64' > "$wow64"  # a namesake the 32-bit view has
    hold "$native" rw
    uninstall
    wait_unloadrx_started
    # The helper's directory is in Program Files (x86) for a 32-bit uninstaller.
    wait_until 60000 "UnloadRX's log" sys64_log_found
    log=$(sys64_log_found)
    wait_log "$log" "pass 1 done" 60000
    tr -d '\r' < "$log" > "$work/UnloadRX.log"
    there "$native"
    there "$wow64"
    release
    wait_unloadrx_ended 20
    gone "$native"
    [ "$(cat "$wow64")" = wow64 ] || fail "SysWOW64's namesake changed"
    tr -d '\r' < "$log" > "$work/UnloadRX.log"
    grep -qi 'deleted: C:.windows.sysnative.unloadrx-sys64.dll' "$work/UnloadRX.log" ||
        fail "the log does not name the native file as Sysnative"
}

# version_2_whole: every file of version 2 is there, with its contents.
version_2_whole() {
    cmp -s "$inst/demo.exe" "$work/demo-v2.exe" || fail "demo.exe is not version 2's"
    # Inno names its uninstaller unins001.exe while the old one is still
    # there, as it is when the old uninstall ends late on a loaded machine.
    [ "$system" = inno ] && uninstaller=$(cd "$inst" && ls unins*.exe 2>/dev/null | head -n 1)
    there "$inst/${uninstaller:-unins000.exe}"
    [ "$system" != inno ] || there "$inst/${uninstaller%.exe}.dat"
    case $system in
    nsis)
        grep -q '^version 2' "$inst/readme.txt" || fail "readme.txt is not version 2's"
        there "$inst/données/réglages.ini" ;;
    inno)
        there "$inst/readme.txt"
        there "$inst/données/réglages.txt"
        there "$inst/UnloadRX.exe" ;;
    esac
}

# build_upgrade APP: demo-1-setup.exe with APP as its application, and
# demo-2-setup.exe with a version 2 of it (other bytes, a release's time).
build_upgrade() {
    { cat "$1"; printf 'version 2'; } > "$work/demo-v2.exe"
    touch -d '1 day ago' "$work/demo-v2.exe"
    build_demo "$work/demo-1-setup.exe" "$1" 1
    build_demo "$work/demo-2-setup.exe" "$work/demo-v2.exe" 2
}

# The upgrade flow: demo 1 runs, its uninstaller starts UnloadRX, demo 1 ends
# 3 s later, and the installer of demo 2 runs at once, retrying while demo 1
# still holds its exe. Every file of version 2 must stay, with its contents,
# and version 2's own uninstall must then leave nothing.
upgrade_while_the_old_version_runs() {
    local gone_at
    installer_system "$1" "Démo Ω 表示"
    build_upgrade "$E2E_HELPERS/demo.exe"
    install "$work/demo-1-setup.exe"
    [ -e "$inst/demo.exe" ] || fail "version 1 not installed"
    hold_on "$inst/demo.exe"
    run_start=$(now_ms)
    uninstall
    wait_unloadrx_started
    note "UnloadRX started $(( $(now_ms) - run_start )) ms after the uninstaller"
    (sleep 3; release_demo) &
    pids+=($!)
    install "$work/demo-2-setup.exe"
    note "version 2 installed $(( $(now_ms) - run_start )) ms after the uninstaller started"
    wait_unloadrx_ended 170
    note "UnloadRX's run ended by $(( $(now_ms) - run_start )) ms"
    version_2_whole
    touch "$ctl/mark"
    uninstall_until_gone "version 2's uninstall"
    # Nothing was left to finish: no helper either.
    wait_unloadrx_ended 10
    [ -z "$(find "$helpers" -name UnloadRX.exe -cnewer "$ctl/mark")" ] ||
        fail "an uninstall with nothing left made a helper: $(find "$helpers" -name UnloadRX.exe)"
}

# The upgrade with version 1 as a real running program that goes on running:
# its image is moved out at UnloadRX's first pass, so version 2's installer,
# which waits while demo.exe cannot be opened, goes on at once instead of
# waiting for the program to end; version 2 stays whole, and its own
# uninstall leaves nothing.
upgrade_while_the_old_version_runs_on() {
    local installed_at gone_at
    installer_system "$1" "Démo Ω 表示"
    build_upgrade "$E2E_HELPERS/running.exe"
    install "$work/demo-1-setup.exe"
    [ -e "$inst/demo.exe" ] || fail "version 1 not installed"
    run_on "$inst/demo.exe"
    run_start=$(now_ms)
    uninstall
    wait_unloadrx_started
    install "$work/demo-2-setup.exe"
    installed_at=$(( $(now_ms) - run_start ))
    note "version 2 installed $installed_at ms after the uninstaller started, version 1 running on"
    kill -0 "${pids[-1]}" || fail "version 1 ended"
    between "$installed_at" 0 20000 "version 2 installed"
    # Version 1 ends: what was moved goes, and nothing of version 2 with it.
    release_app
    wait_unloadrx_ended 20
    note "UnloadRX's run ended by $(( $(now_ms) - run_start )) ms"
    version_2_whole
    nothing_held
    uninstall_until_gone "version 2's uninstall"
}

# A silent reinstall right after the uninstall, while the application (a
# real running program with its DLL in plugins\) runs on: the new installer
# runs before UnloadRX's first pass and skips the two files it cannot
# overwrite, without a word. The install must still start, hold every file
# the installer wrote, and keep them once the old program ends and the run
# is over; nothing of it stays in a holding directory. VERSION 1 is the
# same version again. UNINSTALLS 2 starts the uninstaller twice, 0.3 s
# apart, and the reinstall 2 s later.
reinstall_that_skips_locked_files() {
    local version=$2 uninstalls=$3 plugin started
    installer_system "$1" "Démo Ω 表示" "${4:+$WINEPREFIX/drive_c/$4}"
    shift $(( $# < 4 ? $# : 4 ))
    plugin=$(plugin_define)
    { cat "$E2E_HELPERS/running.exe"; printf 'version %s' "$version"; } > "$work/demo-v2.exe"
    build_demo "$work/demo-1-setup.exe" "$E2E_HELPERS/running.exe" 1 "$plugin" "$@"
    build_demo "$work/demo-2-setup.exe" "$work/demo-v2.exe" "$version" "$plugin" -DNO_WAIT "$@"
    install "$work/demo-1-setup.exe"
    run_on "$inst/demo.exe" 1 "$inst/plugins/plugin.dll"
    rm "$inst/plugins/plugin.dll.loaded"
    run_start=$(now_ms)
    if [ "$uninstalls" = 2 ]; then
        # Started again before the first has deleted itself.
        cp "$inst/$uninstaller" "$work/uninstall-again.exe"
        as_user "$inst/$uninstaller" "${silent[@]}" &
        pids+=($!)
        sleep 0.3
        as_user "$work/uninstall-again.exe" "${silent[@]}" "_?=$(winpath "$inst")" &
        pids+=($!)
        sleep 2
    else
        uninstall
    fi
    wait_unloadrx_started
    install "$work/demo-2-setup.exe"
    started=$(( $(now_ms) - run_start ))
    note "version $version installed by $started ms, skipping the running exe and its DLL"
    wait_log "$helper/UnloadRX.log" "pass 1 done" 60000
    sleep 3.5 # and a pass more, if there is one
    [ -e "$inst/demo.exe" ] || fail "demo.exe is gone from the new install"
    [ -e "$inst/plugins/plugin.dll" ] || fail "plugin.dll is gone from the new install"
    grep -q "^version $version" "$inst/readme.txt" || fail "readme.txt is not version $version's"
    there "$inst/$uninstaller"
    # The new install starts while the old program still runs.
    run_on "$inst/demo.exe" 2 "$inst/plugins/plugin.dll"
    release_app 1
    release_app 2
    wait_unloadrx_ended 30
    nothing_held
    there "$inst/demo.exe"
    there "$inst/plugins/plugin.dll"
    there "$inst/readme.txt"
    there "$inst/$uninstaller"
    cp "$helper/UnloadRX.log" "$work/UnloadRX.log" 2>/dev/null || true
}

# Uninstalled while the application runs on, installed again and uninstalled
# again while the first UnloadRX still waits for the first application: the
# second uninstall gets a helper directory of its own (the first one's
# UnloadRX.exe cannot be replaced while it runs), both runs end once the
# applications do, and nothing of either install is left.
two_uninstalls_close_together() {
    local gone_at
    installer_system "$1" "Démo Ω 表示"
    build_demo "$work/demo-setup.exe" "$E2E_HELPERS/running.exe" 1
    install "$work/demo-setup.exe"
    run_on "$inst/demo.exe" 1
    uninstall_until_gone "first uninstall, the application running on"
    install "$work/demo-setup.exe"
    [ -e "$inst/demo.exe" ] || fail "not installed again"
    run_on "$inst/demo.exe" 2
    uninstall_until_gone "second uninstall, both applications running on"
    there "$helper/UnloadRX.exe"
    there "$helper-2/UnloadRX.exe"
    grep -q "UnloadRX-Démo Ω 表示-2.UnloadRX.exe" "$helper-2/UnloadRX.log" ||
        fail "the second run is not the second helper's"
    release_app 1
    release_app 2
    wait_unloadrx_ended 20
    nothing_held
    local log
    for log in "$helper/UnloadRX.log" "$helper-2/UnloadRX.log"; do
        grep -q "run ended: every entry is done" "$log" || fail "$log: the run did not finish"
    done
    [ ! -e "$inst" ] || fail "the install directory came back: $(find "$inst")"
    # Elevated, each helper's directory goes at the next restart, log and all.
    if [ -z "${standard_user:-}" ]; then
        wineserver -w
        wineboot -r > /dev/null 2>&1 || true
        wineserver -w
        [ ! -e "$helper" ] && [ ! -e "$helper-2" ] ||
            fail "after the restart: $(find "$helper" "$helper-2" 2>/dev/null)"
    fi
}

# Uninstalled while the application runs on (the first run moves its exe and
# its list out), installed again and started, uninstalled again, and at
# once upgraded to version 3. The second uninstall's wait must find its own
# run's record, not the first run's window, whose list has moved: version 3
# is whole once both runs are over.
uninstall_again_then_upgrade_keeps_the_new_version() {
    local title
    installer_system "$1" "Démo Ω 表示"
    { cat "$E2E_HELPERS/running.exe"; printf 'version 3'; } > "$work/demo-v3.exe"
    build_demo "$work/demo-setup.exe" "$E2E_HELPERS/running.exe" 1
    build_demo "$work/demo-3-setup.exe" "$work/demo-v3.exe" 3
    install "$work/demo-setup.exe"
    run_on "$inst/demo.exe" 1
    uninstall_until_gone "first uninstall, the application running on"
    # Its list moved out with the install directory: its window no longer
    # bears the name the next uninstall writes its list at.
    title=$(sender title)
    note "the first run's title: $title"
    [[ "$title" == *UnloadRX-held-* ]] || fail "the first run's window still bears its old list path: $title"
    install "$work/demo-setup.exe"
    [ -e "$inst/demo.exe" ] || fail "not installed again"
    run_on "$inst/demo.exe" 2
    run_start=$(now_ms)
    uninstall
    # Inno's uninstaller deletes its unins000.exe last, after it returned:
    # an install before that loses its own to it, with or without UnloadRX.
    [ "$system" != inno ] || wait_until 30000 "the uninstall's end" test ! -e "$inst/$uninstaller"
    note "the second uninstall was over after $(( $(now_ms) - run_start )) ms"
    install "$work/demo-3-setup.exe"
    note "version 3 installed by $(( $(now_ms) - run_start )) ms"
    release_app 1
    release_app 2
    wait_unloadrx_ended 60
    cmp -s "$inst/demo.exe" "$work/demo-v3.exe" || fail "demo.exe is not version 3's"
    there "$inst/$uninstaller"
    nothing_held
}

# scheduled_for_the_restart TEXT: a pending operation names TEXT.
scheduled_for_the_restart() {
    wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
        /v PendingFileRenameOperations 2>/dev/null | tr -d '\r' | grep -aq -- "$1"
}
no_helper_copy() { [ -z "$(find "$helpers" -path '*UnloadRX-Démo*' -name UnloadRX.exe 2>/dev/null)" ]; }

# UnloadRX cannot start (a security product blocks it; here the helper is a
# text file), or starts and ends before its record (a program that ends
# after a second, never showing UnloadRX's window), while the application
# runs: the uninstall does not wait for a window that cannot come, the
# helper's copy does not stay, and what stays in use goes at the next
# restart, as the installer alone would have had it: nothing of the install
# is left after it.
helper_that_cannot_start_leaves_it_to_the_restart() {
    local helper=$work/blocked.exe
    installer_system "$1" "Démo Ω 表示"
    if [ "${2:-blocked}" = dies ]; then
        helper=$E2E_HELPERS/window.exe
    else
        printf 'not a program\r\n' > "$helper"
    fi
    UNLOADRX_EXE=$helper build_demo "$work/demo-setup.exe" "$E2E_HELPERS/running.exe" 1
    install "$work/demo-setup.exe"
    run_on "$inst/demo.exe"
    run_start=$(now_ms)
    uninstall
    # Within 5 s (not after a 10 s wait for a window that cannot come), as
    # Delete /REBOOTOK would: read while the application runs, since once no
    # program of the prefix does, Wine carries the operations out.
    wait_until 5000 "demo.exe scheduled for the restart" scheduled_for_the_restart 'demo.exe'
    note "demo.exe scheduled for the restart $(( $(now_ms) - run_start )) ms after the uninstall started"
    there "$inst/demo.exe"
    wait_until 5000 "the helper's copy gone" no_helper_copy
    restart_once_the_application_ends
    [ ! -e "$inst" ] || fail "after the restart: $(find "$inst")"
}

# Uninstalled while the application runs on, installed again at once and
# uninstalled again while the first run still goes on: the reinstall fenced
# the first run's tree, the second uninstall took it away again but could
# not remove the install directory, which held the first run's list. Once the application ends
# nothing is left: not the install directory, not the vendor directory.
reinstall_and_uninstall_again_during_the_first_run_leave_nothing() {
    helper_name="Démo Ω 表示"
    installer_system "$1" "Démo Vendor/Démo Ω 表示"
    build_demo "$work/demo-setup.exe" "$E2E_HELPERS/running.exe" 1 "$(vendor_define)"
    install "$work/demo-setup.exe"
    run_on "$inst/demo.exe" 1
    uninstall
    wait_unloadrx_started
    # Inno's uninstaller deletes its unins000.exe last, after it returned:
    # an install before that loses its own to it, with or without UnloadRX.
    [ "$system" != inno ] || wait_until 30000 "the uninstall's end" test ! -e "$inst/$uninstaller"
    # Before the first run's first pass: its list still lies in the install
    # directory, which the second uninstall cannot remove then.
    install "$work/demo-setup.exe"
    [ -e "$inst/demo.exe" ] || fail "not installed again"
    uninstall
    sleep 8 # the first run's passes meet what the second uninstall left
    release_app 1
    wait_unloadrx_ended 30
    [ ! -e "$inst" ] || fail "the install directory stays: $(find "$inst")"
    [ ! -e "$programs/Démo Vendor" ] || fail "the vendor directory stays: $(find "$programs/Démo Vendor")"
    nothing_held
}

# The usual upgrade: version 2's installer runs version 1's uninstaller
# first (NSIS: in place, _?=; Inno: its UninstallString), waited for, and
# writes its files the moment it returns, while UnloadRX still finishes
# version 1's uninstall. HOW: nothing runs; an auto-update (version 1 runs,
# starts the new installer and ends 3 s later); or a repair with the same
# version. Version 2 must start, hold every file its installer wrote, keep
# none of it in a holding directory, and its own uninstall must work.
upgrade_that_runs_the_old_uninstaller_first() {
    local how=$2 first started
    installer_system "$1" "Démo Ω 表示" "${3:+$WINEPREFIX/drive_c/$3}"
    shift $(( $# < 3 ? $# : 3 ))
    first=-DUNINSTALL_FIRST
    [ "$system" = inno ] && first=/DUNINSTALL_FIRST
    if [ "$how" = repair ]; then
        cp "$E2E_HELPERS/running.exe" "$work/demo-v2.exe"
        build_demo "$work/demo-1-setup.exe" "$E2E_HELPERS/running.exe" 1 "$first" "$@"
        build_demo "$work/demo-2-setup.exe" "$work/demo-v2.exe" 1 "$first" "$@"
    else
        { cat "$E2E_HELPERS/running.exe"; printf 'version 2'; } > "$work/demo-v2.exe"
        touch -d '1 day ago' "$work/demo-v2.exe"
        build_demo "$work/demo-1-setup.exe" "$E2E_HELPERS/running.exe" 1 "$first" "$@"
        build_demo "$work/demo-2-setup.exe" "$work/demo-v2.exe" 2 "$first" "$@"
    fi
    install "$work/demo-1-setup.exe"
    [ -e "$inst/demo.exe" ] || fail "version 1 not installed"
    run_start=$(now_ms)
    if [ "$how" = auto_update ]; then
        run_on "$inst/demo.exe" 1
        (sleep 3; release_app 1) &
        pids+=($!)
    fi
    install "$work/demo-2-setup.exe"
    started=$(( $(now_ms) - run_start ))
    note "version 2 installed by $started ms"
    wait_unloadrx_ended 170
    note "UnloadRX's run ended by $(( $(now_ms) - run_start )) ms"
    cp "$helper/UnloadRX.log" "$work/UnloadRX.log" 2>/dev/null || true
    cmp -s "$inst/demo.exe" "$work/demo-v2.exe" || fail "demo.exe is not version 2's"
    # Inno names its uninstaller unins001.exe while the old one is still there.
    [ "$system" = inno ] && uninstaller=$(cd "$inst" && ls unins*.exe | head -n 1)
    there "$inst/$uninstaller"
    there "$inst/readme.txt"
    case $system in
    nsis) there "$inst/données/réglages.ini" ;;
    inno) there "$inst/données/réglages.txt"; there "$inst/UnloadRX.exe" ;;
    esac
    nothing_held
    # It starts, and its own uninstall takes it all.
    run_on "$inst/demo.exe" 2
    release_app 2
    wait "${pids[-1]}" 2>/dev/null || true
    uninstall_until_gone "version 2's uninstall"
    wait_unloadrx_ended 30
}

# The README's snippets, taken from it, compile: each nsis block in a
# script of its own (those with the include in both builds), each iss block
# with a [Setup] before it.
readme_snippets_compile() {
    local readme=$E2E_SOURCE/../../README.md snippets=$work/snippets n=0 block unicode unicodes
    [ -e "$E2E_ISCC" ] || fail "no Inno Setup compiler at $E2E_ISCC: run scripts/setup"
    mkdir -p "$snippets/blocks"
    cp "$UNLOADRX_EXE" "$E2E_SOURCE/../../installers/UnloadRX.nsh" \
        "$E2E_SOURCE/../../installers/UnloadRX.iss" "$snippets/"
    for block in app.exe plugin.dll; do printf 'x' > "$snippets/$block"; done
    awk -v dir="$snippets/blocks" '
        /^```(nsis|iss)$/ { n++; file = dir "/" n "." substr($0, 4); next }
        /^```/ { file = ""; next }
        file != "" { print > file }' "$readme"
    for block in "$snippets"/blocks/*.nsis; do
        [ -e "$block" ] || continue
        # The include works in both builds; FileWriteUTF16LE only in Unicode.
        unicodes=(true)
        grep -q 'UnloadRX.nsh' "$block" && unicodes+=(false)
        for unicode in "${unicodes[@]}"; do
            { echo "Unicode $unicode"; echo 'OutFile "snippet.exe"'; echo 'Name "Snippet"'
              echo 'InstallDir "$LOCALAPPDATA\Programs\Snippet"'
              # An install-side snippet has no uninstaller to write.
              if grep -q 'Section "Uninstall"' "$block"; then
                  echo 'Section'; echo 'WriteUninstaller "$INSTDIR\uninstall.exe"'; echo 'SectionEnd'
              fi
              cat "$block"; } > "$snippets/snippet.nsi"
            (cd "$snippets" && makensis -V1 -WX snippet.nsi) ||
                fail "$(basename "$block") does not compile (Unicode $unicode): $(cat "$block")"
        done
        n=$((n + 1))
    done
    for block in "$snippets"/blocks/*.iss; do
        [ -e "$block" ] || continue
        { echo '[Setup]'; echo 'AppName=Snippet'; echo 'AppVersion=1'
          echo 'DefaultDirName={localappdata}\Programs\Snippet'; echo 'PrivilegesRequired=lowest'
          echo 'OutputDir=.'; echo 'OutputBaseFilename=snippet'
          cat "$block"; } > "$snippets/snippet.iss"
        (cd "$snippets" && iscc snippet.iss)
        n=$((n + 1))
    done
    [ "$n" -ge 3 ] || fail "only $n snippets in the README"
    note "$n snippets compiled"
}

#        case                                  check                                  data
e2e_case nsis_uninstaller_unicode              uninstall_while_the_application_runs   nsis "Démo Ω 表示" "UTF-16 LE"
e2e_case nsis_uninstaller_ansi                 uninstall_while_the_application_runs   nsis Demo "ANSI" -DANSI
e2e_case inno_uninstaller_utf8                 uninstall_while_the_application_runs   inno "Démo Ω 表示" "UTF-8"
e2e_case nsis_uninstaller_with_the_authors_names uninstall_with_the_authors_names     nsis
e2e_case inno_uninstaller_with_the_authors_names uninstall_with_the_authors_names     inno
e2e_case nsis_uninstall_while_the_application_runs_on uninstall_while_the_application_runs_on nsis
e2e_case inno_uninstall_while_the_application_runs_on uninstall_while_the_application_runs_on inno
e2e_case nsis_standard_user_uninstall_while_the_application_runs_on uninstall_as_a_standard_user_while_the_application_runs_on nsis
e2e_case inno_standard_user_uninstall_while_the_application_runs_on uninstall_as_a_standard_user_while_the_application_runs_on inno
e2e_case --cost 40 nsis_standard_user_held_files_go_at_the_next_logon standard_user_held_files_go_at_the_next_logon nsis
e2e_case --cost 40 inno_standard_user_held_files_go_at_the_next_logon standard_user_held_files_go_at_the_next_logon inno
e2e_case --cost 40 nsis_standard_user_with_a_156_character_name_goes_at_the_logon standard_user_held_files_go_at_the_next_logon nsis "MyApp-$(printf 'L%.0s' $(seq 150))"
e2e_case --cost 40 inno_standard_user_with_a_156_character_name_goes_at_the_logon standard_user_held_files_go_at_the_next_logon inno "MyApp-$(printf 'L%.0s' $(seq 150))"
e2e_case --cost 40 nsis_application_started_in_its_directory_leaves_nothing application_started_in_its_directory_leaves_nothing nsis
e2e_case --cost 40 inno_application_started_in_its_directory_leaves_nothing application_started_in_its_directory_leaves_nothing inno
e2e_case --cost 40 nsis_standard_user_application_started_in_its_directory_leaves_nothing application_started_in_its_directory_leaves_nothing nsis standard
e2e_case --cost 40 inno_standard_user_application_started_in_its_directory_leaves_nothing application_started_in_its_directory_leaves_nothing inno standard
e2e_case nsis_vendor_directory_goes_with_nothing_held vendor_directory_goes_with_nothing_held nsis
e2e_case inno_vendor_directory_goes_with_nothing_held vendor_directory_goes_with_nothing_held inno
e2e_case --cost 40 nsis_elevated_uninstall_leaves_nothing_after_the_restart elevated_uninstall_leaves_nothing_after_the_restart nsis
e2e_case --cost 40 inno_elevated_uninstall_leaves_nothing_after_the_restart elevated_uninstall_leaves_nothing_after_the_restart inno
e2e_case --cost 50 --serial nsis_native_system32_file_goes_once_let_go nsis_native_system32_file_goes_once_let_go
e2e_case nsis_per_machine_uninstall_while_the_application_runs_on uninstall_while_the_application_runs_on nsis "Program Files" -DPER_MACHINE
e2e_case --cost 20 nsis_upgrade_while_the_old_version_runs upgrade_while_the_old_version_runs nsis
e2e_case --cost 30 inno_upgrade_while_the_old_version_runs upgrade_while_the_old_version_runs inno
e2e_case --cost 30 nsis_upgrade_while_the_old_version_runs_on upgrade_while_the_old_version_runs_on nsis
e2e_case --cost 30 nsis_silent_upgrade_that_skips_locked_files reinstall_that_skips_locked_files nsis 2 1
e2e_case --cost 30 nsis_silent_same_version_reinstall reinstall_that_skips_locked_files nsis 1 1
e2e_case --cost 30 nsis_per_machine_silent_upgrade reinstall_that_skips_locked_files nsis 2 1 "Program Files" -DPER_MACHINE
e2e_case --cost 30 nsis_uninstalled_twice_then_a_silent_upgrade reinstall_that_skips_locked_files nsis 2 2
e2e_case --cost 20 nsis_two_uninstalls_close_together two_uninstalls_close_together nsis
e2e_case --cost 30 inno_two_uninstalls_close_together two_uninstalls_close_together inno
e2e_case --cost 30 nsis_reinstall_and_uninstall_again_during_the_first_run_leave_nothing reinstall_and_uninstall_again_during_the_first_run_leave_nothing nsis
e2e_case --cost 30 inno_reinstall_and_uninstall_again_during_the_first_run_leave_nothing reinstall_and_uninstall_again_during_the_first_run_leave_nothing inno
e2e_case nsis_helper_that_cannot_start_leaves_it_to_the_restart helper_that_cannot_start_leaves_it_to_the_restart nsis
e2e_case inno_helper_that_cannot_start_leaves_it_to_the_restart helper_that_cannot_start_leaves_it_to_the_restart inno
e2e_case nsis_helper_that_ends_before_its_record_leaves_it_to_the_restart helper_that_cannot_start_leaves_it_to_the_restart nsis dies
e2e_case inno_helper_that_ends_before_its_record_leaves_it_to_the_restart helper_that_cannot_start_leaves_it_to_the_restart inno dies
e2e_case --cost 40 nsis_uninstall_again_then_upgrade_keeps_the_new_version uninstall_again_then_upgrade_keeps_the_new_version nsis
e2e_case --cost 50 inno_uninstall_again_then_upgrade_keeps_the_new_version uninstall_again_then_upgrade_keeps_the_new_version inno
e2e_case --cost 30 nsis_upgrade_in_place_nothing_running upgrade_that_runs_the_old_uninstaller_first nsis none
e2e_case --cost 30 nsis_upgrade_in_place_auto_update upgrade_that_runs_the_old_uninstaller_first nsis auto_update
e2e_case --cost 30 nsis_upgrade_in_place_repair upgrade_that_runs_the_old_uninstaller_first nsis repair
e2e_case --cost 30 nsis_per_machine_upgrade_in_place upgrade_that_runs_the_old_uninstaller_first nsis none "Program Files" -DPER_MACHINE
e2e_case --cost 30 inno_upgrade_by_uninstall_string_nothing_running upgrade_that_runs_the_old_uninstaller_first inno none
e2e_case --cost 30 inno_upgrade_by_uninstall_string_auto_update upgrade_that_runs_the_old_uninstaller_first inno auto_update
e2e_case --cost 30 inno_upgrade_by_uninstall_string_repair upgrade_that_runs_the_old_uninstaller_first inno repair
e2e_case --cost 20 readme_snippets_compile readme_snippets_compile
e2e_main "$@"
