# SPDX-License-Identifier: Apache-2.0
# Runs at build time: one manual page through scdoc,
#   cmake -DSCDOC=... -DSOURCE_DIR=... -DIN=<page>.1.scd -DOUT=<page>.1 -P man-page.cmake
# dated by the tree, never by the day of the build, so that one tree makes the
# same pages (and packages) on any day: SOURCE_DATE_EPOCH where the caller
# sets it (dpkg-buildpackage does), else the time of the last commit when the
# source folder is a git work tree of its own, else the date of the latest
# entry of debian/changelog (a tree from a tarball or a source package).
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
  set(epoch "")
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
      OUTPUT_VARIABLE top RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(REAL_PATH "${SOURCE_DIR}" source_real)
    if(NOT failed AND top)
      file(REAL_PATH "${top}" top)
    endif()
    if(NOT failed AND top STREQUAL source_real)
      execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} log -1 --format=%ct
        OUTPUT_VARIABLE epoch RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(failed)
        set(epoch "")
      endif()
    endif()
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$" AND EXISTS ${SOURCE_DIR}/debian/changelog)
  # The trailer line of the first entry: " -- Name <address>  Fri, 18 Dec 2026 ...".
  file(STRINGS ${SOURCE_DIR}/debian/changelog trailer REGEX "^ -- .*>  [A-Z]" LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*>  " "" when "${trailer}")
  execute_process(COMMAND date -u -d "${when}" +%s
    OUTPUT_VARIABLE epoch RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed)
    set(epoch "")
  endif()
endif()
if(epoch MATCHES "^[0-9]+$")
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
else()
  message(WARNING "manual page ${OUT}: no date from SOURCE_DATE_EPOCH, git or debian/changelog; "
    "scdoc dates it today")
endif()

execute_process(COMMAND ${SCDOC} INPUT_FILE ${IN} OUTPUT_FILE ${OUT}.tmp RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "scdoc ${IN}: ${failed}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
