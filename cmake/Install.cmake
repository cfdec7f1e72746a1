# What `cmake --install` puts where, and the packages that CPack builds from it:
#   Linux and other POSIX systems: bin/, share/doc/quillbarrow-connector/, the systemd user
#   unit in lib/systemd/user/ and its generator in lib/systemd/user-generators/; `cpack` makes a
#   Debian package for /usr (where dpkg exists).
#   Windows: the three .exe files, README.txt and startup-shortcut.ps1 side by side, and docs/
#   with the user guide and the API reference as HTML pages; `cpack` makes a zip of them, and
#   the `installer` target an NSIS installer of the same programs and pages.
#   Both keep the documentation's own layout (README.md beside docs/), so that its links work
#   where it is installed.
#   Both ship, as an example that nothing activates, the browser policy that lets the
#   point-of-sale page reach the connector without a prompt: a JSON file for Chromium, Chrome
#   and Edge on Linux (share/doc/quillbarrow-connector/examples/), a .reg file on Windows.
include(GNUInstallDirs)

set(quillbarrow_programs quillbarrow-connector)
if(TARGET quillbarrow-preview)
    list(APPEND quillbarrow_programs quillbarrow-preview)
endif()
if(TARGET quillbarrow-launcher)
    list(APPEND quillbarrow_programs quillbarrow-launcher)
endif()

set(QUILLBARROW_PACKAGE_MAINTAINER "Quillbarrow Printer Connector maintainers <connector@quillbarrow.com>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "Quillbarrow")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUILLBARROW_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local printer link for the Quillbarrow web point-of-sale")
set(CPACK_STRIP_FILES ON)
# Installing and packaging take what is built; they never start a build of their own. (`cpack`
# would otherwise run a serial build of every target first, tests included.)
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
# Only what the install rules above name goes into a package, never a copy of the source tree.
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
    install(TARGETS ${quillbarrow_programs} RUNTIME DESTINATION .)
    # Notepad and Explorer's preview expect CR LF.
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
                   ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/startup-shortcut.ps1
                   ${CMAKE_BINARY_DIR}/packaging/startup-shortcut.ps1 COPYONLY)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/quillbarrow-local-network-access.reg.in
                   ${CMAKE_BINARY_DIR}/packaging/quillbarrow-local-network-access.reg @ONLY
                   NEWLINE_STYLE CRLF)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt
                  ${CMAKE_BINARY_DIR}/packaging/startup-shortcut.ps1
                  ${CMAKE_BINARY_DIR}/packaging/quillbarrow-local-network-access.reg
            DESTINATION .)

    # The guide and the API reference as HTML pages, which any Windows computer opens, with the
    # pictures and the sample receipt they link to. They say what holds on Windows: the parts
    # of the guide for other systems are left out (packaging/windows/markdown_to_html.py).
    set(markdown_python_candidates ${Python3_EXECUTABLE} python3 /usr/bin/python3)
    unset(QUILLBARROW_MARKDOWN_PYTHON)
    foreach(candidate ${markdown_python_candidates})
        find_program(candidate_path ${candidate} NO_CACHE)
        if(candidate_path)
            execute_process(COMMAND ${candidate_path} -c "import markdown_it"
                            RESULT_VARIABLE import_result OUTPUT_QUIET ERROR_QUIET)
            if(import_result EQUAL 0)
                set(QUILLBARROW_MARKDOWN_PYTHON ${candidate_path})
                break()
            endif()
        endif()
        unset(candidate_path)
    endforeach()
    if(NOT QUILLBARROW_MARKDOWN_PYTHON)
        message(FATAL_ERROR "The Windows packages' user guide needs Python 3 with markdown-it-py "
                            "(Debian package python3-markdown-it; scripts/install-deps windows installs it)")
    endif()
    file(GLOB doc_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md
         ${PROJECT_SOURCE_DIR}/docs/*.svg ${PROJECT_SOURCE_DIR}/docs/*.png
         ${PROJECT_SOURCE_DIR}/docs/*.json)
    set(QUILLBARROW_HTML_DOCS ${CMAKE_BINARY_DIR}/packaging/docs)
    set(doc_outputs)
    foreach(doc ${doc_sources})
        get_filename_component(doc_name ${doc} NAME)
        string(REGEX REPLACE "\\.md$" ".html" doc_name ${doc_name})
        list(APPEND doc_outputs ${QUILLBARROW_HTML_DOCS}/${doc_name})
    endforeach()
    set(doc_converter ${PROJECT_SOURCE_DIR}/packaging/windows/markdown_to_html.py)
    add_custom_command(
        OUTPUT ${doc_outputs}
        COMMAND ${QUILLBARROW_MARKDOWN_PYTHON} ${doc_converter} --system windows
                ${QUILLBARROW_HTML_DOCS} ${doc_sources}
        DEPENDS ${doc_converter} ${doc_sources}
        COMMENT "Writing the user guide and the API reference as HTML"
        VERBATIM)
    add_custom_target(html-docs ALL DEPENDS ${doc_outputs})
    install(DIRECTORY ${QUILLBARROW_HTML_DOCS}/ DESTINATION docs)

    # The programs and pages are at the zip's top, without a folder around them: extracted into
    # the folder that README.txt suggests, they land in it, not in a folder inside it.
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-windows-x64")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    include(CPack)

    # The installer (packaging/windows/installer.nsi), from stripped copies of the programs.
    find_program(QUILLBARROW_MAKENSIS makensis)
    if(QUILLBARROW_MAKENSIS)
        set(QUILLBARROW_INSTALLER
            ${CMAKE_BINARY_DIR}/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-setup.exe)
        set(installer_files ${CMAKE_BINARY_DIR}/packaging/installer-files)
        set(installer_script ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi)
        add_custom_command(
            OUTPUT ${QUILLBARROW_INSTALLER}
            COMMAND ${CMAKE_COMMAND} -E rm -rf ${installer_files}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${installer_files}
            COMMAND ${CMAKE_COMMAND} -E copy_directory ${QUILLBARROW_HTML_DOCS}
                    ${installer_files}/docs
            COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quillbarrow-connector>
                    $<TARGET_FILE:quillbarrow-launcher> $<TARGET_FILE:quillbarrow-preview>
                    ${CMAKE_BINARY_DIR}/packaging/README.txt
                    ${CMAKE_BINARY_DIR}/packaging/quillbarrow-local-network-access.reg
                    ${installer_files}
            COMMAND ${CMAKE_STRIP} --strip-unneeded ${installer_files}/quillbarrow-connector.exe
                    ${installer_files}/quillbarrow-launcher.exe
                    ${installer_files}/quillbarrow-preview.exe
            # -WX: a warning fails the build.
            COMMAND ${QUILLBARROW_MAKENSIS} -WX -V2 "-DAPP=${PROJECT_DESCRIPTION}"
                    -DVERSION=${PROJECT_VERSION} -DFILES=${installer_files}
                    -DARTWORK=${QUILLBARROW_ICON_DIR} -DOUTPUT=${QUILLBARROW_INSTALLER}
                    ${installer_script}
            DEPENDS quillbarrow-connector quillbarrow-launcher quillbarrow-preview
                    ${installer_script} ${CMAKE_BINARY_DIR}/packaging/README.txt
                    ${CMAKE_BINARY_DIR}/packaging/quillbarrow-local-network-access.reg ${doc_outputs}
                    ${QUILLBARROW_ICON} ${QUILLBARROW_WIZARD_BITMAP}
            COMMENT "Building the installer with NSIS"
            VERBATIM)
        add_custom_target(installer DEPENDS ${QUILLBARROW_INSTALLER})
    endif()
    return()
endif()

install(TARGETS ${quillbarrow_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The browser policy for an administrator to copy into place (the user guide gives the command);
# the browser tests run Chromium with this very file.
set(QUILLBARROW_BROWSER_POLICY ${CMAKE_BINARY_DIR}/packaging/quillbarrow-local-network-access.json)
configure_file(${PROJECT_SOURCE_DIR}/packaging/browser-policy/quillbarrow-local-network-access.json.in
               ${QUILLBARROW_BROWSER_POLICY} @ONLY)
install(FILES ${QUILLBARROW_BROWSER_POLICY} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.svg" PATTERN "*.png" PATTERN "*.json")

# The unit names the program by its installed path. That path is only known at install time
# (`cmake --install --prefix`, or CPack's /usr), so the unit is configured then, once per
# destination (cmake/InstallUserUnit.cmake), and installed with its generator.
install(CODE "
    set(QUILLBARROW_UNIT_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/systemd/quillbarrow-connector.service.in\")
    set(QUILLBARROW_UNIT_GENERATOR \"${PROJECT_SOURCE_DIR}/packaging/systemd/quillbarrow-connector-generator\")
    set(QUILLBARROW_UNIT_STAGING \"${CMAKE_BINARY_DIR}/packaging/systemd\")
    set(QUILLBARROW_UNIT_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(QUILLBARROW_UNIT_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallUserUnit.cmake\")
")

find_program(QUILLBARROW_DPKG dpkg)
if(NOT QUILLBARROW_DPKG)
    set(CPACK_GENERATOR TGZ)
    include(CPack)
    return()
endif()

# Debian package: everything under /usr, with the copyright file and changelog that Debian
# policy asks for in the documentation directory.
execute_process(COMMAND ${QUILLBARROW_DPKG} --print-architecture
                OUTPUT_VARIABLE QUILLBARROW_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CPACK_GENERATOR DEB)
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(QUILLBARROW_DEB_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(QUILLBARROW_DEB_FILE
    "${CPACK_PACKAGE_NAME}_${QUILLBARROW_DEB_VERSION}_${QUILLBARROW_DEB_ARCHITECTURE}.deb")
set(CPACK_DEBIAN_FILE_NAME ${QUILLBARROW_DEB_FILE})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUILLBARROW_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLBARROW_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# lpstat and lp list the printers and take the jobs; shared-library dependencies come on top.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups-client")
# `cups` brings the scheduler (cups-daemon), the socket and usb backends that receipt printers'
# queues use, and the filters that turn the A4 invoice's PDF into the printer's language.
# Liberation Sans has Arial's metrics, which the A4 invoice is laid out for; the Noto fonts draw
# the scripts of India, Arabic, Hebrew, Thai and more in raster receipts (the CJK fonts,
# Chinese, Japanese and Korean, are large and wanted by few shops).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups, ca-certificates, fonts-liberation, fonts-noto-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"The connector runs in the background on a shop's computer and links its
printers to the Quillbarrow point-of-sale page open in the browser. It
answers a small JSON API on 127.0.0.1:8765 that admits only the
point-of-sale page's origin, and once paired it fetches print jobs from the
cloud service. Receipts go to 58, 80 and 112 mm thermal printers as raw
ESC/POS through CUPS, and A4 tax invoices to any printer as PDF.

A systemd user unit starts it with the user's session:
  systemctl --user enable --now quillbarrow-connector")

configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
               ${CMAKE_BINARY_DIR}/packaging/debian/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/packaging/debian/changelog.Debian
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/debian/changelog.Debian.gz
                RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip failed on the Debian changelog: ${gzip_result}")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
              ${CMAKE_BINARY_DIR}/packaging/debian/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
