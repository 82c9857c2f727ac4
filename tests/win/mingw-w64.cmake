# Moved to cmake/mingw-w64.cmake, since the product's package is built with it; kept here only for
# scripts/lib.sh's configure_windows until that names the new place.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/mingw-w64.cmake")
