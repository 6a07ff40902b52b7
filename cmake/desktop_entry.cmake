# Install-time part of cmake/install.cmake: writes the desktop entry with the executable's
# installed path and installs it. Expects template, staged, bindir, datadir and the
# TIDEWISP_* names that the template uses.
if(IS_ABSOLUTE "${bindir}")
  set(exec "${bindir}/${TIDEWISP_PACKAGE_NAME}")
else()
  set(exec "${CMAKE_INSTALL_PREFIX}/${bindir}/${TIDEWISP_PACKAGE_NAME}")
endif()
if(exec MATCHES "[\n\r\t]")
  message(FATAL_ERROR "cannot start ${exec} from a desktop entry: its path holds a control character")
endif()
if(NOT exec MATCHES "^[A-Za-z0-9/._+-]+$")
  # Quoted as the desktop entry format asks: backslash, double quote, backquote and dollar are
  # escaped inside the quotes and percent is doubled; then every backslash is doubled again,
  # because the key's value is itself an escaped string.
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  string(REPLACE "%" "%%" exec "${exec}")
  set(exec "\"${exec}\"")
  string(REPLACE "\\" "\\\\" exec "${exec}")
endif()
configure_file("${template}" "${staged}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${datadir}/applications" TYPE FILE FILES "${staged}")
