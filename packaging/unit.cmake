# SPDX-License-Identifier: Apache-2.0
# Runs at install time: the user unit names the daemon and tessivard-follow
# (which runs it) where this install puts them, which is known only now (the prefix may be given to cmake --install;
# DESTDIR stages the file but is not part of the path inside it). Written
# straight to its destination, so that installs side by side share no file.
set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/user")
file(READ "${tessivar_unit_in}" unit)
string(REPLACE "@TESSIVARD_FOLLOW_PATH@" "${CMAKE_INSTALL_PREFIX}/libexec/tessivar/tessivard-follow"
  unit "${unit}")
string(REPLACE "@TESSIVARD_PATH@" "${CMAKE_INSTALL_PREFIX}/libexec/tessivar/${tessivar_daemon_name}"
  unit "${unit}")
file(MAKE_DIRECTORY "${dir}")
message(STATUS "Installing: ${dir}/tessivard.service")
file(WRITE "${dir}/tessivard.service" "${unit}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/tessivard.service")
