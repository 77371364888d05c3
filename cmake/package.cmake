# script/package: the Debian package from the Linux build, the zip from the
# Windows build.
set(CPACK_PACKAGE_NAME tavimore)
set(CPACK_PACKAGE_VENDOR "The Tavimore developers")
set(CPACK_PACKAGE_CONTACT "The Tavimore developers <maintainers@tavimore.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line resizer for bitmap, JPEG and PNG pictures")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tavimore-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Dependencies from the libraries the programs really link.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PACKAGE_DESCRIPTION
"Tavimore reads one picture from a Windows bitmap, JPEG or PNG file, or from
the clipboard, scales it to a new size and writes the result to a file of
any of these formats or back to the clipboard. The size is given as a zoom
rate or in pixels.
.
Pictures that shrink are reduced by area averaging; every other change of
size is interpolated with half-cosine weights. Results are defined to the
last bit, and gray pictures stay gray.
.
Two programs are included: tavimore, which reports on standard error, and
tavimore-silent, which reports only through its exit status.")
endif()
include(CPack)
