#!/usr/bin/env bash
# Installs the suite into a fresh prefix and uses it as a user would, with nothing of the build tree on its paths:
# the files land where the desktop and the system look for them, the desktop files validate, both programs answer
# --help, --version and an unknown option without a window, and the installed Halvane, started beside the
# installed simulator under Xvfb, loads all six plug-ins and finds the simulated base station.
#   check-install.sh BUILD_FOLDER
set -euo pipefail
build=$1
work=$(mktemp -d)
sim_pid=
cleanup() {
  [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "check-install: $*" >&2
  exit 1
}
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed: $(cat "$work/install.log")"
sleep 0.01
touch "$work/installed"

arch=$(gcc -print-multiarch 2>/dev/null || true)
lib=lib${arch:+/$arch}/halvane
for file in bin/Halvane bin/Brellin bin/halvane-sim \
  $lib/libhalvane_shared.so \
  $lib/plugins/{serial,stationusb24,pellum_24,stationanalog24,tensora,axiel_cal_wizard}.so \
  share/halvane/{datalogging,NodeConfigBackup}.db share/halvane/demo-firmware/demo-node-8.30.zhex \
  share/halvane/demo-firmware/demo-basestation-3.10.hex share/halvane/networks/default.xml \
  share/halvane/plugins/images/VoltChannel.png share/halvane/plugins/axiel_cal_wizard/top_square.bmp \
  lib/udev/rules.d/60-halvane-basestation.rules \
  share/applications/{Halvane,Brellin}.desktop share/mime/packages/halvane-brellin.xml \
  share/metainfo/com.tessivo.{Halvane,Brellin}.metainfo.xml \
  share/icons/hicolor/{48x48,256x256}/apps/{halvane,brellin}.png share/icons/hicolor/scalable/apps/{halvane,brellin}.svg; do
  [[ -f "$prefix/$file" ]] || fail "$file is not installed"
done
if [[ -f "$build/bin/HalvaneUserManual.pdf" ]]; then
  [[ -f "$prefix/share/halvane/HalvaneUserManual.pdf" ]] || fail "the manual is not installed"
fi
# Nothing of the build folder is needed by what was installed.
for program in Halvane Brellin; do
  readelf -d "$prefix/bin/$program" | grep -q "$build" && fail "$program runs its libraries from the build folder"
done

# The desktop's own checks.
desktop-file-validate "$prefix"/share/applications/*.desktop || fail "a desktop entry does not validate"
appstreamcli validate --no-net "$prefix"/share/metainfo/*.metainfo.xml >"$work/appstream.log" 2>&1 ||
  fail "the metainfo does not validate: $(cat "$work/appstream.log")"
xmllint --noout "$prefix/share/mime/packages/halvane-brellin.xml" || fail "the MIME type is not XML"
if command -v update-mime-database >/dev/null; then
  mkdir -p "$work/mime"
  cp -r "$prefix/share/mime/packages" "$work/mime/"
  update-mime-database "$work/mime" >/dev/null
  grep -q 'application/x-brellin' "$work/mime/globs2" || fail ".brellin files get no MIME type"
  grep -q '\*\.brellin' "$work/mime/globs2" || fail "the .brellin glob is missing"
  grep -q '^MimeType=application/x-brellin;$' "$prefix/share/applications/Brellin.desktop" ||
    fail "Brellin does not open .brellin files"
fi

# A user's environment: a home of its own, XDG folders, no HALVANE_* variable, no build folder on any path.
home=$work/home
runtime=$work/run
mkdir -p "$home" "$runtime"
chmod 700 "$runtime"
user_env=(env -i HOME="$home" XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$home/.config"
  XDG_DATA_HOME="$home/.local/share" PATH=/usr/bin:/bin LANG=C.UTF-8)

version=$(sed -n 's/^project(Halvane VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
for program in Halvane Brellin; do
  out=$("${user_env[@]}" "$prefix/bin/$program" --version) || fail "$program --version failed"
  [[ "$out" == "$program $version" ]] || fail "$program --version says '$out', not '$program $version'"
  for help in --help -h; do
    out=$("${user_env[@]}" "$prefix/bin/$program" $help) || fail "$program $help failed"
    [[ "$out" == Usage:\ $program* ]] || fail "$program $help prints no usage: $out"
  done
  # No display: a program that tried to open its window would fail in another way.
  set +e
  err=$("${user_env[@]}" "$prefix/bin/$program" --no-such-option 2>&1 >/dev/null)
  code=$?
  set -e
  [[ $code == 2 ]] || fail "$program --no-such-option ends with $code, not 2: $err"
  [[ "$err" == *"unknown option '--no-such-option'"* ]] || fail "$program names no unknown option: $err"
done

# The installed simulator from the installed example network, then the installed program beside it.
"${user_env[@]}" "$prefix/bin/halvane-sim" --config "$prefix/share/halvane/networks/default.xml" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q '^COM[0-9]' "$work/sim.out" && break
  sleep 0.1
done
com=$(sed -n 's/^COM\([0-9]*\) .*/\1/p' "$work/sim.out" | head -1)
[[ -n "$com" ]] || fail "the installed simulator made no port: $(cat "$work/sim.out")"
set +e
# The dynamic loader names each library it opens and initialises: the plug-ins must come from the prefix.
"${user_env[@]}" LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$prefix/bin/Halvane" --quit-after-start >"$work/halvane.out" 2>&1
code=$?
set -e
[[ $code == 0 ]] || fail "the installed Halvane ended with $code: $(cat "$work/halvane.out")"
for plugin in serial stationusb24 pellum_24 stationanalog24 tensora axiel_cal_wizard; do
  grep -q "calling init: $prefix/$lib/plugins/$plugin.so\$" "$work"/ld.* ||
    fail "the installed Halvane did not load $prefix/$lib/plugins/$plugin.so: $(grep -h 'plugins/' "$work"/ld.* | head)"
done
profile=$home/.local/share/Tessivo/Halvane/profiles/localhost/config.xml
[[ -f "$profile" ]] || fail "no profile was written: $(cat "$work/halvane.out")"
grep -q "<Port>$com</Port>" "$profile" || fail "the simulated base station on COM$com was not found: $(cat "$profile")"
grep -q "<Model>2201</Model>" "$profile" || fail "the simulated base station was not identified: $(cat "$profile")"
# The user's data went to the XDG folders; nothing was written under the prefix.
[[ -f "$home/.local/share/Tessivo/Halvane/datalogging.db" ]] || fail "the shipped database was not copied for the user"
changed=$(find "$prefix" -newer "$work/installed" -print | head -5)
[[ -z "$changed" ]] || fail "the programs wrote under the prefix: $changed"
echo "check-install: installed into $prefix, found the base station on COM$com"
