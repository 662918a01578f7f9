# Run by cmake --install: the files that name installed paths, made for the
# prefix of this install (--prefix may differ from the build's).
# Set before: FLASHLYN_SOURCE, FLASHLYN_WORK and the install dirs as the build
# has them (relative ones are under the prefix).
function(flashlyn_full out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

flashlyn_full(bindir "${FLASHLYN_BINDIR}")
flashlyn_full(sbindir "${FLASHLYN_SBINDIR}")
flashlyn_full(rulesdir "${FLASHLYN_UDEV_RULES_DIR}")
flashlyn_full(unitdir "${FLASHLYN_SYSTEMD_UNIT_DIR}")
# As GNUInstallDirs places it: /etc for the prefix /usr.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND NOT IS_ABSOLUTE "${FLASHLYN_SYSCONFDIR}")
  set(sysconfdir "/${FLASHLYN_SYSCONFDIR}")
else()
  flashlyn_full(sysconfdir "${FLASHLYN_SYSCONFDIR}")
endif()

set(PROJECT_VERSION "${FLASHLYN_VERSION}")
set(FLASHLYN_CLI "${bindir}/flashlyn-cli")
set(FLASHLYN_ID_FILE "${sysconfdir}/flashlyn/display-usb-id")
set(FLASHLYN_RULE_TEMPLATE "${rulesdir}/70-flashlyn-vkpdx.rules")
configure_file("${FLASHLYN_SOURCE}/udev/flashlyn-udev-rule.in" "${FLASHLYN_WORK}/flashlyn-udev-rule" @ONLY)
configure_file("${FLASHLYN_SOURCE}/systemd/flashlyn-station@.service.in"
               "${FLASHLYN_WORK}/flashlyn-station@.service" @ONLY)
file(INSTALL "${FLASHLYN_WORK}/flashlyn-udev-rule" DESTINATION "${sbindir}" TYPE PROGRAM)
file(INSTALL "${FLASHLYN_WORK}/flashlyn-station@.service" DESTINATION "${unitdir}" TYPE FILE)
