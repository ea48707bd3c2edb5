# Sourced by the build scripts: lets every clone of the tree, in any folder, reuse what an earlier
# build compiled. Sets `cache_configure` to the CMake options a cached build configures with.
cache_configure=()
if command -v ccache >/dev/null 2>&1; then
  # paths inside the tree are hashed relative to the build folder, so a clone in another folder
  # (CI's fresh clone) hits what an earlier clone compiled
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
  # the build folder's own path stays out of the hash of objects with debug information
  export CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS="time_macros,include_file_mtime,include_file_ctime"
  # the app, its tests, the fuzz and Windows checks and a few clones fit at once
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-25G}"
  # A precompiled header embeds the tree's absolute path, so every object compiled against it
  # would miss in another clone: with the cache at hand, each file is compiled on its own.
  cache_configure=(-DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON)
fi
