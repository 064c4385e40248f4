# Install rules and the Debian package (./dev.sh package, or cpack in the build folder).
# `cmake --install <build> --prefix <folder>` gives a tree that runs from that folder:
#   bin/vorlix                       link to the program
#   lib/vorlix/vorlix                the program; what it finds beside itself lives here
#   lib/vorlix/host/linux-x64/       the SSH host program and the archive Connect to Host uploads
#   share/applications/vorlix.desktop, share/icons/hicolor/, share/metainfo/, share/doc/vorlix/
# The program stays in its own folder because the SSH host is looked up beside the running
# executable (host/<platform>/), which is where no link can point it.
# The interface translations are compiled into the program and need no files.

set(VORLIX_APP_DIR lib/vorlix)
set(VORLIX_PACKAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/package)
# The release date in the metadata and the changelog: the configure time, or
# SOURCE_DATE_EPOCH for a reproducible package.
string(TIMESTAMP VORLIX_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VORLIX_RELEASE_STAMP "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(VORLIX_MAINTAINER "The Vorlix developers <packages@vorlix.example>")

# Installed programs load their libraries from the system's folders only (the Qt setup
# would add run paths relative to the program).
set_target_properties(vorlix PROPERTIES INSTALL_RPATH "")
install(TARGETS vorlix RUNTIME DESTINATION ${VORLIX_APP_DIR})
file(MAKE_DIRECTORY ${VORLIX_PACKAGE_DIR})
file(CREATE_LINK ../${VORLIX_APP_DIR}/vorlix ${VORLIX_PACKAGE_DIR}/vorlix SYMBOLIC)
install(FILES ${VORLIX_PACKAGE_DIR}/vorlix DESTINATION bin)

if(TARGET vorlix_host)
    # What Connect to Host takes from the host folder: the program, by which it knows the
    # host is there, and the archive it uploads, which holds the program with its own Qt
    # libraries and plugins. The unpacked copies of those libraries stay out: here the
    # system's serve (the package depends on them), and Debian wants no second copy; the
    # install drops the program's run path to them.
    set_target_properties(vorlix_host PROPERTIES INSTALL_RPATH "")
    set(_vorlix_host_dest ${VORLIX_APP_DIR}/host/linux-x64)
    install(TARGETS vorlix_host RUNTIME DESTINATION ${_vorlix_host_dest})
    # Its run path is a link flag, which the install leaves alone: dropped here.
    install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_vorlix_host_dest}/vorlix-host\")")
    install(FILES ${VORLIX_HOST_DIR}/vorlix-host.tar.gz DESTINATION ${_vorlix_host_dest})
endif()

# The icon in every size the theme asks for, painted by the window icon's own code.
add_executable(vorlix_render_icons scripts/render-icons.cpp src/ui/workbench/BrandMark.cpp)
target_include_directories(vorlix_render_icons PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(vorlix_render_icons PRIVATE Qt6::Gui Qt6::Svg)
set_target_properties(vorlix_render_icons PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
set(VORLIX_ICON_DIR ${VORLIX_PACKAGE_DIR}/icons)
add_custom_command(OUTPUT ${VORLIX_ICON_DIR}/scalable/apps/vorlix.svg
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${VORLIX_ICON_DIR}
    COMMAND vorlix_render_icons ${VORLIX_ICON_DIR}
    DEPENDS vorlix_render_icons
    COMMENT "Rendering the application icons"
    VERBATIM)

# Debian keeps the changelog and manual pages compressed at the highest level, without a
# time stamp.
configure_file(resources/linux/changelog.in ${VORLIX_PACKAGE_DIR}/changelog @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${VORLIX_PACKAGE_DIR}/changelog.gz
    COMMAND ${GZIP_PROGRAM} -9nkf ${VORLIX_PACKAGE_DIR}/changelog
    DEPENDS ${VORLIX_PACKAGE_DIR}/changelog
    VERBATIM)
add_custom_command(OUTPUT ${VORLIX_PACKAGE_DIR}/vorlix.1.gz
    COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/resources/linux/vorlix.1 > ${VORLIX_PACKAGE_DIR}/vorlix.1.gz
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/linux/vorlix.1)
add_custom_target(vorlix_package_files ALL
    DEPENDS ${VORLIX_ICON_DIR}/scalable/apps/vorlix.svg ${VORLIX_PACKAGE_DIR}/changelog.gz
            ${VORLIX_PACKAGE_DIR}/vorlix.1.gz)
# Everything the install rules take from the build folder.
add_custom_target(vorlix_package_inputs)
add_dependencies(vorlix_package_inputs vorlix vorlix_package_files)
if(TARGET vorlix_host_bundle)
    add_dependencies(vorlix_package_inputs vorlix_host_bundle)
endif()

configure_file(resources/linux/example.vorlix.vorlix.metainfo.xml.in
    ${VORLIX_PACKAGE_DIR}/example.vorlix.vorlix.metainfo.xml @ONLY)
install(FILES resources/linux/vorlix.desktop DESTINATION share/applications)
install(DIRECTORY ${VORLIX_ICON_DIR}/ DESTINATION share/icons/hicolor)
install(FILES ${VORLIX_PACKAGE_DIR}/example.vorlix.vorlix.metainfo.xml DESTINATION share/metainfo)
install(FILES resources/linux/copyright ${VORLIX_PACKAGE_DIR}/changelog.gz DESTINATION share/doc/vorlix)
install(FILES ${VORLIX_PACKAGE_DIR}/vorlix.1.gz DESTINATION share/man/man1)

# The package: vorlix_<version>_amd64.deb, the name the update service looks for.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorlix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vorlix developers")
set(CPACK_PACKAGE_CONTACT "${VORLIX_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORLIX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://vorlix.example)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "development environment where you and an AI agent work on a project
Vorlix is a desktop development environment in which you and an AI agent
read, edit and run a software project together: file explorer, tabbed code
editor, terminals, git, problems, workspace search, SSH remote folders and a
chat page where the agent works. The same program also runs without a window,
serving a local API for scripts and answering command-line requests.")
# The libraries come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Search and source control run these programs; SSH folders, language servers, the Persian
# dialogs of Qt, Wayland, opening links and installing updates use the others when present.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git, ripgrep")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "openssh-client, clangd, sshfs, xdg-utils, pkexec | sudo, qt6-wayland, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Fast to build and to test; VORLIX_DEB_COMPRESSION=xz for a smaller file.
set(VORLIX_DEB_COMPRESSION gzip CACHE STRING "Compression of the Debian package (gzip, xz, zstd)")
set(CPACK_DEBIAN_COMPRESSION_TYPE ${VORLIX_DEB_COMPRESSION})
# Below the folder cpack works in (the build folder, or the one -B names).
set(CPACK_OUTPUT_FILE_PREFIX packages)
include(CPack)
