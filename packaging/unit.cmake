# Runs at install time: the user unit names the daemon where this install puts
# it (the install prefix is known only now; DESTDIR is not part of it).
set(TESSIVARD_PATH "${CMAKE_INSTALL_PREFIX}/libexec/tessivar/${tessivar_daemon_name}")
configure_file("${tessivar_unit_in}" "${tessivar_unit_out}" @ONLY)
