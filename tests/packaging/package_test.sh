#!/usr/bin/env bash
# scripts/package on this build tree, the packages read with dpkg-deb (never installed): each
# holds exactly the files that the README's table promises, carries the project's version
# and its computed library dependencies; the server's has its maintainer scripts and its
# configuration as a conffile; no program in them keeps a path of the build machine or a
# library search path; the packaged client tells its version; the menu entry is valid.
#   package_test.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
source_dir=$1
build=$2
version=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/tovra-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

start=$SECONDS
timeout 600 "$source_dir/scripts/package" --from "$build" --out "$work/out" >/dev/null
echo "scripts/package took $((SECONDS - start)) s"
arch=$(dpkg --print-architecture)

# The README's table rows: | package | `/path` | what it is |
declare -A promised
while IFS='|' read -r _ package file _; do
  package=$(xargs <<<"$package")
  file=$(sed 's/^ *`\(.*\)` *$/\1/' <<<"$file")
  promised[$package]+="$file"$'\n'
done < <(grep -E '^\| tovra-[a-z]+ \| `/' "$source_dir/README.md")

for package in tovra-umserver tovra-usermanager; do
  deb=$work/out/${package}_${version}_${arch}.deb
  if [[ ! -f $deb ]]; then
    fail "scripts/package made no $(basename "$deb")"
    continue
  fi
  info=$(dpkg-deb --info "$deb")
  field() { dpkg-deb --field "$deb" "$1"; }
  [[ $(field Package) == "$package" ]] || fail "$package: Package is $(field Package)"
  [[ $(field Version) == "$version" ]] || fail "$package: Version is $(field Version)"
  [[ $(field Architecture) == "$arch" ]] || fail "$package: Architecture is $(field Architecture)"
  depends=$(field Depends)
  # Computed by dpkg-shlibdeps: every program needs the C library at least.
  [[ $depends =~ (^|, )libc6\ \(\>=\ [0-9] ]] || fail "$package: no computed dependencies: $depends"

  [[ -n ${promised[$package]:-} ]] || fail "the README's table lists nothing for $package"
  expected=$(sort <<<"${promised[$package]:-}" | sed '/^$/d')
  shipped=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $NF }' | sed 's|^\./|/|' | sort)
  if [[ $shipped != "$expected" ]]; then
    fail "$package holds other files than the README lists:"$'\n'"$(diff <(echo "$expected") <(echo "$shipped") || true)"
  fi

  root=$work/$package
  dpkg-deb -x "$deb" "$root"
  for program in "$root"/usr/bin/*; do
    if readelf -d "$program" | grep -qE '\((RPATH|RUNPATH)\)'; then
      fail "$program keeps a library search path"
    fi
    for path in "$source_dir" "$build"; do
      if grep -qaF "$path" "$program"; then
        fail "$(basename "$program") holds the build machine's path $path:" \
          "$(strings -a "$program" | grep -F "$path" | head -n 3 | tr '\n' ' ')"
      fi
    done
  done

  case $package in
    tovra-umserver)
      for needed in adduser libsqlite3-0 libpq5; do
        [[ $depends =~ (^|, )$needed ]] || fail "$package does not depend on $needed: $depends"
      done
      for script in postinst prerm postrm conffiles; do
        grep -qE "^ +[0-9]+ bytes, +[0-9]+ lines +\*? *$script( |$)" <<<"$info" ||
          fail "$package has no $script:"$'\n'"$info"
      done
      dpkg-deb -e "$deb" "$work/control"
      [[ $(cat "$work/control/conffiles") == /etc/tovra-umserver/umserver.conf ]] ||
        fail "conffiles: $(cat "$work/control/conffiles")"
      for script in postinst prerm postrm; do
        sh -n "$work/control/$script" || fail "$script is no valid shell script"
      done
      unit=$root/usr/lib/systemd/system/tovra-umserver.service
      [[ $(sed -n 's/^ExecStart=//p' "$unit") == \
        "/usr/bin/tovra-umserver --config /etc/tovra-umserver/umserver.conf" ]] ||
        fail "the packaged unit starts $(sed -n 's/^ExecStart=//p' "$unit")"
      # verify checks that the program exists: the copy names the one in the package.
      mkdir -p "$work/unit"
      sed -e "s|=/usr/bin/|=$root/usr/bin/|" -e "s| /etc/tovra-umserver/| $root/etc/tovra-umserver/|" \
        "$unit" >"$work/unit/tovra-umserver.service"
      out=$(systemd-analyze verify "$work/unit/tovra-umserver.service" 2>&1) && [[ -z $out ]] ||
        fail "systemd-analyze verify of the packaged unit: $out"
      ;;
    tovra-usermanager)
      [[ $depends =~ (^|, )libqt6widgets6 ]] || fail "$package does not depend on Qt Widgets: $depends"
      desktop-file-validate "$root/usr/share/applications/tovra-usermanager.desktop" ||
        fail "the menu entry is not valid"
      told=$("$root/usr/bin/tovra-usermanager" --version) || fail "the packaged client fails --version"
      [[ $told == "tovra-usermanager $version" ]] || fail "the packaged client says \"$told\""
      ;;
  esac
done
exit $failed
