#!/usr/bin/env bash
# Checks the built vork.dll as a host and the exact-number rules need it:
#   check_dll.sh exports OBJDUMP DLL DEF   the export table holds exactly the
#       .def file's names, undecorated, and (32-bit) main_vork returns with a
#       plain ret: the C calling convention, where the caller pops the
#       arguments (a callee-pops function would end with "ret $0x1c").
#   check_dll.sh imports OBJDUMP FILE...   each file imports from the system's
#       DLLs only (KERNEL32 and the C runtime), nothing from mingw's runtime.
#   check_dll.sh sse OBJDUMP DLL           the library's own functions hold no
#       x87 arithmetic, conversion or rounding instruction, so every double
#       operation is an SSE2 one rounding to double as on x86-64 (x87 loads,
#       stores, sign and compare instructions are exact and allowed: the
#       32-bit ABI returns doubles on the x87 stack).
set -u
mode=$1
objdump=$2
shift 2

fail() { echo "FAIL: $*"; exit 1; }

check_exports() {
    local dll=$1 def=$2
    local table
    table=$("$objdump" -p "$dll") || fail "objdump cannot read $dll"
    local exports
    exports=$(printf '%s\n' "$table" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
              sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
    local wanted
    wanted=$(sed -n '/^EXPORTS/,$p' "$def" | sed '1d; s/;.*//; s/^\s*//; s/\s.*$//' | sed '/^$/d' | sort)
    echo "exports of $(basename "$dll"):"
    printf '%s\n' "$table" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed 's/^/    /'
    [ -n "$exports" ] || fail "no export table"
    [ "$exports" = "$wanted" ] || fail "exports are [$(echo $exports)], the .def file names [$(echo $wanted)]"
    case $exports in *@*) fail "a decorated export name: $exports" ;; esac
    if printf '%s\n' "$table" | grep -q 'file format pei-i386'; then
        local body
        body=$("$objdump" -d "$dll" | sed -n '/^[0-9a-f]* <_main_vork>:$/,/^$/p')
        [ -n "$body" ] || fail "no code for _main_vork in $dll"
        printf '%s\n' "$body" | grep -qE '\sret\s*$' || fail "main_vork has no plain ret"
        if printf '%s\n' "$body" | grep -qE '\sret\s+\$'; then
            fail "main_vork pops its arguments (stdcall): $(printf '%s\n' "$body" | grep -E 'ret\s+\$' | head -1)"
        fi
        echo "main_vork returns with a plain ret (cdecl)"
    fi
}

check_imports() {
    local file bad=0
    for file in "$@"; do
        local dlls
        dlls=$("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
        echo "$(basename "$file") imports from: $(echo $dlls)"
        local d
        for d in $dlls; do
            case ${d,,} in
                kernel32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-crt-*.dll) ;;
                *) echo "FAIL: $(basename "$file") needs $d"; bad=1 ;;
            esac
        done
    done
    [ $bad -eq 0 ] || exit 1
}

check_sse() {
    local dll=$1
    # The library's functions: C++ code in namespace vork, the exported C
    # entries and the DLL's entry notification (32-bit names carry a
    # leading underscore).
    local found
    found=$("$objdump" -d --no-show-raw-insn "$dll" | awk '
        /^[0-9a-f]+ <.*>:$/ { fn = $2; own = (fn ~ /^<_?_ZN4vork/ || fn ~ /^<_?(main_vork|vork_[a-z_]+|DllMain@?[0-9]*)>:$/); next }
        own && $2 ~ /^(fadd|faddp|fiadd|fsub|fsubp|fsubr|fsubrp|fisub|fisubr|fmul|fmulp|fimul|fdiv|fdivp|fdivr|fdivrp|fidiv|fidivr|fsqrt|fprem|fprem1|frndint|fscale|fxtract|f2xm1|fyl2x|fyl2xp1|fptan|fpatan|fsin|fcos|fsincos|fild|fildl|fildll|fildq|fist|fistl|fistp|fistpl|fistpll|fisttp|fisttpl|fisttpll|fldcw|fadds|faddl|fsubs|fsubl|fsubrs|fsubrl|fmuls|fmull|fdivs|fdivl|fdivrs|fdivrl|fildll|fistps|fists)$/ { print fn, $2 }')
    local own_count
    own_count=$("$objdump" -d "$dll" | grep -cE '^[0-9a-f]+ <_?(_ZN4vork|main_vork)')
    [ "$own_count" -gt 0 ] || fail "no function of the library found in $dll (stripped?)"
    if [ -n "$found" ]; then
        echo "x87 arithmetic in the library's code:"
        printf '%s\n' "$found" | sort | uniq -c | head -20
        exit 1
    fi
    echo "no x87 arithmetic in the $own_count functions of the library"
}

case $mode in
    exports) check_exports "$@" ;;
    imports) check_imports "$@" ;;
    sse) check_sse "$@" ;;
    *) fail "unknown check $mode" ;;
esac
