#!/usr/bin/env bash
# Real installers: built from examples/, installed and uninstalled under Wine
# while their application runs. UnloadRX must finish the job.
. "$(dirname "$0")/lib.sh"

# The user's profile outside Temp, where nothing but the install may change.
profile_listing() {
    (cd "$user" && find . -path ./Temp -prune -o -printf '%p %y %s\n' | sort)
}

# Built with makensis, installed, the demo application started, then
# uninstalled while it runs.
nsis_uninstall_while_the_application_runs() {
    local define=("$@") inst programs gone_at i
    makensis -V2 "${define[@]}" -DUNLOADRX_EXE="$UNLOADRX_EXE" -DDEMO_EXE="$E2E_HELPERS/demo.exe" \
        -DOUTFILE="$work/demo-setup.exe" "$E2E_SOURCE/../../examples/nsis/demo.nsi"
    user="$WINEPREFIX/drive_c/users/$(id -un)"
    programs="$user/AppData/Local/Programs"
    inst="$programs/Démo Ω 表示"
    make_file "$programs/Démo Ω 表示 data/keep.txt" # a namesake beside it
    make_file "$programs/Other/keep.dll"
    profile_listing > "$ctl/before"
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
    profile_listing > "$ctl/after"
    diff "$ctl/before" "$ctl/after" || fail "something outside the install directory changed"
}

#        case                      check                                      makensis defines
e2e_case nsis_uninstaller_utf16le  nsis_uninstall_while_the_application_runs
e2e_case nsis_uninstaller_utf8     nsis_uninstall_while_the_application_runs  -DLIST_UTF8
e2e_main "$@"
