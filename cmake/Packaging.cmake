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
set(pkg_out ${CMAKE_BINARY_DIR}/packaging)

# Man pages and the changelog go in compressed, without a name or time stamp in the gzip header, so the
# package is the same from one build to the next. Every page in packaging/man is installed.
file(GLOB man_pages CONFIGURE_DEPENDS ${pkg}/man/*.[1-8])
if(NOT ZORVAN_BUILD_UI)
  list(FILTER man_pages EXCLUDE REGEX "/zorvan\\.1$")
endif()
set(compressed)
foreach(page ${man_pages} ${pkg}/debian/changelog)
  get_filename_component(name ${page} NAME)
  set(gz ${pkg_out}/${name}.gz)
  add_custom_command(OUTPUT ${gz} COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_out}
                     COMMAND sh -c "gzip -9nc '${page}' > '${gz}'" DEPENDS ${page} VERBATIM)
  list(APPEND compressed ${gz})
endforeach()
add_custom_target(zorvan_package_files ALL DEPENDS ${compressed})
foreach(gz ${compressed})
  get_filename_component(name ${gz} NAME)
  string(REGEX MATCH "\\.([1-8])\\.gz$" section ${name})
  if(section)
    install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${CMAKE_MATCH_1})
  endif()
endforeach()
install(FILES ${pkg_out}/changelog.gz ${pkg}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${pkg}/udev/70-zorvan.rules DESTINATION ${ZORVAN_UDEV_RULES_DIR})
# zorvand (its man page goes with the others above; its operator page is built into it): API description,
# systemd unit (installed disabled) and configuration.
install(FILES docs/zorvand-openapi.json docs/line-protocol.md docs/zorvand-mqtt.md docs/venue-config.md
              docs/venue.example.toml DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${pkg}/systemd/zorvand.service DESTINATION lib/systemd/system)
install(FILES ${pkg}/zorvand.conf DESTINATION /etc/zorvand)
if(ZORVAN_BUILD_UI)
  # One page tells of both editions.
  file(MAKE_DIRECTORY ${pkg_out})
  file(CREATE_LINK zorvan.1.gz ${pkg_out}/zorvan-j.1.gz SYMBOLIC)
  install(FILES ${pkg_out}/zorvan-j.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${pkg}/org.zorvan.console.desktop ${pkg}/org.zorvan.console_j.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${pkg}/icons/zorvan.svg ${pkg}/icons/zorvan-j.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${pkg}/icons/256/zorvan.png ${pkg}/icons/256/zorvan-j.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
  file(GLOB metainfo CONFIGURE_DEPENDS ${pkg}/metainfo/*.metainfo.xml)
  install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # The build folder mirrors the installed layout for the manual, so the console run from it finds it.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/share/zorvan)
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/docs ${CMAKE_BINARY_DIR}/share/zorvan/manual SYMBOLIC)
  # The user manual the HELP button opens, with the screenshots it shows. Not under /usr/share/doc: the
  # console needs it, and systems may leave that folder out.
  file(GLOB manual_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/manual-*.html ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.png)
  install(FILES ${manual_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/zorvan/manual)
endif()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvan)
set(CPACK_PACKAGE_VENDOR "Zorvan console developers")
set(CPACK_PACKAGE_CONTACT "Zorvan console developers <maintainers@users.noreply.c-seed-31224281.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control console for the Zorvan conference audio matrix processor")
# The long description, below the summary line; CPack indents it and turns the empty line into " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Zorvan is an eight-input, eight-output conference audio matrix processor.
This console connects to one device over USB, the network or an RS-485
bus and edits every processing parameter live: gains, delays, gates,
feedback suppression, automatic gain control, compressors, limiters,
equalisers, crossovers and the routing matrix. It manages the device's
30 programs, parameter files, locks and lock password, and prints or
exports a report of every parameter.

The package holds both editions of the console (zorvan for S devices,
zorvan-j for J devices), the zorvanctl command-line tool for scripts,
the zorvan-device simulator, the zorvand control service (HTTP/JSON
API, events WebSocket and an operator page for tablets; installed
disabled), a user manual in English and Chinese, and a udev rule that
gives the logged-in user access to the USB device.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What the shared-library scan cannot see: Qt's platform plugins and the translations of Qt's own dialogs. The
# Chinese texts want a CJK font: Debian's default one, or WenQuanYi.
if(ZORVAN_BUILD_UI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei, qt6-translations-l10n")
endif()
# postinst applies the udev rule to a device that was plugged in before the package was installed and
# tracks the service's state; prerm stops and disables the service on removal, postrm purges its state. The
# configuration in /etc is the administrator's, kept over upgrades.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles "/etc/zorvand/zorvand.conf\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pkg}/debian/postinst ${pkg}/debian/prerm ${pkg}/debian/postrm
                                      ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles)
include(CPack)
