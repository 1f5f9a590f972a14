# The installed copy of the program, as self-update expects it: a folder
# holding Brisquel.exe and _internal/ with everything else, and its ZIP.
#   cmake --build <build> --target dist   ->  <build>/dist/Brisquel{/,.zip}
# (`make package` does this on a release build without the source tree's
# resource path.)
set(BRISQUEL_DIST_DIR ${CMAKE_BINARY_DIR}/dist CACHE PATH "Where the dist target lays out the program")
if(NOT TARGET brisquel)
  return()  # the program is the window: nothing to lay out without it
endif()

# brisquel_program_like(<target> <kind> [extra sources]): a second build of the
# program `brisquel` from its own sources and libraries, whatever they are.
function(brisquel_program_like target kind)
  get_target_property(dir brisquel SOURCE_DIR)
  get_target_property(srcs brisquel SOURCES)
  get_target_property(libs brisquel LINK_LIBRARIES)
  set(abs)
  foreach(s ${srcs})
    if(IS_ABSOLUTE "${s}")
      list(APPEND abs "${s}")
    else()
      list(APPEND abs "${dir}/${s}")
    endif()
  endforeach()
  if(kind STREQUAL "SHARED")
    add_library(${target} SHARED ${abs} ${ARGN})
  else()
    add_executable(${target} ${abs} ${ARGN})
  endif()
  if(libs)
    target_link_libraries(${target} PRIVATE ${libs})
  endif()
  foreach(p AUTOMOC AUTOMOC_EXECUTABLE AUTORCC AUTOUIC INCLUDE_DIRECTORIES COMPILE_DEFINITIONS)
    get_target_property(v brisquel ${p})
    if(v)
      set_property(TARGET ${target} APPEND PROPERTY ${p} ${v})
    endif()
  endforeach()
endfunction()

set(dist_libs "")
set(dist_plugins "")
set(dist_deploy "")
if(WIN32)
  # The program as a DLL with one export, started by the Brisquel.exe
  # launcher (see src/app/launcher.cpp): an executable linked to DLLs inside
  # _internal would not find them.
  brisquel_program_like(brisquel_program SHARED ${CMAKE_SOURCE_DIR}/src/app/program_entry.cpp)
  set_target_properties(brisquel_program PROPERTIES OUTPUT_NAME brisquel PREFIX "")
  target_compile_definitions(brisquel_program PRIVATE main=brisquel_program_main)
  # With a static runtime: nothing to load before _internal is on the
  # search path.
  add_executable(brisquel_launcher ${CMAKE_SOURCE_DIR}/src/app/launcher.cpp)
  # A folder of its own: Windows' file names ignore case, and Brisquel.exe
  # beside the plain program brisquel.exe would be one file.
  set_target_properties(brisquel_launcher PROPERTIES OUTPUT_NAME Brisquel
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/launcher)
  if(MINGW)
    target_link_options(brisquel_launcher PRIVATE -static)
  elseif(MSVC)
    set_target_properties(brisquel_launcher PROPERTIES MSVC_RUNTIME_LIBRARY "MultiThreaded")
  endif()

  # Qt finds its plugins in _internal/plugins through a qt.conf compiled
  # into the program.
  get_target_property(app_libs brisquel LINK_LIBRARIES)
  if(BRISQUEL_GUI AND "${app_libs}" MATCHES "Qt6::|brisquel_kit|brisquel_fit|brisquel_window")
    find_package(Qt6 REQUIRED COMPONENTS Core)
    # (Written only when it changes: a new date would build the program again.)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/qtconf/qt.conf CONTENT "[Paths]\nPrefix=_internal\nPlugins=plugins\n")
    qt_add_resources(brisquel_program brisquel_qtconf PREFIX /qt/etc BASE ${CMAKE_BINARY_DIR}/qtconf
      FILES ${CMAKE_BINARY_DIR}/qtconf/qt.conf)
    if(MINGW)
      set(dist_plugins -DPLUGINS=${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS} "-DPLUGIN_DIRS=platforms|styles|imageformats")
    else()
      # MSVC with vcpkg: Qt's own deployment tool fills _internal.
      find_program(BRISQUEL_WINDEPLOYQT windeployqt HINTS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS} REQUIRED)
      set(dist_deploy COMMAND ${BRISQUEL_WINDEPLOYQT} --no-translations --no-system-d3d-compiler
        --dir ${BRISQUEL_DIST_DIR}/Brisquel/_internal --plugindir ${BRISQUEL_DIST_DIR}/Brisquel/_internal/plugins
        $<TARGET_FILE:brisquel_program>
        COMMAND ${CMAKE_COMMAND} -E chdir ${BRISQUEL_DIST_DIR} ${CMAKE_COMMAND} -E tar cf Brisquel.zip --format=zip Brisquel)
    endif()
  endif()

  set(dist_exe $<TARGET_FILE:brisquel_launcher>)
  set(dist_libs "$<TARGET_FILE:brisquel_program>|$<JOIN:$<TARGET_RUNTIME_DLLS:brisquel_program>,|>")
  if(MINGW)
    # The compiler's own runtime DLLs, which Qt and the program load.
    foreach(f libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${f} OUTPUT_VARIABLE p OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT IS_ABSOLUTE "${p}")
        # winpthread lives with the target's libraries, not the compiler's.
        find_file(p_${f} ${f} PATHS /usr/${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32/lib NO_DEFAULT_PATH)
        set(p ${p_${f}})
      endif()
      if(p)
        string(APPEND dist_libs "|${p}")
      endif()
    endforeach()
  endif()
  add_custom_target(dist_program DEPENDS brisquel_launcher brisquel_program)
else()
  set(dist_exe $<TARGET_FILE:brisquel>)
  add_custom_target(dist_program DEPENDS brisquel)
endif()

# The flags' PNG copies of a build without Qt SVG go beside the SVGs.
get_property(dist_flags GLOBAL PROPERTY brisquel_flag_pngs)
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -DEXE=${dist_exe} -DRES=${BRISQUEL_SOURCE_RES_DIR} -DFLAGS=${dist_flags}
    -DOUT=${BRISQUEL_DIST_DIR}/Brisquel -DZIP=${BRISQUEL_DIST_DIR}/Brisquel.zip
    "-DLIBS=${dist_libs}" ${dist_plugins}
    -P ${CMAKE_SOURCE_DIR}/cmake/package_layout.cmake
  ${dist_deploy}
  DEPENDS dist_program
  COMMENT "Laying out ${BRISQUEL_DIST_DIR}/Brisquel and its ZIP"
  VERBATIM)
if(TARGET flag_pngs)
  add_dependencies(dist flag_pngs)
endif()
