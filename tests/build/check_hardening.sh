#!/usr/bin/env bash
# Reads built ELF files for the hardening the build asks of the compiler and
# the linker: position-independent, relocations read-only and bound at start,
# a stack that cannot run code, the stack protector and checked buffer calls.
set -u
fail=0
for elf in "$@"; do
    bad=()
    header=$(readelf -hW "$elf") || { echo "FAIL $elf: not readable as ELF"; fail=1; continue; }
    segments=$(readelf -lW "$elf")
    dynamic=$(readelf -dW "$elf")
    symbols=$(readelf --dyn-syms -W "$elf")
    grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || bad+=("not position-independent")
    grep -q 'GNU_RELRO' <<<"$segments" || bad+=("no RELRO segment")
    grep -Eq '\(BIND_NOW\)|\(FLAGS(_1)?\).*NOW' <<<"$dynamic" || bad+=("not bound at start (BIND_NOW)")
    stack=$(grep 'GNU_STACK' <<<"$segments")
    if [ -z "$stack" ] || grep -q 'RWE' <<<"$stack"; then bad+=("executable or unmarked stack"); fi
    grep -q '__stack_chk_fail' <<<"$symbols" || bad+=("no stack protector")
    grep -Eq ' __[a-z0-9_]+_chk(@| |$)' <<<"$(grep -v __stack_chk <<<"$symbols")" || bad+=("no checked buffer calls (_FORTIFY_SOURCE)")
    if [ ${#bad[@]} -eq 0 ]; then
        echo "ok   $elf"
    else
        printf 'FAIL %s: %s\n' "$elf" "$(IFS=,; echo "${bad[*]}")"
        fail=1
    fi
done
exit $fail
