# Lays out an installed copy of the program the way self-update expects it:
#   <OUT>/Brisquel.exe   the program (on Windows the launcher)
#   <OUT>/_internal/     everything else: resources, and on Windows the
#                        program's DLL, the DLLs it needs and Qt's plugins
# and, with ZIP, packs the folder (named in the archive) into that file.
#   cmake -DEXE=<file> -DRES=<resources folder> -DOUT=<folder>
#         [-DLIBS=<files for _internal>] [-DPLUGINS=<Qt plugins folder>]
#         [-DPLUGIN_DIRS=<its subfolders to ship>] [-DFLAGS=<flag PNG folder>]
#         [-DZIP=<file>]
#         -P package_layout.cmake
foreach(v EXE RES OUT)
  if(NOT ${v})
    message(FATAL_ERROR "package_layout: ${v} is not set")
  endif()
endforeach()
if(NOT EXISTS "${EXE}")
  message(FATAL_ERROR "package_layout: no program at ${EXE}")
endif()

# Lists come joined with "|" (a ";" does not survive a custom command).
string(REPLACE "|" ";" LIBS "${LIBS}")
string(REPLACE "|" ";" PLUGIN_DIRS "${PLUGIN_DIRS}")

file(REMOVE_RECURSE "${OUT}")
set(internal "${OUT}/_internal")
file(MAKE_DIRECTORY "${internal}")
file(COPY_FILE "${EXE}" "${OUT}/Brisquel.exe")
file(CHMOD "${OUT}/Brisquel.exe" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Every shipped resource: settings defaults, page scripts and styles, message
# tables, fonts with their licences, icons, badges, the program icon.
file(GLOB entries "${RES}/*")
file(COPY ${entries} DESTINATION "${internal}")

if(FLAGS)
  file(GLOB flag_pngs "${FLAGS}/*.png")
  file(COPY ${flag_pngs} DESTINATION "${internal}/flags")
endif()

foreach(f ${LIBS})
  if(f STREQUAL "")
    continue()
  endif()
  file(COPY "${f}" DESTINATION "${internal}")
endforeach()
if(PLUGINS)
  foreach(d ${PLUGIN_DIRS})
    if(EXISTS "${PLUGINS}/${d}")
      file(COPY "${PLUGINS}/${d}" DESTINATION "${internal}/plugins")
    endif()
  endforeach()
endif()

if(ZIP)
  get_filename_component(parent "${OUT}" DIRECTORY)
  get_filename_component(name "${OUT}" NAME)
  file(REMOVE "${ZIP}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${ZIP}" --format=zip "${name}"
                  WORKING_DIRECTORY "${parent}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "package_layout: packing ${ZIP} failed")
  endif()
endif()
message(STATUS "package_layout: ${OUT} ${ZIP}")
