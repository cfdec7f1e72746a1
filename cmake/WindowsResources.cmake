# The Windows programs' resources: the icon (drawn at build time by
# packaging/windows/draw_icon.py), the version information from the project's version, and an
# application manifest (packaging/windows/program.manifest.in), compiled by windres into each
# program. The manifest asks for no more than the rights of the user who starts the program
# (asInvoker), declares Windows 10 and 11, and makes UTF-8 the code page of the
# narrow-character Windows calls.
#
#   quillbarrow_windows_resources(TARGET DESCRIPTION text [DPI_AWARE])
#
# DESCRIPTION is the version information's FileDescription. DPI_AWARE marks a program that
# draws windows of its own as aware of each monitor's scaling, so that Windows doesn't blur it.
# src/windows_resources.hpp names the resources' ids.
enable_language(RC)

set(QUILLBARROW_PUBLISHER "Quillbarrow")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(QUILLBARROW_ICON_DIR ${CMAKE_BINARY_DIR}/packaging/icons)
set(QUILLBARROW_ICON ${QUILLBARROW_ICON_DIR}/quillbarrow.ico)
# The picture on setup's welcome and finish pages.
set(QUILLBARROW_WIZARD_BITMAP ${QUILLBARROW_ICON_DIR}/wizard.bmp)
set(quillbarrow_icon_files ${QUILLBARROW_ICON})
set(quillbarrow_icon_script ${PROJECT_SOURCE_DIR}/packaging/windows/draw_icon.py)
add_custom_command(
    OUTPUT ${quillbarrow_icon_files} ${QUILLBARROW_WIZARD_BITMAP}
    COMMAND ${Python3_EXECUTABLE} ${quillbarrow_icon_script} ${QUILLBARROW_ICON_DIR}
    DEPENDS ${quillbarrow_icon_script}
    COMMENT "Drawing the programs' icons"
    VERBATIM)
add_custom_target(windows-icons DEPENDS ${quillbarrow_icon_files} ${QUILLBARROW_WIZARD_BITMAP})

function(quillbarrow_windows_resources target)
    cmake_parse_arguments(PARSE_ARGV 1 resource "DPI_AWARE" "DESCRIPTION" "")
    set(QUILLBARROW_RC_NAME ${target})
    set(QUILLBARROW_RC_DESCRIPTION ${resource_DESCRIPTION})
    set(QUILLBARROW_RC_ICON_DIR ${QUILLBARROW_ICON_DIR})
    # An assembly name allows letters, digits and dots: "Quillbarrow.PrinterConnector.launcher".
    string(REGEX REPLACE "^quillbarrow-" "" QUILLBARROW_RC_COMPONENT ${target})
    string(REGEX REPLACE "[^A-Za-z0-9.]" "" QUILLBARROW_RC_COMPONENT ${QUILLBARROW_RC_COMPONENT})
    set(QUILLBARROW_RC_DPI_SETTINGS "")
    if(resource_DPI_AWARE)
        string(CONCAT QUILLBARROW_RC_DPI_SETTINGS
            "\n      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>"
            "\n      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>")
    endif()
    set(directory ${CMAKE_BINARY_DIR}/packaging/resources/${target})
    set(QUILLBARROW_RC_MANIFEST ${directory}/${target}.exe.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest.in
                   ${QUILLBARROW_RC_MANIFEST} @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in
                   ${directory}/program.rc @ONLY)
    set(sources ${directory}/program.rc)
    # windres reads the icons and the manifest, which CMake doesn't scan for.
    set_source_files_properties(${sources} PROPERTIES
        OBJECT_DEPENDS "${quillbarrow_icon_files};${QUILLBARROW_RC_MANIFEST}")
    target_sources(${target} PRIVATE ${sources})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    add_dependencies(${target} windows-icons)
endfunction()
