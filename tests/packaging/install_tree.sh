#!/usr/bin/env bash
# Fixture: "cmake --install" of the build into a fresh prefix, as an administrator building
# from source would. Fails when a file the packages promise is not there, or when an
# installed program still looks for libraries in the build tree.
#   install_tree.sh BUILD_DIR PREFIX
set -euo pipefail
build=$1
prefix=$2

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

failed=0
for file in bin/tovra-umserver bin/tovra-usermanager lib/systemd/system/tovra-umserver.service \
  etc/tovra-umserver/umserver.conf share/applications/tovra-usermanager.desktop \
  share/icons/hicolor/scalable/apps/tovra-usermanager.svg \
  share/icons/hicolor/48x48/apps/tovra-usermanager.png \
  share/icons/hicolor/256x256/apps/tovra-usermanager.png; do
  [[ -f $prefix/$file ]] || { echo "not installed: $file"; failed=1; }
done
for program in "$prefix"/bin/*; do
  if readelf -d "$program" | grep -E '\((RPATH|RUNPATH)\)'; then
    echo "$program has a library search path of its own"
    failed=1
  fi
done
exit $failed
