# What each package takes of the install, read by cpack once for each package
# it makes (CPACK_PROJECT_CONFIG_FILE): the Debian package all but the
# changelog component, with its own documents; the rpm package all, and
# LICENSE as its license file; an archive all, and LICENSE at its top.
# cmake/Packaging.cmake gives the build's project and default component.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${CPACK_LIIKUJA_PROJECT};${CPACK_LIIKUJA_DEFAULT_COMPONENT};/;${CPACK_LIIKUJA_PROJECT};debian;/")
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_LIIKUJA_PROJECT};ALL;/;${CPACK_LIIKUJA_PROJECT};rpm;/")
else()
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_LIIKUJA_PROJECT};ALL;/;${CPACK_LIIKUJA_PROJECT};archive;/")
endif()
