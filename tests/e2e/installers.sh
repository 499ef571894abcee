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
}

nsis_uninstall_while_the_application_runs() {
    makensis -V2 "$@" -DUNLOADRX_EXE="$UNLOADRX_EXE" -DDEMO_EXE="$E2E_HELPERS/demo.exe" \
        -DOUTFILE="$work/demo-setup.exe" "$E2E_SOURCE/../../examples/nsis/demo.nsi"
    uninstall_while_the_application_runs uninstall.exe /S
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
e2e_main "$@"
