#!/usr/bin/env bash
# Installs the build dependencies from Debian's packages (needs root or sudo);
# iproute2 gives the network-namespace tests their ip command; tmux gives the
# console tests a terminal; EGL, the GL headers and Mesa's software renderer
# are the image decoders' reference in the tests and the graph library's
# headless OpenGL context in its render tests (mesa-utils gives eglinfo to
# look at it), libsquish the decoders' peer in the
# benchmarks and the DDS tests' compressor and decoder, etc1tool the KTX
# tests' ETC1 encoder; curl and nginx are the HTTP tests' peers (wrk and apache2-utils'
# ab load the HTTP connection benchmark), libhttp-parser-dev the
# benchmarks' HTTP parser, pugixml the document tree's peer there (with fast_float,
# libfast-float-dev, it is the floor of the kyl geometry benchmark); jq checks the
# JSON writer's output in the tests, RapidJSON is the JSON benchmarks' peer;
# ImageMagick cross-checks the cubic resampling in the tests, stb_image_resize
# (libstb-dev) is its benchmarks' peer; OpenSceneGraph is the graph benchmarks'
# peer, GLM (libglm-dev) checks the transform matrices and is their benchmarks' peer;
# glslangValidator (glslang-tools) checks that the shading-language sources the
# program tests hand Mesa are valid for the language's reference compiler too;
# libpng decodes and encodes the image library's PNG data, and Pillow
# (python3-pil) is the image tests' independent PNG, BMP and SGI decoder;
# scipy (python3-scipy) saves the MAT-files of the image tests, libmatio's
# matdump (matio-tools) reads them back as a second opinion, and libmatio
# (libmatio-dev) is the MAT-file benchmarks' peer. ZeroMQ (libzmq3-dev) is the
# peer of the distribution benchmarks' attribute updates and, over PGM multicast,
# of the reliable channel's; iptables drops a share of the datagrams in a
# namespace for the latter's runs under loss.
# meshoptimizer (libmeshoptimizer-dev) checks the geometry's indexing in the
# tests and is its benchmarks' peer; assimp (libassimp-dev, with its sample
# meshes in assimp-testmodels) is the oracle of the derived normals and
# tangents in the geometry tests and the peer of their benchmarks; Embree 3
# (libembree-dev) is the oracle of the ray-query tests.
# mono (mono-mcs compiles C#, mono-runtime runs it) is the managed host that
# calls the base bridge's exports through P/Invoke in its tests and benchmark.
# The system library links GLVND's OpenGL, GLX and EGL libraries and X11
# (libopengl-dev, libglx-dev, libx11-dev); its window tests run under Xvfb
# (xvfb), which scripts/test.sh starts with GLX and RANDR. lld links the
# test build (scripts/test.sh) several times faster than the default linker.
# clang compiles that build (in less CPU time than gcc), with its sanitizer
# runtimes from libclang-rt-14-dev.
# GLU's tessellator (libglu1-mesa-dev) is the oracle of the optimizer's
# polygon tests and a peer of its benchmark.
# The system library's OpenAL engine loads OpenAL Soft at run time
# (libopenal1); its capture tests start a PulseAudio server (pulseaudio)
# with a null sink whose monitor they record.
# Boost.Geometry's R-tree (libboost-dev, header-only) is the region-of-interest
# index's peer in the graph benchmarks.
# The system library's windows: XRandR lists the full-screen modes
# (libxrandr-dev), XFixes hides the cursor (libxfixes-dev), the screen-saver
# extension blocks the saver (libxss-dev); the window tests press keys and
# buttons through XTest (libxtst-dev) and grab windows with ImageMagick; the
# viewer test tells its child's window from others by the client's process
# through the X-Resource extension (libxres-dev).
# The graph library's fonts are rasterised with FreeType (libfreetype-dev)
# from the faces fontconfig (libfontconfig-dev) picks; fonts-dejavu-core
# gives the faces the built-in fonts and the font tests use.
# The 3ds reader's tests export scenes with Assimp's command line
# (assimp-utils) and OpenSceneGraph's osgconv (openscenegraph), read them back
# with Assimp's importer (libassimp-dev) and pack models in ZIP archives (zip).
# The OBJ reader's tests compare its scenes with tinyobjloader's
# (libtinyobjloader-dev), an independent reader.
# The tiled map tests cut a GeoTIFF into a quad tree of tiles with GDAL
# (gdal-bin: gdal_translate, gdal2tiles.py; python3-gdal reads the heights).
# socat is the remote-distribution TCP transport tests' raw peer.
# The TerraPage reader's tests open their archives with OpenSceneGraph's txp
# plugin too (libopenscenegraph-dev brings its plugins).
# The graph bridge's camera debug window is grabbed with xwd (x11-apps).
set -euo pipefail
packages=(g++ binutils cmake ninja-build pkgconf googletest libgtest-dev libbenchmark-dev zlib1g-dev libdw-dev
          libexpat1-dev libxml2-utils libxml2-dev libminizip-dev zip unzip python3 iproute2 tmux
          libegl-dev libgl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri mesa-utils libsquish-dev etc1tool curl nginx-light libhttp-parser-dev
          wrk apache2-utils
          libpugixml-dev rapidjson-dev jq imagemagick libstb-dev libopenscenegraph-dev libglm-dev glslang-tools
          libpng-dev python3-pil libmeshoptimizer-dev python3-scipy matio-tools libmatio-dev libzmq3-dev
          libassimp-dev libtinyobjloader-dev assimp-testmodels assimp-utils openscenegraph mono-mcs mono-runtime libembree-dev
          libopengl-dev libglx-dev libx11-dev xvfb lld libfast-float-dev libglu1-mesa-dev
          libopenal1 pulseaudio libboost-dev
          clang libclang-rt-14-dev libxrandr-dev libxfixes-dev libxss-dev libxtst-dev libxres-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
          gdal-bin python3-gdal socat x11-apps iptables)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
