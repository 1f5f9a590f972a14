# Helpers shared by every folder's CMakeLists.

set(BRISQUEL_SOURCE_RES_DIR ${CMAKE_SOURCE_DIR}/resources)
# A development build reads resources it has no copy of from the source
# tree; a package knows only its own _internal folder.
option(BRISQUEL_DEV_RESOURCES "Compile the source tree's resource folder into the program" ON)
if(BRISQUEL_DEV_RESOURCES)
  set(BRISQUEL_PROGRAM_RES_DIR ${BRISQUEL_SOURCE_RES_DIR})
else()
  set(BRISQUEL_PROGRAM_RES_DIR "")
endif()

# The folder libraries and the test programs compile in batches of sources:
# the JSON, WebSocket and GoogleTest templates they all use are then parsed
# and instantiated once a batch, not once a file (a test program's compile
# falls to a fifth). Names at file scope must therefore be distinct within
# a library or a test program, anonymous namespaces included.
# MinGW's object format numbers long section names in a string table of at
# most ten million bytes, which Beast's long template names (a section each)
# overflow: smaller batches there, and a source using Beast over TLS
# compiles on its own and optimised (inlined templates leave no section).
option(BRISQUEL_UNITY "Compile each folder library and test program in batches of sources" ON)
if(MINGW)
  set(BRISQUEL_UNITY_BATCH 4 CACHE STRING "Sources per batch")
else()
  set(BRISQUEL_UNITY_BATCH 8 CACHE STRING "Sources per batch")
endif()
# brisquel_unity(<target> [WHOLE]): WHOLE puts every source in one batch
# (MinGW keeps its small ones): a test program or a sanitized copy, which
# nobody edits file by file, then parses and instantiates the shared headers
# once (a fifth less compile than batches of eight; 8+1 splits cost most).
# The batch files are written here, not by CMake's UNITY_BUILD: they name
# their sources by paths relative to themselves, so the same batch in a clone
# in another folder is the same file, and the compiler cache hits it
# directly instead of preprocessing it again. They are written once the whole
# tree is read (a source's properties may be set after this call).
function(brisquel_unity target)
  if(BRISQUEL_UNITY)
    set(batch ${BRISQUEL_UNITY_BATCH})
    if(ARGV1 STREQUAL "WHOLE" AND NOT MINGW)
      set(batch 0)
    endif()
    set_property(TARGET ${target} PROPERTY BRISQUEL_UNITY_BATCH ${batch})
    set_property(GLOBAL APPEND PROPERTY BRISQUEL_UNITY_TARGETS ${target})
  endif()
endfunction()

# The sources of `target` a batch may take: C++ sources without per-source
# flags (as with CMake's own batches) or SKIP_UNITY_BUILD_INCLUSION, and not
# batch files already written.
function(_brisquel_unity_candidates target out)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(bin ${target} BINARY_DIR)
  set(found)
  foreach(s ${srcs})
    if(s MATCHES "\\$<" OR NOT s MATCHES "\\.(cpp|cc|cxx)$" OR s MATCHES "_batches/batch_[0-9]+\\.cpp$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${s}")
      if(EXISTS ${dir}/${s})
        set(s ${dir}/${s})
      else()
        set(s ${bin}/${s})
      endif()
    endif()
    set(own OFF)
    foreach(p SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(v ${s} TARGET_DIRECTORY ${target} ${p})
      if(v)
        set(own ON)
      endif()
    endforeach()
    if(NOT own)
      list(APPEND found ${s})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A batch's members: its candidates less those that a target of the same
# folder compiles as objects of their own — a target without batches, or a
# program of one source (a source's properties are per folder, and a member
# is marked header-only).
function(_brisquel_unity_members target out)
  get_target_property(dir ${target} SOURCE_DIR)
  get_property(neighbours DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(shared)
  foreach(t ${neighbours})
    get_target_property(type ${t} TYPE)
    if(t STREQUAL target OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(b ${t} BRISQUEL_UNITY_BATCH)
    _brisquel_unity_candidates(${t} theirs)
    list(LENGTH theirs k)
    if((NOT b AND NOT b STREQUAL "0") OR k LESS 2)
      get_target_property(other ${t} SOURCES)
      foreach(s ${other})
        if(NOT IS_ABSOLUTE "${s}")
          set(s ${dir}/${s})
        endif()
        list(APPEND shared ${s})
      endforeach()
    endif()
  endforeach()
  _brisquel_unity_candidates(${target} mine)
  set(members)
  foreach(s ${mine})
    if(NOT s IN_LIST shared)
      list(APPEND members ${s})
    endif()
  endforeach()
  set(${out} ${members} PARENT_SCOPE)
endfunction()

function(_brisquel_write_unity target)
  get_target_property(batch ${target} BRISQUEL_UNITY_BATCH)
  get_target_property(bin ${target} BINARY_DIR)
  # Whether a program batches is judged on its candidates, as its
  # neighbours judge it; a lone member left after sharing gets a batch too.
  _brisquel_unity_candidates(${target} candidates)
  list(LENGTH candidates k)
  _brisquel_unity_members(${target} members)
  list(LENGTH members n)
  if(k LESS 2 OR n EQUAL 0)
    return()
  endif()
  if(batch EQUAL 0)
    set(batch ${n})
  endif()
  set(out_dir ${bin}/${target}_batches)
  set(i 0)
  set(k 0)
  set(files)
  while(i LESS n)
    set(text "// Generated by CMake: these sources of ${target}, compiled as one.\n")
    set(j 0)
    while(j LESS batch AND i LESS n)
      list(GET members ${i} s)
      file(RELATIVE_PATH rel ${out_dir} ${s})
      string(APPEND text "#include \"${rel}\"\n")
      math(EXPR i "${i} + 1")
      math(EXPR j "${j} + 1")
    endwhile()
    # Rewritten only when it changes: a new time stamp would compile it again.
    set(f ${out_dir}/batch_${k}.cpp)
    set(old "")
    if(EXISTS ${f})
      file(READ ${f} old)
    endif()
    if(NOT old STREQUAL text)
      file(WRITE ${f} "${text}")
    endif()
    list(APPEND files ${f})
    math(EXPR k "${k} + 1")
  endwhile()
  set_source_files_properties(${members} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${files})
  # GCC takes a batch's members for headers, and warns of a type in a named
  # scope holding one from an unnamed namespace, which in a source of its own
  # is no fault.
  set_source_files_properties(${files} TARGET_DIRECTORY ${target} PROPERTIES SKIP_AUTOGEN ON
    COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
endfunction()

function(_brisquel_write_all_unity)
  get_property(targets GLOBAL PROPERTY BRISQUEL_UNITY_TARGETS)
  foreach(t ${targets})
    _brisquel_write_unity(${t})
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _brisquel_write_all_unity)

# brisquel_automoc(<target>): AUTOMOC on, with moc given Qt's include
# folders only (cmake/moc_qt_includes_only.sh.in) where a POSIX shell runs
# the wrapper: its output is the same, in a fraction of the time.
option(BRISQUEL_MOC_QT_INCLUDES_ONLY "Run moc with Qt's include folders only" ON)
function(brisquel_automoc target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  if(BRISQUEL_MOC_QT_INCLUDES_ONLY AND CMAKE_HOST_UNIX AND TARGET Qt6::moc AND TARGET Qt6::Core)
    get_target_property(BRISQUEL_REAL_MOC Qt6::moc LOCATION)
    get_target_property(dirs Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
    set(keep)
    foreach(d ${dirs})
      list(APPEND keep "\"-I${d}\"" "\"-I${d}/\"*")
    endforeach()
    list(JOIN keep "|" BRISQUEL_MOC_KEEP)
    set(wrapper ${CMAKE_BINARY_DIR}/moc_qt_includes_only.sh)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/moc_qt_includes_only.sh.in ${wrapper} @ONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${wrapper})
  endif()
endfunction()

# brisquel_build_paths(<target> <name>=<path> ...): each name becomes
# `const char brisquel::build_paths::<name>[]` in a small generated source of
# the target (declared in tests/support/build_paths.h). Absolute paths kept
# out of the compile lines leave every other object of the target the same
# in a clone in another folder, so the compiler cache serves it.
function(brisquel_build_paths target)
  set(text "// Generated by CMake: paths of this checkout and build.\nnamespace brisquel::build_paths {\n")
  foreach(def ${ARGN})
    string(FIND "${def}" "=" eq)
    string(SUBSTRING "${def}" 0 ${eq} name)
    math(EXPR eq "${eq} + 1")
    string(SUBSTRING "${def}" ${eq} -1 value)
    string(APPEND text "extern const char ${name}[] = \"${value}\";\n")
  endforeach()
  string(APPEND text "}  // namespace brisquel::build_paths\n")
  set(f ${CMAKE_CURRENT_BINARY_DIR}/${target}_build_paths.cpp)
  file(GENERATE OUTPUT ${f} CONTENT "${text}")
  target_sources(${target} PRIVATE ${f})
  set_source_files_properties(${f} PROPERTIES GENERATED ON SKIP_UNITY_BUILD_INCLUSION ON SKIP_AUTOGEN ON)
endfunction()

# brisquel_qt_test_plain(Qt6::Test): Qt Test gives every program linking it
# its source and build folders as definitions (for QFINDTESTDATA, which no
# test uses); without them a Qt Test program compiles the same in every
# checkout.
function(brisquel_qt_test_plain target)
  get_target_property(defs ${target} INTERFACE_COMPILE_DEFINITIONS)
  if(defs)
    list(FILTER defs EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
    set_target_properties(${target} PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${defs}")
  endif()
endfunction()

# brisquel_source_res_dir(<source_res_dir.cpp> <folder>): the resource folder a
# development build reads from the source tree, given to the one source that
# reads it (of the current folder's targets), so no other object differs
# between clones in different folders.
function(brisquel_source_res_dir src dir)
  set_source_files_properties(${src} PROPERTIES COMPILE_DEFINITIONS BRISQUEL_SOURCE_RES_DIR="${dir}")
endfunction()

# One static library per folder of src/: every .cpp of the folder (and of its
# subfolders) goes in.
function(brisquel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  brisquel_unity(${name})
  if(MINGW)
    foreach(s ${srcs})
      file(STRINGS ${s} beast REGEX "boost/beast/ssl" LIMIT_COUNT 1)
      if(beast)
        set_source_files_properties(${s} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON COMPILE_OPTIONS -O1)
      endif()
    endforeach()
  endif()
endfunction()

# One test program: brisquel_test(<name> LABEL <label> SOURCES ... DEPS ...)
# Each test case becomes its own CTest test carrying the label. LOCK names a
# resource that the program's cases never share with another test running at
# the same time (e.g. a range of fixed ports).
# SERIAL is a gtest filter of cases that run with no other test beside them.
# Listing a program's cases goes through the emulator when cross-building
# (Wine), whose start alone takes seconds on a busy machine.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(BRISQUEL_DISCOVERY_TIMEOUT 120)
else()
  set(BRISQUEL_DISCOVERY_TIMEOUT 60)
endif()
function(brisquel_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;LOCK;SERIAL" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  brisquel_unity(${name} WHOLE)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} brisquel_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  set(props LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_LOCK})
  endif()
  if(ARG_SERIAL)
    # Cases timed on a scaled clock (SERIAL is their gtest filter) run with
    # nothing else beside them: a busy machine would stretch their gaps.
    gtest_discover_tests(${name} PROPERTIES ${props} RUN_SERIAL TRUE DISCOVERY_TIMEOUT ${BRISQUEL_DISCOVERY_TIMEOUT} TEST_FILTER ${ARG_SERIAL})
    gtest_discover_tests(${name} PROPERTIES ${props} DISCOVERY_TIMEOUT ${BRISQUEL_DISCOVERY_TIMEOUT} TEST_FILTER -${ARG_SERIAL})
  else()
    gtest_discover_tests(${name} PROPERTIES ${props} DISCOVERY_TIMEOUT ${BRISQUEL_DISCOVERY_TIMEOUT})
  endif()
endfunction()

# One test program against a real headless Chromium:
# brisquel_browser_test(<name> TEST <ctest name> SOURCES ... DEPS ...). It runs
# as one CTest test, so that every case shares the one browser the rig
# starts. The rig gives each program's browser a DevTools port no other test
# program holds at the time, so browser programs run side by side. LOCK
# names a resource for a program that also uses the program's own port
# choice (9222 and up), which the port-choice tests probe.
function(brisquel_browser_test name)
  if(WIN32)
    return()  # no Chromium for the Windows build's tests (run under Wine)
  endif()
  cmake_parse_arguments(ARG "" "TEST;TIMEOUT;LOCK" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 240)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  brisquel_unity(${name} WHOLE)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${ARG_TEST} COMMAND ${name})
  set_tests_properties(${ARG_TEST} PROPERTIES LABELS browser TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LOCK)
    set_tests_properties(${ARG_TEST} PROPERTIES RESOURCE_LOCK ${ARG_LOCK})
  endif()
endfunction()

# One benchmark program: brisquel_bench(<name> SOURCES ... DEPS ...)
# Benchmarks measure only on an optimised build (`make bench`, target
# benches). The Dev build that `make test` makes compiles them on request
# only: they are a tenth of its compile time and no test runs them.
function(brisquel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(CMAKE_BUILD_TYPE STREQUAL "Dev")
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_executable(${name} ${ARG_SOURCES})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY BRISQUEL_BENCHES ${name})
endfunction()

# A sanitized copy of one src/ folder's library, built once per sanitizer and
# shared by every sanitized test program that names the folder.
function(brisquel_sanitized_folder folder sanitize out)
  string(REGEX REPLACE "[^a-z]" "" tag "${sanitize}")
  set(lib brisquel_${folder}_${tag})
  if(NOT TARGET ${lib})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
    add_library(${lib} STATIC ${srcs})
    target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    get_target_property(defs brisquel_${folder} COMPILE_DEFINITIONS)
    if(defs)
      target_compile_definitions(${lib} PRIVATE ${defs})
    endif()
    foreach(s ${srcs})
      get_source_file_property(defs ${s} TARGET_DIRECTORY brisquel_${folder} COMPILE_DEFINITIONS)
      if(defs)
        set_source_files_properties(${s} PROPERTIES COMPILE_DEFINITIONS "${defs}")
      endif()
    endforeach()
    # External libraries of the plain folder library; our own folders are
    # replaced by their sanitized copies at the test program.
    get_target_property(deps brisquel_${folder} LINK_LIBRARIES)
    foreach(d ${deps})
      if(NOT d MATCHES "^brisquel_")
        target_link_libraries(${lib} PUBLIC ${d})
      endif()
    endforeach()
    # Sources the plain library generates at build time (the embedded
    # message tables) are compiled here too, after it made them.
    get_target_property(all_srcs brisquel_${folder} SOURCES)
    set(generated OFF)
    foreach(s ${all_srcs})
      if(s MATCHES "^${CMAKE_BINARY_DIR}/")
        set_source_files_properties(${s} PROPERTIES GENERATED TRUE)
        target_sources(${lib} PRIVATE ${s})
        set(generated ON)
      endif()
    endforeach()
    if(generated)
      add_dependencies(${lib} brisquel_${folder})
    endif()
    target_compile_options(${lib} PRIVATE -fsanitize=${sanitize} -fno-omit-frame-pointer -O0 -g1)
    brisquel_unity(${lib} WHOLE)
    if(sanitize STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${lib} PRIVATE -Wno-tsan)  # asio's fences; the rest is still checked
    endif()
  endif()
  set(${out} ${lib} PARENT_SCOPE)
endfunction()

# A test program built with sanitizers; the named src/ folders are linked as
# sanitized copies (the normal libraries stay unsanitized):
#   brisquel_sanitized_test(<name> SANITIZE thread|address,undefined
#     FOLDERS core engine ... SOURCES tests... LIBS extra link libs LABEL unit)
# Only GCC and Clang on POSIX have the sanitizers as used here; elsewhere
# (MinGW, MSVC) these programs are left out.
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(BRISQUEL_HAVE_SANITIZERS ON)
else()
  set(BRISQUEL_HAVE_SANITIZERS OFF)
endif()
function(brisquel_sanitized_test name)
  if(NOT BRISQUEL_HAVE_SANITIZERS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SANITIZE;LABEL;TIMEOUT" "FOLDERS;SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(libs)
  foreach(f ${ARG_FOLDERS})
    brisquel_sanitized_folder(${f} ${ARG_SANITIZE} lib)
    list(APPEND libs ${lib})
  endforeach()
  list(JOIN libs "," group)
  # The test helpers every platform needs (environment, UTC time).
  add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/env.cpp)
  brisquel_unity(${name} WHOLE)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  brisquel_build_paths(${name} fixtures_dir=${CMAKE_SOURCE_DIR}/tests/fixtures)
  foreach(s ${ARG_SOURCES})
    if(s MATCHES "/src/core/source_res_dir.cpp$")
      brisquel_source_res_dir(${s} ${BRISQUEL_SOURCE_RES_DIR})
    endif()
  endforeach()
  target_compile_options(${name} PRIVATE -fsanitize=${ARG_SANITIZE} -fno-omit-frame-pointer -O0 -g1)
  target_link_options(${name} PRIVATE -fsanitize=${ARG_SANITIZE})
  if(libs)
    target_link_libraries(${name} PRIVATE "$<LINK_GROUP:RESCAN,${group}>")
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS}
    nlohmann_json::nlohmann_json ZLIB::ZLIB OpenSSL::Crypto ICU::uc Threads::Threads
    GTest::gtest GTest::gmock GTest::gtest_main)
  # One CTest test for the whole program: sanitizer builds are slow to list.
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL};sanitize" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=halt_on_error=1 print_stacktrace=1")
endfunction()
