# SPDX-License-Identifier: MIT
# Install rules and the Debian package.
#
# Velmo installs where Debian keeps a game: the program in <prefix>/games, its manual page in
# section 6 (English as the default page, the Spanish one where man finds it for a Spanish
# locale), and its documentation in <prefix>/share/doc/velmo.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_package.cmake)
  return()
endif()
include(GNUInstallDirs)

set(VELMO_INSTALL_GAMESDIR "games" CACHE STRING "Where the program goes, relative to the prefix")
set(VELMO_INSTALL_MAN6DIR "${CMAKE_INSTALL_MANDIR}/man6")
set(VELMO_INSTALL_MAN6DIR_ES "${CMAKE_INSTALL_MANDIR}/es/man6")
set(VELMO_DOCS ${PROJECT_SOURCE_DIR}/docs)
set(VELMO_PACKAGE_MAINTAINER "Velmo team <velmo@example.org>"
    CACHE STRING "Maintainer field of the Debian package and its changelog")

# Manual pages and the changelog are installed compressed, as Debian has them: gzip -n keeps
# the name and the time out of the file, so two builds give the same bytes.
find_program(VELMO_GZIP gzip REQUIRED)
set(VELMO_GENERATED_DOCS ${PROJECT_BINARY_DIR}/docs)
function(velmo_gzip source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${VELMO_GZIP} -9nc ${source} > ${output}
                     DEPENDS ${source} COMMENT "Compressing ${output}")
endfunction()
file(MAKE_DIRECTORY ${VELMO_GENERATED_DOCS}/es)
velmo_gzip(${VELMO_DOCS}/velmo.6 ${VELMO_GENERATED_DOCS}/velmo.6.gz)
velmo_gzip(${VELMO_DOCS}/velmo.es.6 ${VELMO_GENERATED_DOCS}/es/velmo.6.gz)
# The changelog is NEWS.md in the form Debian reads.
add_custom_command(OUTPUT ${VELMO_GENERATED_DOCS}/changelog
                   COMMAND ${CMAKE_COMMAND} -DNEWS=${PROJECT_SOURCE_DIR}/NEWS.md
                           -DOUT=${VELMO_GENERATED_DOCS}/changelog
                           -DMAINTAINER=${VELMO_PACKAGE_MAINTAINER}
                           -P ${PROJECT_SOURCE_DIR}/cmake/news-to-changelog.cmake
                   DEPENDS ${PROJECT_SOURCE_DIR}/NEWS.md
                           ${PROJECT_SOURCE_DIR}/cmake/news-to-changelog.cmake
                   VERBATIM)
velmo_gzip(${VELMO_GENERATED_DOCS}/changelog ${VELMO_GENERATED_DOCS}/changelog.gz)
add_custom_target(velmo_docs ALL
                  DEPENDS ${VELMO_GENERATED_DOCS}/velmo.6.gz ${VELMO_GENERATED_DOCS}/es/velmo.6.gz
                          ${VELMO_GENERATED_DOCS}/changelog.gz)

install(TARGETS velmo RUNTIME DESTINATION ${VELMO_INSTALL_GAMESDIR})
# A stripped install (cpack, cmake --install --strip) also drops the compilers' notes, which
# only tell which toolchain built it.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VELMO_INSTALL_GAMESDIR}/velmo\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()
install(FILES ${VELMO_GENERATED_DOCS}/velmo.6.gz DESTINATION ${VELMO_INSTALL_MAN6DIR})
install(FILES ${VELMO_GENERATED_DOCS}/es/velmo.6.gz DESTINATION ${VELMO_INSTALL_MAN6DIR_ES})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${VELMO_DOCS}/copyright
              ${VELMO_GENERATED_DOCS}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README shows these pictures, and links to the page on terminals, by their path in the
# source tree; keep that path valid.
install(FILES ${VELMO_DOCS}/menu.png ${VELMO_DOCS}/consultation.png ${VELMO_DOCS}/web.png
              ${VELMO_DOCS}/web-phone.png ${VELMO_DOCS}/terminals.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES ${VELMO_DOCS}/session.keys DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The desktop's menu entry opens Velmo in a terminal.
install(FILES ${VELMO_DOCS}/velmo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VELMO_DOCS}/velmo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# ---------------------------------------------------------------------------------------------
# Debian package: cpack -G DEB in the build tree gives velmo_<version>_<arch>.deb.

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "velmo")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Velmo team")
set(CPACK_PACKAGE_CONTACT "${VELMO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME "velmo")
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMO_PACKAGE_MAINTAINER}")
# The synopsis in English, as Debian wants it; the long description in both languages.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console game in Spanish that pretends to answer questions")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velmo is a small interactive text-console program in Spanish that pretends
to answer your questions: yes or no, good or bad, how long until it
happens, or which of three names. It thinks with a burst of bells and
draws its answer at random. Take it as a game.
.
Velmo es un pequeño programa de consola, en castellano, que finge adivinar
las respuestas a tus preguntas: si o no, bien o mal, cuánto tiempo falta o
cuál de tres nombres. Piensa con una ráfaga de timbres y elige la respuesta
al azar. Es un juego: no te tomes ninguna respuesta en serio.")

# Velmo needs only the C and C++ runtime. dpkg-shlibdeps (from dpkg-dev) reads the exact
# versions off the binary; without it, the floor is what Debian 12's toolchain links against.
find_program(VELMO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELMO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
endif()

include(CPack)
