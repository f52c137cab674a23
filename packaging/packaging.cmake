# The installed tree and the Debian package built from it. `cmake --install`
# lays out the program, its launcher entry, icons, AppStream metadata, manual
# page and package documents under the prefix; CPack turns that into
# plim-desktop_<version>_<arch>.deb (scripts/package does both).

include(GNUInstallDirs)

set(plim_pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(plim_pkg_bin ${PROJECT_BINARY_DIR}/packaging)

# Compressed documents, reproducible: no name or time stamp inside the gzip.
find_program(PLIM_GZIP gzip REQUIRED)
set(plim_pkg_gz)
foreach(doc plim-desktop.1 changelog)
  add_custom_command(
    OUTPUT ${plim_pkg_bin}/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${plim_pkg_bin}
    COMMAND ${PLIM_GZIP} -9n -c ${plim_pkg_src}/${doc} > ${plim_pkg_bin}/${doc}.gz
    DEPENDS ${plim_pkg_src}/${doc}
    VERBATIM)
  list(APPEND plim_pkg_gz ${plim_pkg_bin}/${doc}.gz)
endforeach()
add_custom_target(plim_package_docs ALL DEPENDS ${plim_pkg_gz})

install(TARGETS plim-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${plim_pkg_src}/plim-desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${plim_pkg_src}/plim-desktop.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/app/src/window_icon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME plim-desktop.png)
install(FILES ${plim_pkg_src}/org.morvane.desktop.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${plim_pkg_bin}/plim-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${plim_pkg_src}/copyright ${plim_pkg_bin}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/plim-desktop)

# Installing builds nothing: the scripts build what they install first, so a
# package never waits for the whole test suite to compile.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plim-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A Debian package always installs under /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_CONTACT "plim developer <dev@plim.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file manager and uploader for Morvane sites")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Text in scripts the embedded fonts lack (Arabic, Hebrew, CJK and more) is
# drawn with these when they are installed; the browser and file dialogs go
# through xdg-open and the desktop portal, with zenity as a fallback.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-core, fonts-noto-cjk, fonts-dejavu-core, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "zenity")
# The summary above is the synopsis line; this is the extended text.
set(CPACK_PACKAGE_DESCRIPTION
    "Morvane Desktop manages accounts on self-hosted video and file sharing sites
that run the Morvane site software: browse folders and files, upload files
dropped on the window in parallel chunks with pause, resume, retry and a
speed cap, and copy download links, delete links and forum codes.")
include(CPack)
