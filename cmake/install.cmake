# Installing the program as a desktop program: the program, its browser module in a
# private library folder, the desktop entry, icon, metainfo, man page and licence; and the
# Debian package that scripts/package makes from the same rules.

# The library folder is lib/<multiarch> for the prefix /usr (the package) and lib for
# other prefixes, as GNUInstallDirs decides.
include(GNUInstallDirs)

set(QUILLARY_ID org.corvanth.Quillary)
set(QUILLARY_MODULE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/${PROJECT_NAME}")
# The program finds its module by this path relative to its own folder, so the installed
# tree can be moved to any prefix; nothing of the build folder is compiled in.
file(RELATIVE_PATH QUILLARY_MODULE_RELDIR "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_PREFIX}/${QUILLARY_MODULE_INSTALL_DIR}")
target_compile_definitions(quillary PRIVATE QUILLARY_MODULE_RELDIR="${QUILLARY_MODULE_RELDIR}")

set(QUILLARY_DESKTOP_DIR "${PROJECT_SOURCE_DIR}/app/desktop")
# The icon's pictures, one a size, named by their size: 48.png ...
file(GLOB QUILLARY_ICON_PNGS "${QUILLARY_DESKTOP_DIR}/icons/*.png")

# The window icon, from the same pictures as the installed one, in the program's library so
# that the benchmark's start-up path has it too.
qt_add_resources(quillary window_icon PREFIX /icons BASE "${QUILLARY_DESKTOP_DIR}/icons"
                 FILES ${QUILLARY_ICON_PNGS})

# Debian installs manual pages and changelogs compressed, without a time stamp in them.
set(QUILLARY_COMPRESSED)
foreach(name corvanth-quillary.1 changelog)
  add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/${name}.gz"
                     COMMAND gzip -9 -n -c "${QUILLARY_DESKTOP_DIR}/${name}" > "${PROJECT_BINARY_DIR}/${name}.gz"
                     DEPENDS "${QUILLARY_DESKTOP_DIR}/${name}" VERBATIM)
  list(APPEND QUILLARY_COMPRESSED "${PROJECT_BINARY_DIR}/${name}.gz")
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${QUILLARY_COMPRESSED})

# The module calls nothing in the C library itself, so the linker's as-needed default
# would leave it out; Debian expects every shared object to name it.
target_link_options(quillary-browser PRIVATE "LINKER:--push-state,--no-as-needed,-lc,--pop-state")

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS corvanth-quillary RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS quillary-browser LIBRARY DESTINATION "${QUILLARY_MODULE_INSTALL_DIR}")
install(FILES "${QUILLARY_DESKTOP_DIR}/${QUILLARY_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${QUILLARY_DESKTOP_DIR}/${QUILLARY_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${QUILLARY_DESKTOP_DIR}/${QUILLARY_ID}.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
foreach(png ${QUILLARY_ICON_PNGS})
  get_filename_component(size "${png}" NAME_WE)
  install(FILES "${png}" RENAME "${QUILLARY_ID}.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
install(FILES "${PROJECT_BINARY_DIR}/corvanth-quillary.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${QUILLARY_DESKTOP_DIR}/copyright" "${PROJECT_BINARY_DIR}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The Debian package: cpack --config CPackConfig.cmake, run by scripts/package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VENDOR "The Corvanth-Quillary developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small editor for writing HTML by hand, with a preview")
# Debian wraps nothing: the lines stay as written here, each under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION [[
Corvanth-Quillary is a small editor for people who write web pages by hand.
It keeps one page as plain text in an editor window, with file commands that
ask before unsaved changes are lost. Menu commands and two wizards type
ready-made HTML at the caret: headings, a page skeleton, fonts, links and
images. A preview window shows the page in a browser view, from a preview
file that is kept in step with every edit.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Corvanth-Quillary developers <corvanth-quillary@example.org>")
endif()
include(CPack)
