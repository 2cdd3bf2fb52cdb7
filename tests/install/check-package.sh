#!/usr/bin/env bash
# Makes the Debian package from a build folder with CPack and checks it: lintian finds no error, and the package
# holds the programs, the plug-ins and the desktop files where the system looks for them.
#   check-package.sh BUILD_FOLDER [OUTPUT_FOLDER]   (a temporary folder, removed at the end, when none is named)
set -euo pipefail
build=$1
out=${2:-}
if [[ -z "$out" ]]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
mkdir -p "$out"
rm -f "$out"/halvane_*.deb
(cd "$out" && cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1) || {
  cat "$out/cpack.log" >&2
  exit 1
}
debs=("$out"/halvane_*_*.deb)
deb=${debs[0]}
[[ -f "$deb" ]] || { echo "check-package: cpack made no halvane_<version>_<arch>.deb" >&2; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[[ "$(basename "$deb")" == "halvane_${version}_${arch}.deb" ]] || { echo "check-package: $deb is misnamed" >&2; exit 1; }
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/Halvane ./usr/bin/Brellin ./usr/bin/halvane-sim ./usr/share/applications/Halvane.desktop \
  ./usr/lib/udev/rules.d/60-halvane-basestation.rules ./usr/share/doc/halvane/copyright; do
  grep -qx "$file" <<<"$contents" || { echo "check-package: $file is not in the package" >&2; exit 1; }
done
[[ $(grep -c '^\./usr/lib/.*/halvane/plugins/.*\.so$' <<<"$contents") == 6 ]] ||
  { echo "check-package: the package does not hold the six plug-ins" >&2; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' ||
  { echo "check-package: the dependencies were not worked out: $(dpkg-deb -f "$deb" Depends)" >&2; exit 1; }
echo "check-package: $deb ($(du -k "$deb" | cut -f1) KiB)"
# Errors fail; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || true
lintian --fail-on error --tag-display-limit 0 "$deb" >/dev/null 2>&1
