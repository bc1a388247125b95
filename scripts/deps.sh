#!/usr/bin/env bash
# Builds the third-party libraries for both MinGW targets into a cache outside the
# work tree and prints the cache folder. The cache is keyed by a hash of this recipe,
# so a changed recipe builds afresh and an unchanged one is reused.
#   scripts/deps.sh            build (or reuse) and print the cache folder
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
recipe_hash=$(cat "$here/deps.sh" "$root/cmake/mingw-common.cmake" \
                  "$root/cmake/toolchain-i686.cmake" "$root/cmake/toolchain-x86_64.cmake" \
              | sha256sum | cut -c1-16)
cache_root=${DESKSHELL_DEPS_CACHE:-$HOME/.cache/deskshell-deps}
cache=$cache_root/$recipe_hash
jobs=${DEPS_JOBS:-$(nproc)}

log() { echo "deps: $*" >&2; }

mkdir -p "$cache_root"
# One builder at a time; a second caller waits, then finds the cache complete.
exec 9>"$cache_root/.lock"
flock 9
if [ -f "$cache/.complete" ]; then
  echo "$cache"
  exit 0
fi

rm -rf "$cache"
mkdir -p "$cache/tarballs" "$cache/src"
log "building third-party libraries into $cache (once per recipe)"

# Upstream tarballs of the Debian source packages. Only the .orig tarball is used:
# it downloads even where a Debian patch file has left the mirror.
packages="libjsoncpp protobuf tinyxml log4cplus minizip qrencode libpng1.6 expat mbedtls"
( cd "$cache/tarballs" && apt-get source --download-only $packages >/dev/null 2>&1 || true )
orig() {
  local f
  f=$(ls "$cache/tarballs/$1"_*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n 1)
  [ -n "$f" ] || { log "no upstream tarball for $1 (is deb-src enabled?)"; exit 1; }
  echo "$f"
}
unpack() { # package, folder name
  local dir="$cache/src/$2"
  mkdir -p "$dir"
  tar -xf "$(orig "$1")" -C "$dir" --strip-components=1
  echo "$dir"
}

jsoncpp_src=$(unpack libjsoncpp jsoncpp)
protobuf_src=$(unpack protobuf protobuf)
unpack tinyxml tinyxml >/dev/null
log4cplus_src=$(unpack log4cplus log4cplus)
unpack minizip minizip >/dev/null
qrencode_src=$(unpack qrencode qrencode)
libpng_src=$(unpack libpng1.6 libpng)
expat_src=$(unpack expat expat)/expat
mbedtls_src=$(unpack mbedtls mbedtls)
gtest_src=/usr/src/googletest

build() { # arch, name, source, cmake args...
  local arch=$1 name=$2 src=$3; shift 3
  local bld="$cache/build/$arch/$name" prefix="$cache/$arch"
  log "$arch: $name"
  cmake -S "$src" -B "$bld" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_FIND_ROOT_PATH="$prefix" \
    -DCMAKE_POLICY_DEFAULT_CMP0077=NEW \
    -DBUILD_SHARED_LIBS=OFF \
    "$@" >"$bld.log" 2>&1 || { tail -n 40 "$bld.log" >&2; exit 1; }
  cmake --build "$bld" -j "$jobs" >>"$bld.log" 2>&1 || { tail -n 60 "$bld.log" >&2; exit 1; }
  cmake --install "$bld" >>"$bld.log" 2>&1 || { tail -n 40 "$bld.log" >&2; exit 1; }
}

for arch in x86_64 i686; do
  triplet=$arch-w64-mingw32
  mkdir -p "$cache/build/$arch"
  zlib=(-DZLIB_INCLUDE_DIR=/usr/$triplet/include -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a)
  build $arch googletest "$gtest_src" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  build $arch jsoncpp "$jsoncpp_src" -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
    -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF
  build $arch expat "$expat_src" -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF
  build $arch mbedtls "$mbedtls_src" -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF \
    -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF -DMBEDTLS_FATAL_WARNINGS=OFF
  build $arch libpng "$libpng_src" "${zlib[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_EXECUTABLES=ON -DSKIP_INSTALL_PROGRAMS=ON
  build $arch qrencode "$qrencode_src" -DWITH_TOOLS=NO -DWITH_TESTS=NO
  # No internal thread pool (it only serves AsyncAppend): a DLL that links
  # log4cplus statically would otherwise wait for the pool's threads, already
  # gone, when the process ends, and never exit.
  build $arch log4cplus "$log4cplus_src" -DUNICODE=ON -DLOG4CPLUS_BUILD_TESTING=OFF \
    -DLOG4CPLUS_BUILD_LOGGINGSERVER=OFF -DWITH_UNIT_TESTS=OFF -DLOG4CPLUS_ENABLE_DECORATED_LIBRARY_NAME=OFF \
    -DLOG4CPLUS_ENABLE_THREAD_POOL=OFF
  build $arch protobuf "$protobuf_src" -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF \
    -Dprotobuf_BUILD_LIBPROTOC=OFF -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_BUILD_SHARED_LIBS=OFF
done

rm -rf "$cache/build"
touch "$cache/.complete"
log "done"
echo "$cache"
