#!/usr/bin/env bash
# Installs what the Windows builds and their tests need, from Debian's
# packages, when it is missing: the mingw-w64 cross compilers and wine, with
# wine32 from the i386 architecture for the 32-bit DLL. Safe to run again;
# runs without a terminal (CI runs it as root).
set -euo pipefail
packages=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
          wine wine32:i386 wine64)
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
apt_get() {
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get -o DPkg::Lock::Timeout=600 "$@" </dev/null
}
added_arch=0
if ! { dpkg --print-architecture; dpkg --print-foreign-architectures; } | grep -qx i386; then
    echo "adding the i386 architecture (for wine32)"
    $sudo_cmd dpkg --add-architecture i386
    added_arch=1
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ $added_arch -eq 1 ]; then
    echo "installing: ${missing[*]}"
    apt_get update -qq
    [ ${#missing[@]} -eq 0 ] || apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
