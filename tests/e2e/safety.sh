#!/usr/bin/env bash
# Safety of the exe itself: what it loads, and that a signed copy still runs.
. "$(dirname "$0")/lib.sh"

# A download folder with UnloadRX.exe and DLLs planted under the names loaded
# late (from the exe's strings and Wine's load trace). Windows takes a DLL
# beside the exe first; the override makes Wine do the same.
planted_dlls_beside_the_exe_are_not_loaded() {
    local dl="$work/Downloads" name
    mkdir -p "$dl"
    cp "$UNLOADRX_EXE" "$E2E_HELPERS/window.exe" "$dl/"
    local planted=(uxtheme dwmapi msctf libgcc_s_dw2-1)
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
}

# Signed as an installer author signs it, with a throwaway certificate.
signed_exe_verifies_and_runs() {
    local keys="$work/keys"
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
}

#        case                                        check
e2e_case planted_dlls_beside_the_exe_are_not_loaded  planted_dlls_beside_the_exe_are_not_loaded
e2e_case signed_exe_verifies_and_runs                signed_exe_verifies_and_runs
e2e_main "$@"
