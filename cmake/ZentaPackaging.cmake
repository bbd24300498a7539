# Installation layout and the Debian package (cmake --build build/release
# --target package): the programs in /usr/lib/zenta, zentactl for
# administrators in /usr/sbin (a wrapper that runs it as the service's
# account on /var/lib/zenta), the systemd unit, sysusers and tmpfiles
# entries, the default site configuration in /etc/zenta and the maintainer
# scripts under dist/debian.
set(ZENTA_DIST ${PROJECT_SOURCE_DIR}/dist)
set(ZENTA_DOC usr/share/doc/zenta-client-service)

install(TARGETS ZentaClientService zentactl zenta-sc-controller RUNTIME DESTINATION usr/lib/zenta)
install(PROGRAMS ${ZENTA_DIST}/zentactl.sh DESTINATION usr/sbin RENAME zentactl)
install(FILES ${ZENTA_DIST}/systemd/zenta.service DESTINATION lib/systemd/system)
install(FILES ${ZENTA_DIST}/sysusers.d/zenta.conf DESTINATION usr/lib/sysusers.d)
install(FILES ${ZENTA_DIST}/tmpfiles.d/zenta.conf DESTINATION usr/lib/tmpfiles.d)
install(FILES ${ZENTA_DIST}/etc/DATABASE.INI DESTINATION etc/zenta)
install(FILES ${ZENTA_DIST}/debian/copyright DESTINATION ${ZENTA_DOC})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${ZENTA_DOC})

install(FILES ${ZENTA_DIST}/etc/registry.d/10-service.reg DESTINATION etc/zenta/registry.d)

# Manual pages, compressed as Debian wants them.
foreach(page zentactl ZentaClientService zenta-sc-controller)
  set(gz ${CMAKE_BINARY_DIR}/dist/${page}.8.gz)
  add_custom_command(OUTPUT ${gz}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dist
                     COMMAND gzip -n -9 -c ${ZENTA_DIST}/man/${page}.8 > ${gz}
                     DEPENDS ${ZENTA_DIST}/man/${page}.8)
  list(APPEND ZENTA_MANPAGES ${gz})
endforeach()
add_custom_target(zenta_manpages ALL DEPENDS ${ZENTA_MANPAGES})
install(FILES ${ZENTA_MANPAGES} DESTINATION usr/share/man/man8)

# Debian wants a compressed changelog; made at build time from the version.
set(ZENTA_CHANGELOG ${CMAKE_BINARY_DIR}/dist/changelog)
string(TIMESTAMP ZENTA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${ZENTA_CHANGELOG}
     "zenta-client-service (${PROJECT_VERSION}) stable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- Zenta Yazılımevi <destek@zenta.invalid>  ${ZENTA_CHANGELOG_DATE}\n")
add_custom_command(OUTPUT ${ZENTA_CHANGELOG}.gz
                   COMMAND gzip -n -9 -c ${ZENTA_CHANGELOG} > ${ZENTA_CHANGELOG}.gz
                   DEPENDS ${ZENTA_CHANGELOG})
add_custom_target(zenta_changelog ALL DEPENDS ${ZENTA_CHANGELOG}.gz)
install(FILES ${ZENTA_CHANGELOG}.gz DESTINATION ${ZENTA_DOC})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zenta-client-service)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zenta client service: SOAP web service, check-in and updates")
set(CPACK_PACKAGE_DESCRIPTION "The server-side service for the desktop applications of the Zenta product
family: the IClientWebService SOAP 1.1 web service with the client check-in
and the background update engine, run as a systemd service.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zenta Yazılımevi <destek@zenta.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl, libsystemd and OpenSSL are opened at run time, so dpkg-shlibdeps
# does not see them. libcurl4 is the OpenSSL build the update client's TLS
# checks need; 7.85 brought the protocol lists by name. libssl3 holds
# libcrypto.so.3 and libssl.so.3 (the check-in, the machine identifier and
# the certificate check).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libcurl4 (>= 7.85.0), libssl3 (>= 3.0.0), libsystemd0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${ZENTA_DIST}/debian/conffiles ${ZENTA_DIST}/debian/postinst ${ZENTA_DIST}/debian/prerm
    ${ZENTA_DIST}/debian/postrm)
include(CPack)
