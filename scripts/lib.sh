# Sourced by the scripts in this folder; not a command of its own. Sourcing it gives every script the
# same footing: strict mode (an error, an unset variable or a failed stage of a pipe ends the script)
# and the repository's root as the working folder, whatever folder the script was started from.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# default_build_dir: the build folder of the scripts that build and run what they built:
# $PLUKORA_BUILD_DIR, else build.
default_build_dir() {
  echo "${PLUKORA_BUILD_DIR:-build}"
}

# offscreen COMMAND...: runs COMMAND with Qt's offscreen platform, as the tests and every other Qt
# program that needs no display run.
offscreen() {
  QT_QPA_PLATFORM=offscreen "$@"
}

# as_root COMMAND...: runs COMMAND as root: as it is when this is root already, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

# compiler_cache_launcher: the compiler launcher that puts ccache (scripts/setup installs it) in front of
# every compiler of a build, as a CMake list; nothing where ccache is missing. Its settings go with it
# into the build folder, so that a later `cmake --build` by hand keys the cache the same way. The cache
# lies outside the clone (ccache's own ~/.cache/ccache unless $CCACHE_DIR says otherwise), and what
# goes into a key is the same in any clone of the tree: paths inside the clone count from its root, the
# build's working folder counts not at all, and the compiler by its content.
compiler_cache_launcher() {
  command -v ccache >/dev/null || return 0
  printf '%s' "env;CCACHE_BASEDIR=$PWD;CCACHE_NOHASHDIR=true;CCACHE_COMPILERCHECK=content;ccache"
}

# configure SOURCE BUILD_DIR [CMAKE_ARGS...]: configures BUILD_DIR quietly, with Ninja when it is
# there, unless BUILD_DIR was already configured with Makefiles (CMake cannot switch generators), and
# with the compiler cache in front of the compilers. $PLUKORA_CHECK_LAYERS=OFF leaves the layer check
# out of the build (scripts/test sets it, having run the check itself).
configure() {
  local source=$1 build_dir=$2
  shift 2
  local generator=() launcher layers=()
  command -v ninja >/dev/null && [ ! -f "$build_dir/Makefile" ] && generator=(-G Ninja)
  launcher=$(compiler_cache_launcher)
  [ -z "${PLUKORA_CHECK_LAYERS:-}" ] || layers=(-DPLUKORA_CHECK_LAYERS="$PLUKORA_CHECK_LAYERS")
  cmake -S "$source" -B "$build_dir" "${generator[@]}" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
    -DCMAKE_C_COMPILER_LAUNCHER="$launcher" "${layers[@]}" "$@" >/dev/null
}

# The one Windows build folder: plukora_tests.exe (scripts/test-windows) and the package's plukora.exe
# (scripts/package --windows) are built in it from the same objects.
windows_build_dir() {
  echo "${PLUKORA_WIN_BUILD_DIR:-build-win}"
}

# configure_windows QT_PREFIX BUILD_DIR [CMAKE_ARGS...]: configures the program for Windows, cross-built
# with MinGW-w64 against the Qt for Windows in QT_PREFIX (scripts/qt-windows), whose build tools (moc,
# rcc) come from the host's Qt of the same version. No benchmarks: they need POSIX. The tests are left
# out of a new folder unless CMAKE_ARGS ask for them (-DPLUKORA_TESTS=ON); a folder that has them keeps
# them, so that the package is made in the folder the tests were built in.
configure_windows() {
  local qt=$1 build_dir=$2
  shift 2
  local tests=()
  [ -f "$build_dir/CMakeCache.txt" ] || tests=(-DPLUKORA_TESTS=OFF)
  configure . "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt" -DCMAKE_FIND_ROOT_PATH="$qt;/usr/x86_64-w64-mingw32" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    "${tests[@]}" -DPLUKORA_BENCH=OFF -DPLUKORA_WERROR=ON "$@"
}

# debian_archive: the URI of the Debian archive that this machine's apt reads (its deb822 or one-line
# sources), so that no mirror is named in the tree; the security archive is skipped. Fails when none
# is found. Only the files that are there are read, and the last filter reads to the end, so that no
# stage of the pipe fails under pipefail.
debian_archive() {
  local deb822=() one_line=() file uri
  for file in /etc/apt/sources.list.d/*.sources; do
    if [ -f "$file" ]; then deb822+=("$file"); fi
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [ -f "$file" ]; then one_line+=("$file"); fi
  done
  uri=$(
    {
      [ ${#deb822[@]} -eq 0 ] || awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }' "${deb822[@]}"
      [ ${#one_line[@]} -eq 0 ] ||
        awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z+]+:\/\//) { print $i; break } }' "${one_line[@]}"
    } | awk '!/security/ && !found { print; found = 1 }'
  )
  [ -n "$uri" ] || {
    echo "no Debian archive found in this machine's apt sources" >&2
    return 1
  }
  echo "${uri%/}"
}
