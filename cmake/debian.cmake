# The Linux install tree, laid out as Debian expects it: compressed man page
# and changelog, a copyright file, and the lower-case name Unix users type.
include(GNUInstallDirs)

set(debian_dir ${PROJECT_SOURCE_DIR}/cmake/debian)
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/dorvane)
set(staged ${PROJECT_BINARY_DIR}/debian)

# The package version comes from project(); the changelog must name it first.
file(STRINGS ${debian_dir}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^dorvane \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR
          "cmake/debian/changelog starts with \"${changelog_top}\", not version ${PROJECT_VERSION}")
endif()

# gzip -9n, as Debian asks: best compression, no name or time inside.
function(dorvane_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}
    COMMAND gzip -9n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${source}")
endfunction()

dorvane_gzip(${PROJECT_SOURCE_DIR}/doc/Dorvane.1 ${staged}/Dorvane.1.gz)
dorvane_gzip(${debian_dir}/changelog ${staged}/changelog.gz)
add_custom_target(dorvane_debian_docs ALL DEPENDS ${staged}/Dorvane.1.gz ${staged}/changelog.gz)

# The copyright file carries LICENSE's terms in Debian's form: each line
# indented by one space, a blank line as " .". Made from LICENSE, so the two
# cannot disagree.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" license "${license}")
string(REGEX REPLACE "\n+$" "" license "${license}")
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
file(READ ${debian_dir}/copyright.in copyright)
file(WRITE ${staged}/copyright "${copyright} ${license}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE ${debian_dir}/copyright.in)

file(MAKE_DIRECTORY ${staged}/links)
file(CREATE_LINK Dorvane ${staged}/links/dorvane SYMBOLIC)
file(CREATE_LINK Dorvane.1.gz ${staged}/links/dorvane.1.gz SYMBOLIC)

install(TARGETS Dorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${staged}/links/dorvane DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${staged}/Dorvane.1.gz ${staged}/links/dorvane.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${staged}/changelog.gz ${staged}/copyright DESTINATION ${doc_dir})
install(FILES ${debian_dir}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME dorvane)
