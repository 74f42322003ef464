# SPDX-License-Identifier: MIT
# The Windows package: one zip with velmo.exe, the README, its page on Windows (where the README's
# link finds it) and the licence. cpack in the build tree gives velmo-<version>-windows-x64.zip.
install(TARGETS velmo RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/docs/windows.md DESTINATION docs)

set(CPACK_GENERATOR "ZIP")
set(CPACK_PACKAGE_NAME "velmo")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "velmo-${PROJECT_VERSION}-windows-x64")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
