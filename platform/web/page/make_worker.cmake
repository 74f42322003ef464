# SPDX-License-Identifier: MIT
# Writes the site's service worker with the version of this build: the program's version and a
# digest of the site's files, so that any change to them is a new version whose cache replaces
# the old one. Usage: cmake -DSITE=dir -DVERSION=x.y -DTEMPLATE=sw.js.in -P make_worker.cmake
set(digests "")
foreach(file index.html velmo_page.js velmo.js velmo.wasm manifest.webmanifest velmo.svg)
  file(SHA256 ${SITE}/${file} digest)
  string(APPEND digests ${digest})
endforeach()
string(SHA256 digest "${digests}")
string(SUBSTRING ${digest} 0 12 digest)
set(VELMO_SITE_VERSION "${VERSION}-${digest}")
configure_file(${TEMPLATE} ${SITE}/sw.js @ONLY)
