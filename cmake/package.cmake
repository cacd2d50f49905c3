# What `cmake --install` puts where, and the Debian package CPack makes of
# it (`cpack -G DEB` in the build directory).
include(GNUInstallDirs)

set(skarvel_programs sweepnode skarvelctl sweepfleet sweeprun)
foreach(program ${skarvel_programs})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/completions/${program})
    install(FILES completions/${program} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  endif()
endforeach()

# The broker the tools start when they are given none.
install(PROGRAMS scripts/broker.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/skarvel)

# The man pages, from their Markdown by Debian's pandoc.
find_program(PANDOC pandoc)
file(GLOB skarvel_man_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.[15].md)
if(PANDOC)
  set(skarvel_man_pages "")
  # A format's page is its head in man/, the format's own description and
  # the page's end in man/; their headings start a level lower.
  set(skarvel_man_body_skarvel-scene.5
    ${CMAKE_SOURCE_DIR}/platform/rf/SCENES.md ${CMAKE_SOURCE_DIR}/man/skarvel-scene.5.end.md)
  foreach(source ${skarvel_man_sources})
    get_filename_component(page ${source} NAME_WLE)
    string(REGEX REPLACE ".*\\." "" section ${page})
    set(body ${skarvel_man_body_${page}})
    set(shift "")
    if(body)
      set(shift --shift-heading-level-by=-1)
    endif()
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}
      COMMAND ${PANDOC} --standalone --to man --lua-filter=${CMAKE_SOURCE_DIR}/man/narrow-tables.lua ${shift} "--metadata=footer:skarvel ${PROJECT_VERSION}"
              --output ${CMAKE_BINARY_DIR}/man/${page} ${source} ${body}
      DEPENDS ${source} ${body} ${CMAKE_SOURCE_DIR}/man/narrow-tables.lua VERBATIM)
    list(APPEND skarvel_man_pages ${CMAKE_BINARY_DIR}/man/${page})
    install(FILES ${CMAKE_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
  add_custom_target(man_pages ALL DEPENDS ${skarvel_man_pages})
else()
  message(STATUS "pandoc not found: the man pages are not built (apt-get install pandoc)")
endif()

install(FILES README.md platform/rf/SCENES.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/skarvel)
# The examples: scenes, worlds, settings files, scenarios.
foreach(examples scenes worlds settings scenarios)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${examples})
    install(DIRECTORY ${examples} DESTINATION ${CMAKE_INSTALL_DATADIR}/skarvel)
  endif()
endforeach()

# The units run the programs from where this install puts them.
file(GLOB skarvel_units CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/dist/systemd/*.service)
foreach(unit ${skarvel_units})
  get_filename_component(name ${unit} NAME)
  file(READ ${unit} text)
  string(REPLACE "/usr/local/bin/" "${CMAKE_INSTALL_FULL_BINDIR}/" text "${text}")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/dist/systemd/${name} CONTENT "${text}" @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/dist/systemd/${name} DESTINATION lib/systemd/system)
endforeach()

set(CPACK_PACKAGE_NAME skarvel)
set(CPACK_PACKAGE_VENDOR "skarvel")
set(CPACK_PACKAGE_CONTACT "skarvel developers <skarvel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "radio-spectrum sensing node on a virtual board, and its back-end tool")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The package installs where the build was configured to install.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS mosquitto)
set(CPACK_STRIP_FILES ON)
include(CPack)
