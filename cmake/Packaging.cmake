# Installation into the usual places and the Debian package (`cpack -G DEB` in the build folder).
include(GNUInstallDirs)

set(ZORVAN_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule goes, relative to the prefix (udev reads /usr/lib/udev/rules.d and /etc/udev/rules.d)")

set(zorvan_programs zorvanctl zorvan-device zorvand)
if(ZORVAN_BUILD_UI)
  list(APPEND zorvan_programs zorvan zorvan-j)
endif()
install(TARGETS ${zorvan_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(pkg ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
install(FILES ${pkg}/man/zorvanctl.1 ${pkg}/man/zorvan-device.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${pkg}/udev/70-zorvan.rules DESTINATION ${ZORVAN_UDEV_RULES_DIR})
# zorvand: its man page, operator page, API description, systemd unit (installed disabled) and configuration.
install(FILES ${pkg}/man/zorvand.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(DIRECTORY src/server/web/ DESTINATION ${CMAKE_INSTALL_DATADIR}/zorvand/web)
install(FILES docs/zorvand-openapi.json DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${pkg}/systemd/zorvand.service DESTINATION lib/systemd/system)
install(FILES ${pkg}/zorvand.conf DESTINATION /etc/zorvand)
if(ZORVAN_BUILD_UI)
  install(FILES ${pkg}/zorvan.desktop ${pkg}/zorvan-j.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${pkg}/icons/zorvan.svg ${pkg}/icons/zorvan-j.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvan)
set(CPACK_PACKAGE_VENDOR "Zorvan console developers")
set(CPACK_PACKAGE_CONTACT "Zorvan console developers <maintainers@users.noreply.c-seed-31224281.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Control console for the Zorvan conference audio matrix processor")
set(CPACK_PACKAGE_DESCRIPTION
    "Connects to one eight-input, eight-output conference audio matrix processor over USB, TCP or an RS-485\n"
    "bus and edits every processing parameter live; manages the device's 30 programs, parameter files,\n"
    "locks and reports. Includes the zorvanctl command-line tool and the zorvan-device simulator.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the shared-library scan cannot see: Qt's platform plugins and the fonts the Chinese texts need.
if(ZORVAN_BUILD_UI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wqy-microhei")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
endif()
# The configuration in /etc is the administrator's: kept over upgrades.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles "/etc/zorvand/zorvand.conf\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles)
include(CPack)
