# The program as a user gets it: laid out by the same step as the dist
# target, packed, unpacked somewhere else and started from there. The
# program under test has no source-tree path compiled in, so every resource
# it reads comes from its own folder.
#   cmake -DEXE=<program> -DRES=<resources> -DLAYOUT=<package_layout.cmake>
#         -DWORK=<scratch folder> -P packaged_copy_test.cmake
# or, for a package made elsewhere (Windows, started through Wine):
#   cmake -DZIP_IN=<Brisquel.zip> -DRES=<resources> -DRUNNER=wine -DQPA=windows -DWORK=... -P ...
# FLAG_PNGS=ON: a build without Qt SVG, whose package must hold the flags'
# PNG copies.
# QPA is the Qt platform the program draws on (default offscreen). Under
# Wine it is Windows' own on a virtual screen (DISPLAY): the offscreen one
# there never ends its event loop, not even a bare QApplication's.
if(NOT QPA)
  set(QPA offscreen)
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/dist" "${WORK}/home")
if(ZIP_IN)
  file(COPY_FILE "${ZIP_IN}" "${WORK}/dist/Brisquel.zip")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf Brisquel.zip WORKING_DIRECTORY "${WORK}/dist")
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -DEXE=${EXE} -DRES=${RES} -DOUT=${WORK}/dist/Brisquel
                          -DZIP=${WORK}/dist/Brisquel.zip -P ${LAYOUT}
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "laying out the package failed")
  endif()
endif()
set(flag _internal/flags/jp.svg)
if(FLAG_PNGS)
  set(flag _internal/flags/jp.png)
endif()
foreach(f Brisquel.exe _internal/default_settings.json _internal/i18n/ja.json _internal/overlay.js
          _internal/fonts/Pretendard-Regular.otf _internal/fonts/Pretendard-LICENSE.txt _internal/icons ${flag})
  if(NOT EXISTS "${WORK}/dist/Brisquel/${f}")
    message(FATAL_ERROR "the package lacks ${f}")
  endif()
endforeach()

file(READ "${RES}/default_settings.json" defaults)
string(JSON default_keys LENGTH "${defaults}")
# Korean and English are compiled in; every other table is a file.
file(GLOB tables "${RES}/i18n/*.json")
list(LENGTH tables table_count)
math(EXPR without_one "${table_count} - 1")

set(failures 0)
# case(<name> <expected regex> [<file>=<content> | -<file to remove>]...):
# a fresh copy unpacked from the ZIP, changed as given, started once.
function(case name expect)
  set(copy "${WORK}/copy/${name}")
  file(REMOVE_RECURSE "${copy}")
  file(MAKE_DIRECTORY "${copy}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${WORK}/dist/Brisquel.zip" WORKING_DIRECTORY "${copy}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "unpacking the ZIP failed")
  endif()
  set(app "${copy}/Brisquel")
  foreach(change ${ARGN})
    if(change MATCHES "^-(.*)$")
      file(REMOVE_RECURSE "${app}/${CMAKE_MATCH_1}")
    elseif(change MATCHES "^([^=]+)=(.*)$")
      file(WRITE "${app}/${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  # The window closes itself after its first render.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK}/home QT_QPA_PLATFORM=${QPA}
                          BRISQUEL_QUIT_AFTER_RENDER=1 ${RUNNER} ${app}/Brisquel.exe
                  WORKING_DIRECTORY "${app}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 30)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expect}")
    message(SEND_ERROR "FAIL (${name}): exit ${rc}, expected /${expect}/ in: ${out}${err}")
  else()
    message(STATUS "ok (${name})")
  endif()
endfunction()

case(shipped-defaults "^Brisquel [0-9.]+: ${default_keys} settings keys.*, ${table_count} message tables")
# A file placed beside the executable replaces the shipped one.
case(user-replacement "^Brisquel [0-9.]+: 1 settings keys" "default_settings.json={\"mine\": 1}")
# Damaged or missing resources: the answers of a first run without them.
case(damaged-defaults "^Brisquel [0-9.]+: 0 settings keys" "_internal/default_settings.json={\"bet_")
case(missing-defaults "^Brisquel [0-9.]+: 0 settings keys" "-_internal/default_settings.json")
case(missing-message-table ", ${without_one} message tables" "-_internal/i18n/ja.json")
