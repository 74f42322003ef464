# SPDX-License-Identifier: MIT
# The Windows package: one zip with velmo.exe, the README and the licence. cpack in the build tree
# gives velmo-<version>-windows-x64.zip.
set(VELMO_WINDOWS_DOCS ${PROJECT_SOURCE_DIR}/README.md)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  list(APPEND VELMO_WINDOWS_DOCS ${PROJECT_SOURCE_DIR}/LICENSE)
endif()
install(TARGETS velmo RUNTIME DESTINATION .)
install(FILES ${VELMO_WINDOWS_DOCS} DESTINATION .)

set(CPACK_GENERATOR "ZIP")
set(CPACK_PACKAGE_NAME "velmo")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "velmo-${PROJECT_VERSION}-windows-x64")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
