#!/usr/bin/env bash
# Real installers: built from examples/, installed and uninstalled under Wine
# while their application runs. UnloadRX must finish the job.
. "$(dirname "$0")/lib.sh"

# The user's profile outside Temp, where nothing but the install may change.
profile_listing() {
    (cd "$user" && find . -path ./Temp -prune -o -printf '%p %y %s\n' | sort)
}

# The installer at $work/demo-setup.exe installed with SILENT flags; the demo
# application started and waited for until it holds its exe, then the
# uninstaller UNINSTALLER run while it does. The install directory must go,
# and nothing else in the profile (outside Temp) may change.
uninstall_while_the_application_runs() {
    local uninstaller=$1 programs inst gone_at i
    shift
    local silent=("$@")
    user="$WINEPREFIX/drive_c/users/$(id -un)"
    programs="$user/AppData/Local/Programs"
    inst="$programs/Démo Ω 表示"
    make_file "$programs/Démo Ω 表示 data/keep.txt" # a namesake beside it
    make_file "$programs/Other/keep.dll"
    profile_listing > "$ctl/before"
    wine "$work/demo-setup.exe" "${silent[@]}"
    [ -e "$inst/demo.exe" ] && [ -e "$inst/$uninstaller" ] || fail "not installed"
    wine "$inst/demo.exe" 6 "$(winpath "$ctl/demo-ready")" &
    pids+=($!)
    for i in $(seq 200); do [ -e "$ctl/demo-ready" ] && break; sleep 0.05; done
    [ -e "$ctl/demo-ready" ] || fail "the demo application did not start"
    run_start=$(now_ms)
    wine "$inst/$uninstaller" "${silent[@]}" # it runs on from a copy of itself
    gone_at=$(wait_gone "$inst" 40000)
    note "install directory gone $gone_at ms after the uninstaller started"
    # demo.exe was held until about 6 s from here: only UnloadRX can have taken it.
    between "$gone_at" 4000 40000 "install directory gone"
    there "$user/Temp/UnloadRX-Demo/UnloadRX.exe"
    profile_listing > "$ctl/after"
    diff "$ctl/before" "$ctl/after" || fail "something outside the install directory changed"
    # The log the uninstaller asked for: what was refused, then deleted, and why the run ended.
    for i in $(seq 100); do sender find > /dev/null || break; sleep 0.1; done
    local log="$user/Temp/UnloadRX-Demo.log"
    there "$log"
    cp "$log" "$work/UnloadRX-Demo.log" # kept with the notes
    grep -q "refused: .*demo.exe: 32 ERROR_SHARING_VIOLATION" "$log" || fail "the log has no refusal"
    grep -q "  deleted: .*demo.exe" "$log" || fail "the log has no deletion of demo.exe"
    grep -q "run ended: every entry is done" "$log" || fail "the log does not say why the run ended"
    grep -q "the run ends; exit code 0" "$log" || fail "the log has no end"
}

nsis_uninstall_while_the_application_runs() {
    makensis -V2 "$@" -DUNLOADRX_EXE="$UNLOADRX_EXE" -DDEMO_EXE="$E2E_HELPERS/demo.exe" \
        -DOUTFILE="$work/demo-setup.exe" "$E2E_SOURCE/../../examples/nsis/demo.nsi"
    uninstall_while_the_application_runs uninstall.exe /S
}

# The application as a real running program (Windows holds its image, which
# can be renamed), started from elsewhere: its uninstall must take the install
# directory within seconds while it runs on, and what was moved must go
# once it ends.
nsis_uninstall_while_the_application_runs_on() {
    local programs inst gone_at i held
    user="$WINEPREFIX/drive_c/users/$(id -un)"
    programs="$user/AppData/Local/Programs"
    inst="$programs/Démo Ω 表示"
    makensis -V2 -DUNLOADRX_EXE="$UNLOADRX_EXE" -DDEMO_EXE="$E2E_HELPERS/running.exe" \
        -DOUTFILE="$work/demo-setup.exe" "$E2E_SOURCE/../../examples/nsis/demo.nsi"
    wine "$work/demo-setup.exe" /S
    [ -e "$inst/demo.exe" ] || fail "not installed"
    run_on "$inst/demo.exe"
    run_start=$(now_ms)
    wine "$inst/uninstall.exe" /S
    gone_at=$(wait_gone "$inst" 20000)
    note "install directory gone $gone_at ms after the uninstaller started, the application running on"
    kill -0 "${pids[-1]}" || fail "the application ended"
    held=$(find "$user/Temp/UnloadRX-Demo" -path '*UnloadRX-held-*' -type f | wc -l)
    [ "$held" -ge 1 ] || fail "nothing in the holding directory"
    release
    for i in $(seq 200); do sender find > /dev/null || break; sleep 0.1; done
    [ -z "$(find "$user/Temp/UnloadRX-Demo" -path '*UnloadRX-held-*')" ] ||
        fail "the holding directory stays: $(find "$user/Temp/UnloadRX-Demo")"
    cp "$user/Temp/UnloadRX-Demo.log" "$work/UnloadRX-Demo.log"
}

# build_upgrade APP: demo-1-setup.exe with APP as its application, and
# demo-2-setup.exe with a version 2 of it (other bytes, a release's time).
build_upgrade() {
    v2_exe="$work/demo-v2.exe"
    { cat "$1"; printf 'version 2'; } > "$v2_exe"
    touch -d '1 day ago' "$v2_exe"
    makensis -V2 -DUNLOADRX_EXE="$UNLOADRX_EXE" -DDEMO_EXE="$1" \
        -DOUTFILE="$work/demo-1-setup.exe" "$E2E_SOURCE/../../examples/nsis/demo.nsi"
    makensis -V2 -DUNLOADRX_EXE="$UNLOADRX_EXE" -DDEMO_EXE="$v2_exe" -DVERSION=2 \
        -DOUTFILE="$work/demo-2-setup.exe" "$E2E_SOURCE/../../examples/nsis/demo.nsi"
}

# run_on EXE: EXE as a real running program (running.exe) started from
# elsewhere, until release; waited for until it runs.
run_on() {
    local i
    (cd "$work" && wine "$1" 'C:\windows\system32\version.dll' \
        "$(winpath "$ctl/demo-ready")" "$(winpath "$ctl/release")" 400) &
    pids+=($!)
    for i in $(seq 200); do [ -e "$ctl/demo-ready" ] && return 0; sleep 0.05; done
    fail "the application did not start"
}

# The upgrade flow: demo 1 runs, its uninstaller starts UnloadRX, demo 1 ends
# 2 s later, and the installer of demo 2 runs at once, retrying while demo 1
# still holds its exe. Every file of version 2 must stay, with its contents,
# and version 2's own uninstall must then leave nothing.
nsis_upgrade_while_the_old_version_runs() {
    local programs inst v2_exe i gone_at
    user="$WINEPREFIX/drive_c/users/$(id -un)"
    programs="$user/AppData/Local/Programs"
    inst="$programs/Démo Ω 表示"
    # Version 2's program differs from version 1's; a release's files are
    # older than the moment they are installed.
    build_upgrade "$E2E_HELPERS/demo.exe"

    wine "$work/demo-1-setup.exe" /S
    [ -e "$inst/demo.exe" ] || fail "version 1 not installed"
    wine "$inst/demo.exe" 3 "$(winpath "$ctl/demo-ready")" &
    pids+=($!)
    for i in $(seq 200); do [ -e "$ctl/demo-ready" ] && break; sleep 0.05; done
    [ -e "$ctl/demo-ready" ] || fail "demo 1 did not start"
    run_start=$(now_ms)
    wine "$inst/uninstall.exe" /S
    for i in $(seq 200); do sender find > /dev/null && break; sleep 0.05; done
    sender find > /dev/null || fail "UnloadRX did not start"
    note "UnloadRX started $(( $(now_ms) - run_start )) ms after the uninstaller"
    wine "$work/demo-2-setup.exe" /S
    note "version 2 installed $(( $(now_ms) - run_start )) ms after the uninstaller started"
    gone_at=$(wait_gone "$inst/uninstall.lst" 170000)
    note "UnloadRX's run ended by $gone_at ms"
    for i in $(seq 100); do sender find > /dev/null || break; sleep 0.1; done

    cmp -s "$inst/demo.exe" "$v2_exe" || fail "demo.exe is not version 2's"
    grep -q '^version 2' "$inst/readme.txt" || fail "readme.txt is not version 2's"
    there "$inst/données/réglages.ini"
    there "$inst/uninstall.exe"

    wine "$inst/uninstall.exe" /S
    gone_at=$(wait_gone "$inst" 20000)
    note "version 2's uninstall left nothing after $gone_at ms"
}

# The upgrade with version 1 as a real running program that goes on running:
# its image is moved out at UnloadRX's first pass, so version 2's installer,
# which waits while demo.exe cannot be opened, goes on at once instead of
# waiting for the program to end; version 2 stays whole, and its own
# uninstall leaves nothing.
nsis_upgrade_while_the_old_version_runs_on() {
    local programs inst v2_exe i installed_at gone_at
    user="$WINEPREFIX/drive_c/users/$(id -un)"
    programs="$user/AppData/Local/Programs"
    inst="$programs/Démo Ω 表示"
    build_upgrade "$E2E_HELPERS/running.exe"

    wine "$work/demo-1-setup.exe" /S
    [ -e "$inst/demo.exe" ] || fail "version 1 not installed"
    run_on "$inst/demo.exe"
    run_start=$(now_ms)
    wine "$inst/uninstall.exe" /S
    for i in $(seq 200); do sender find > /dev/null && break; sleep 0.05; done
    sender find > /dev/null || fail "UnloadRX did not start"
    wine "$work/demo-2-setup.exe" /S
    installed_at=$(( $(now_ms) - run_start ))
    note "version 2 installed $installed_at ms after the uninstaller started, version 1 running on"
    kill -0 "${pids[-1]}" || fail "version 1 ended"
    between "$installed_at" 0 20000 "version 2 installed"
    # Version 1 ends: what was moved goes, and nothing of version 2 with it.
    release
    for i in $(seq 200); do sender find > /dev/null || break; sleep 0.1; done
    sender find > /dev/null && fail "UnloadRX still runs"
    note "UnloadRX's run ended by $(( $(now_ms) - run_start )) ms"
    cmp -s "$inst/demo.exe" "$v2_exe" || fail "demo.exe is not version 2's"
    grep -q '^version 2' "$inst/readme.txt" || fail "readme.txt is not version 2's"
    there "$inst/données/réglages.ini"
    there "$inst/uninstall.exe"
    [ -z "$(find "$user/Temp/UnloadRX-Demo" -path '*UnloadRX-held-*' 2>/dev/null)" ] ||
        fail "the holding directory stays"
    wine "$inst/uninstall.exe" /S
    gone_at=$(wait_gone "$inst" 20000)
    note "version 2's uninstall left nothing after $gone_at ms"
}

# Inno Setup's compiler comes from scripts/setup (E2E_ISCC); it runs under Wine.
inno_uninstall_while_the_application_runs() {
    [ -e "$E2E_ISCC" ] || fail "no Inno Setup compiler at $E2E_ISCC: run scripts/setup"
    wine "$E2E_ISCC" /Q "/DUNLOADRX_EXE=$(winpath "$UNLOADRX_EXE")" \
        "/DDEMO_EXE=$(winpath "$E2E_HELPERS/demo.exe")" "/DOUTDIR=$(winpath "$work")" \
        "$(winpath "$E2E_SOURCE/../../examples/inno/demo.iss")" || fail "ISCC failed"
    uninstall_while_the_application_runs unins000.exe /VERYSILENT /SUPPRESSMSGBOXES
}

#        case                      check                                      data
e2e_case nsis_uninstaller_utf16le  nsis_uninstall_while_the_application_runs
e2e_case nsis_uninstaller_utf8     nsis_uninstall_while_the_application_runs  -DLIST_UTF8
e2e_case inno_uninstaller_utf8     inno_uninstall_while_the_application_runs
e2e_case nsis_upgrade_while_the_old_version_runs  nsis_upgrade_while_the_old_version_runs
e2e_case nsis_uninstall_while_the_application_runs_on nsis_uninstall_while_the_application_runs_on
e2e_case --cost 30 nsis_upgrade_while_the_old_version_runs_on nsis_upgrade_while_the_old_version_runs_on
e2e_main "$@"
