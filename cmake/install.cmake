# What `cmake --install` puts in place: the two programs, their manual page,
# the README and the licence. The Debian package (TAVIMORE_DEBIAN_PACKAGE)
# compresses the manual page, carries the licence as its copyright file and
# adds its changelog. The Windows build installs the layout of its zip.

if(WIN32)
  install(TARGETS tavimore tavimore-silent RUNTIME DESTINATION .)
  configure_file(doc/README-windows.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE licences/Tavimore-LICENSE.txt NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/licences/Tavimore-LICENSE.txt DESTINATION licences)
  # The texts of the libraries linked in statically (script/build-windows
  # collects them).
  set(TAVIMORE_LIBRARY_LICENCES "" CACHE PATH "Folder of the linked libraries' licence texts")
  if(TAVIMORE_LIBRARY_LICENCES)
    install(DIRECTORY ${TAVIMORE_LIBRARY_LICENCES}/ DESTINATION licences)
  endif()
  return()
endif()

include(GNUInstallDirs)
option(TAVIMORE_DEBIAN_PACKAGE "Install the layout of the Debian package" OFF)
set(TAVIMORE_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavimore)
set(TAVIMORE_MAN1DIR ${CMAKE_INSTALL_MANDIR}/man1)

install(TARGETS tavimore tavimore-silent RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# One manual page for both programs; the silent one's name is a link to it.
configure_file(doc/tavimore.1.in doc/tavimore.1 @ONLY)
if(TAVIMORE_DEBIAN_PACKAGE)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/doc/tavimore.1.gz)
  add_custom_command(OUTPUT ${page} DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/doc/tavimore.1
    COMMAND sh -c "gzip -9nc doc/tavimore.1 > doc/tavimore.1.gz" VERBATIM)
  file(CREATE_LINK tavimore.1.gz ${CMAKE_CURRENT_BINARY_DIR}/doc/tavimore-silent.1.gz SYMBOLIC)
  install(FILES ${page} ${CMAKE_CURRENT_BINARY_DIR}/doc/tavimore-silent.1.gz DESTINATION ${TAVIMORE_MAN1DIR})
  # A native package's history, compressed as the manual page.
  configure_file(doc/changelog.in doc/changelog @ONLY)
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz)
  add_custom_command(OUTPUT ${changelog} DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog
    COMMAND sh -c "gzip -9nc doc/changelog > doc/changelog.gz" VERBATIM)
  add_custom_target(tavimore-package-docs ALL DEPENDS ${page} ${changelog})
  install(FILES README.md doc/copyright ${changelog} DESTINATION ${TAVIMORE_DOCDIR})
else()
  file(CREATE_LINK tavimore.1 ${CMAKE_CURRENT_BINARY_DIR}/doc/tavimore-silent.1 SYMBOLIC)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/tavimore.1 ${CMAKE_CURRENT_BINARY_DIR}/doc/tavimore-silent.1
    DESTINATION ${TAVIMORE_MAN1DIR})
  install(FILES README.md LICENSE DESTINATION ${TAVIMORE_DOCDIR})
endif()
