# Run by `cmake --install` (see Install.cmake): writes the systemd user unit for the prefix being
# installed to and installs it, with its generator.
#
# Expects QUILLBARROW_UNIT_TEMPLATE, QUILLBARROW_UNIT_STAGING (a build-tree directory),
# QUILLBARROW_UNIT_BINDIR and QUILLBARROW_UNIT_DOCDIR (each absolute or relative to the prefix)
# and QUILLBARROW_UNIT_GENERATOR.

function(quillbarrow_absolute_install_path out path)
    if(NOT IS_ABSOLUTE "${path}")
        set(path "${CMAKE_INSTALL_PREFIX}/${path}")
    endif()
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

quillbarrow_absolute_install_path(bindir "${QUILLBARROW_UNIT_BINDIR}")
quillbarrow_absolute_install_path(docdir "${QUILLBARROW_UNIT_DOCDIR}")

# ExecStart= holds the program in double quotes, after systemd has replaced its % specifiers, so
# a prefix may hold spaces, quotes, backslashes and percent signs.
set(program "${bindir}/quillbarrow-connector")
string(REPLACE "\\" "\\\\" program "${program}")
string(REPLACE "\"" "\\\"" program "${program}")
string(REPLACE "%" "%%" program "${program}")
set(QUILLBARROW_UNIT_PROGRAM "${program}")

# Documentation= takes URLs separated by spaces, also after specifier replacement: the path is
# percent-encoded first, then its % signs doubled.
set(doc_url "${docdir}")
foreach(pair "%;%25" " ;%20" "\";%22" "#;%23" "?;%3F")
    list(GET pair 0 character)
    list(GET pair 1 encoded)
    string(REPLACE "${character}" "${encoded}" doc_url "${doc_url}")
endforeach()
string(REPLACE "%" "%%" doc_url "${doc_url}")
set(QUILLBARROW_UNIT_DOC_URL "${doc_url}")

# One staged unit per destination, so that installing to one prefix never rewrites another's.
string(MD5 unit_key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(unit_file "${QUILLBARROW_UNIT_STAGING}/${unit_key}/quillbarrow-connector.service")
configure_file("${QUILLBARROW_UNIT_TEMPLATE}" "${unit_file}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${unit_file}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user-generators" TYPE PROGRAM
     FILES "${QUILLBARROW_UNIT_GENERATOR}")
