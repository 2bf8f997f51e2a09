# Runs at install time, for the server component: writes the systemd unit and the example
# configuration. Where they go, and the paths the unit names, follow the prefix of this
# install, which only the install step knows: /usr for the packages (the configuration in
# /etc, as GNUInstallDirs places it for /usr), PREFIX/etc for "cmake --install --prefix PREFIX".
#
# Set by the install rule before this script: TOVRA_PACKAGING_DIR, TOVRA_BINDIR,
# TOVRA_STAGING_DIR.

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconfdir "/etc")
else()
  set(sysconfdir "${CMAKE_INSTALL_PREFIX}/etc")
endif()
set(TOVRA_UMSERVER_PROGRAM "${CMAKE_INSTALL_PREFIX}/${TOVRA_BINDIR}/tovra-umserver")
set(TOVRA_UMSERVER_CONFIG "${sysconfdir}/tovra-umserver/umserver.conf")

# Two installs may run at once (a package build beside an install test): each writes its
# unit in a folder of its own.
string(MD5 install_key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(unit_dir "${TOVRA_STAGING_DIR}/${install_key}")
configure_file("${TOVRA_PACKAGING_DIR}/tovra-umserver.service.in"
               "${unit_dir}/tovra-umserver.service" @ONLY)

file(INSTALL "${unit_dir}/tovra-umserver.service"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${TOVRA_PACKAGING_DIR}/umserver.conf"
     DESTINATION "${sysconfdir}/tovra-umserver"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(REMOVE_RECURSE "${unit_dir}")
