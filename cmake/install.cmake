# Installation as a Linux desktop application (cmake --install, or the Debian package that
# scripts/package makes with CPack): the executable, its desktop entry, icons in the hicolor
# theme and AppStream metadata, all named after the application identifier.
include(GNUInstallDirs)

set(TIDEWISP_RELEASE_DATE "2026-12-16" CACHE STRING "Release date of TIDEWISP_VERSION (YYYY-MM-DD), for the AppStream metadata")
set(TIDEWISP_DEVELOPER "The tidewisp-pet developers" CACHE STRING "Developer named in the AppStream metadata")
set(TIDEWISP_MAINTAINER "The tidewisp-pet developers <pet@tidewisp.com>" CACHE STRING "Maintainer of the Debian package (Name <address>)")
if(NOT TIDEWISP_RELEASE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]$")
  message(FATAL_ERROR "TIDEWISP_RELEASE_DATE must be a date like 2026-12-16, not \"${TIDEWISP_RELEASE_DATE}\"")
endif()

set(packaging_dir "${CMAKE_CURRENT_LIST_DIR}/../packaging/linux")
set(install_out "${CMAKE_BINARY_DIR}/install")
set(app_id "${TIDEWISP_IDENTIFIER}")

install(TARGETS tidewisp-pet RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# Icons: the drawn sizes as they are, the others rendered from the SVG at build time.
find_program(TIDEWISP_RSVG_CONVERT rsvg-convert)
if(NOT TIDEWISP_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert not found: install librsvg2-bin (scripts/bootstrap does)")
endif()
set(icon_svg "${CMAKE_SOURCE_DIR}/host/icons/jellyfish.svg")
set(drawn_icons 32 "${CMAKE_SOURCE_DIR}/host/icons/32x32.png"
                128 "${CMAKE_SOURCE_DIR}/host/icons/128x128.png"
                256 "${CMAKE_SOURCE_DIR}/host/icons/128x128@2x.png")
set(icon_outputs)
foreach(size 16 24 32 48 64 128 256 512)
  list(FIND drawn_icons ${size} drawn_at)
  set(icon_dir "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
  if(drawn_at GREATER -1)
    math(EXPR file_at "${drawn_at} + 1")
    list(GET drawn_icons ${file_at} drawn_file)
    install(FILES "${drawn_file}" DESTINATION "${icon_dir}" RENAME "${app_id}.png")
  else()
    set(rendered "${install_out}/icons/${size}x${size}/${app_id}.png")
    add_custom_command(
      OUTPUT "${rendered}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${install_out}/icons/${size}x${size}"
      COMMAND "${TIDEWISP_RSVG_CONVERT}" --width ${size} --height ${size} --keep-aspect-ratio
              --output "${rendered}" "${icon_svg}"
      DEPENDS "${icon_svg}"
      COMMENT "Rendering the ${size}x${size} icon"
      VERBATIM)
    list(APPEND icon_outputs "${rendered}")
    install(FILES "${rendered}" DESTINATION "${icon_dir}")
  endif()
endforeach()
add_custom_target(tidewisp_icons ALL DEPENDS ${icon_outputs})
install(FILES "${icon_svg}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" RENAME "${app_id}.svg")

# AppStream metadata.
configure_file("${packaging_dir}/app.metainfo.xml.in" "${install_out}/${app_id}.metainfo.xml" @ONLY)
install(FILES "${install_out}/${app_id}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# The desktop entry starts the executable by its installed path, which is known only at
# install time (cmake --install --prefix, or CPack's /usr), so it is written then.
install(CODE "
  set(template \"${packaging_dir}/app.desktop.in\")
  set(staged \"${install_out}/desktop/${app_id}.desktop\")
  set(bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(datadir \"${CMAKE_INSTALL_DATADIR}\")
  set(TIDEWISP_PRODUCT_NAME \"${TIDEWISP_PRODUCT_NAME}\")
  set(TIDEWISP_PACKAGE_NAME \"${TIDEWISP_PACKAGE_NAME}\")
  set(TIDEWISP_IDENTIFIER \"${app_id}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/desktop_entry.cmake\")
")

install(FILES "${CMAKE_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DOCDIR}" RENAME copyright)

# A direct install (no DESTDIR) into a prefix whose hicolor theme already has an icon cache
# refreshes it; otherwise the new icon stays invisible until something else rebuilds the cache.
install(CODE "
  set(hicolor \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor\")
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND EXISTS \"\${hicolor}/icon-theme.cache\")
    find_program(update_icon_cache gtk-update-icon-cache)
    if(update_icon_cache)
      execute_process(COMMAND \"\${update_icon_cache}\" --quiet --force --ignore-theme-index \"\${hicolor}\")
    endif()
  endif()
")

# cmake --build <build> --target uninstall removes what the last direct install of this build
# put in. Its own record, not install_manifest.txt: CPack's staging install rewrites that one
# with /usr paths, which an uninstall must never touch on a system that has the package.
set(installed_record "${CMAKE_BINARY_DIR}/installed_files.txt")
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    list(JOIN CMAKE_INSTALL_MANIFEST_FILES \"\\n\" installed)
    file(WRITE \"${installed_record}\" \"\${installed}\\n\")
  endif()
")
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DRECORD=${installed_record} -DOWN_DIR=${CMAKE_INSTALL_DOCDIR}
          -P "${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake"
  COMMENT "Uninstalling"
  VERBATIM)

# The Debian package (scripts/package). Library dependencies come from dpkg-shlibdeps; the
# list below is what the program needs at run time that linking does not show: fonts for its
# Chinese text, and the session bus that the tray menu and the keyring are reached through.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${TIDEWISP_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${TIDEWISP_VERSION}")
set(CPACK_PACKAGE_VENDOR "${TIDEWISP_DEVELOPER}")
set(CPACK_PACKAGE_CONTACT "${TIDEWISP_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "jellyfish desktop pet that floats over your desktop")
set(CPACK_PACKAGE_DESCRIPTION "A transparent, always-on-top jellyfish floats over the desktop. A click
opens a companion panel to sign in to a pet service, pick or adopt a pet, chat
with it and poke it; the jellyfish shows the pet's live mood, activity and
messages. A tray icon shows or hides the pet.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei, default-dbus-session-bus | dbus-session-bus")
# A Secret Service provider keeps the sign-in token (without one only signing in fails); the
# colour emoji font draws the pets' avatars in the panel.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc | libkf5wallet-bin, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
