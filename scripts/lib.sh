# Sourced by the scripts in this folder; not a command of its own.

# configure SOURCE BUILD_DIR [CMAKE_ARGS...]: configures BUILD_DIR quietly, with Ninja when it is
# there, unless BUILD_DIR was already configured with Makefiles (CMake cannot switch generators).
configure() {
  local source=$1 build_dir=$2
  shift 2
  local generator=()
  command -v ninja >/dev/null && [ ! -f "$build_dir/Makefile" ] && generator=(-G Ninja)
  cmake -S "$source" -B "$build_dir" "${generator[@]}" "$@" >/dev/null
}
